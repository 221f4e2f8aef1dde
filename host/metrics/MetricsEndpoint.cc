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

#include "host/HostLog.h"
#include "host/metrics/FirmwareFamilies.h"
#include "host/metrics/HostFigures.h"
#include "host/metrics/ViewWalker.h"

namespace kavhost {
namespace {

// How long a scrape waits for the walk. Well under the 10 s Prometheus gives
// a scrape by default, and far above a healthy walk of four controllers; past
// it, the scrape answers with what it has and a controller that keeps a
// query is shown as not answering.
constexpr std::chrono::milliseconds kWalkDeadline{5000};

}  // namespace

// The firmware objects of every controller that answered its latest walk.
class FirmwareCollectable : public prometheus::Collectable {
 public:
  FirmwareCollectable(ViewWalker* walker, HostFigures* figures)
      : walker_(walker), figures_(figures) {}

  std::vector<prometheus::MetricFamily> Collect() const override {
    walker_->WaitForWalk(kWalkDeadline);
    return FirmwareFamilies(figures_->Controllers());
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

bool MetricsEndpoint::Start(const HostOptions& options, ControllerWorkers* workers,
                            std::string* error) {
  figures_ = std::make_unique<HostFigures>(TrapSinkLabels(options));
  walker_ = std::make_unique<ViewWalker>(workers, figures_.get());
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
