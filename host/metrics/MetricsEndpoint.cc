// The metrics endpoint: prometheus-cpp's exposer with two collectables, the
// registry of kavsnmpd's own figures and the firmware objects of the latest
// walk, which each scrape asks the SNMP thread to refresh.
#include "host/metrics/MetricsEndpoint.h"

#include <prometheus/collectable.h>
#include <prometheus/exposer.h>
#include <prometheus/metric_family.h>
#include <prometheus/registry.h>

#include <chrono>
#include <exception>
#include <map>

#include "host/HostLog.h"
#include "host/metrics/FirmwareObjects.h"
#include "host/metrics/HostFigures.h"
#include "host/metrics/ViewWalker.h"

namespace kavhost {
namespace {

// How long a scrape waits for the walk. Well under the 10 s Prometheus gives
// a scrape by default, and far above a healthy walk of four controllers; past
// it, the scrape answers with what it has and a controller that keeps a
// query is shown as not answering.
constexpr std::chrono::milliseconds kWalkDeadline{5000};

// Label values are shown as they come where they are printable ASCII, the
// only characters a DisplayString has; anything else becomes '?', so a
// broken value can never make the exposition invalid.
std::string Printable(const std::string& bytes) {
  std::string text;
  for (unsigned char c : bytes) text += c >= 0x20 && c < 0x7f ? static_cast<char>(c) : '?';
  return text;
}

std::string IndexText(const OidVector& index) {
  std::string text;
  for (size_t i = 0; i < index.size(); ++i) text += (i ? "." : "") + std::to_string(index[i]);
  return text;
}

bool IsNumber(uint8_t type) {
  return type == kTypeInteger || type == kTypeCounter32 || type == kTypeGauge32 ||
         type == kTypeTimeTicks || type == kTypeUnsigned32 || type == kTypeCounter64;
}

}  // namespace

// The firmware objects of every controller that answered its latest walk.
class FirmwareCollectable : public prometheus::Collectable {
 public:
  FirmwareCollectable(ViewWalker* walker, HostFigures* figures)
      : walker_(walker), figures_(figures) {}

  std::vector<prometheus::MetricFamily> Collect() const override {
    walker_->WaitForWalk(kWalkDeadline);
    const auto controllers = figures_->Controllers();

    std::vector<prometheus::MetricFamily> families;
    std::map<const FirmwareObject*, size_t> family_of;
    for (const FirmwareObject& object : FirmwareObjects()) {
      prometheus::MetricFamily family;
      family.name = MetricName(object.mib_name) + (object.text ? "_info" : "");
      family.help = std::string(object.help) + " (" + object.mib_name + ")";
      family.type = prometheus::MetricType::Gauge;
      family_of[&object] = families.size();
      families.push_back(std::move(family));
    }
    prometheus::MetricFamily up;
    up.name = "kav_controller_up";
    up.help = "1 when the controller answered its last query, 0 when it did not (its objects "
              "are then left out)";
    up.type = prometheus::MetricType::Gauge;

    for (uint32_t n = 1; n <= kMaxControllers; ++n) {
      const ControllerRecord& record = controllers[n];
      if (!record.known) continue;
      prometheus::ClientMetric metric;
      metric.label.push_back({"controller", std::to_string(n)});
      metric.gauge.value = record.up ? 1 : 0;
      up.metric.push_back(std::move(metric));
      if (!record.up) continue;
      for (const HostBinding& binding : record.objects) {
        std::optional<FirmwareInstance> instance = IdentifyInstance(binding.name);
        if (!instance || instance->controller != n) continue;
        const FirmwareObject& object = *instance->object;
        prometheus::ClientMetric sample;
        sample.label.push_back({"controller", std::to_string(n)});
        if (object.index_name != nullptr)
          sample.label.push_back({SnakeName(object.index_name), IndexText(instance->index)});
        if (object.text) {
          if (binding.value.type != kTypeOctets) continue;
          sample.label.push_back({SnakeName(object.mib_name), Printable(binding.value.bytes)});
          sample.gauge.value = 1;
        } else {
          if (!IsNumber(binding.value.type)) continue;
          sample.gauge.value = binding.value.type == kTypeCounter64
                                   ? static_cast<double>(binding.value.counter64)
                                   : static_cast<double>(binding.value.number);
          if (!object.enums.empty()) {
            const char* name = EnumName(object, static_cast<int32_t>(binding.value.number));
            sample.label.push_back({EnumLabelName(object.mib_name), name ? name : "unknown"});
          }
        }
        families[family_of[&object]].metric.push_back(std::move(sample));
      }
    }

    std::vector<prometheus::MetricFamily> out;
    out.push_back(std::move(up));
    for (prometheus::MetricFamily& family : families)
      if (!family.metric.empty()) out.push_back(std::move(family));
    return out;
  }

 private:
  ViewWalker* walker_;
  HostFigures* figures_;
};

std::vector<std::string> TrapSinkLabels(const HostOptions& options) {
  if (!options.agentx_socket.empty()) return {"agentx"};
  std::vector<std::string> labels;
  auto add = [&](const std::vector<std::string>& sinks, const char* version) {
    for (const std::string& sink : sinks) {
      bool has_port = sink.find(':') != std::string::npos;
      labels.push_back(sink + (has_port ? "" : ":162") + " " + version);
    }
  };
  add(options.trap_sinks, "v1");
  add(options.trap2_sinks, "v2c");
  return labels;
}

MetricsEndpoint::MetricsEndpoint() = default;

MetricsEndpoint::~MetricsEndpoint() { Stop(); }

bool MetricsEndpoint::Start(const HostOptions& options, AgentModule* agent, std::string* error) {
  figures_ = std::make_unique<HostFigures>(TrapSinkLabels(options));
  walker_ = std::make_unique<ViewWalker>(agent, figures_.get());
  if (!walker_->Start(error)) return false;
  firmware_ = std::make_shared<FirmwareCollectable>(walker_.get(), figures_.get());
  try {
    exposer_ = std::make_unique<prometheus::Exposer>(options.metrics, 2);
  } catch (const std::exception& e) {
    *error = "cannot serve metrics on " + options.metrics + ": " + e.what();
    return false;
  }
  exposer_->RegisterCollectable(figures_->registry());
  exposer_->RegisterCollectable(firmware_);
  std::vector<int> ports = exposer_->GetListeningPorts();
  port_ = ports.empty() ? 0 : ports.front();
  SetActiveFigures(figures_.get());
  LogInfo("metrics on http://%s/metrics (port %d)", options.metrics.c_str(), port_);
  return true;
}

void MetricsEndpoint::Stop() {
  SetActiveFigures(nullptr);
  // Waiting scrapes are released first, so the listener's threads can end.
  if (walker_) walker_->Stop();
  exposer_.reset();
  firmware_.reset();
  walker_.reset();
  figures_.reset();
}

}  // namespace kavhost
