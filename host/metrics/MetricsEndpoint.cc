// The metrics endpoint: each scrape asks the SNMP thread for a fresh walk,
// waits for it as long as the scraper allows, and writes kavsnmpd's own
// figures (a prometheus-cpp registry) and the firmware objects the walks found.
#include "host/metrics/MetricsEndpoint.h"

#include <prometheus/metric_family.h>
#include <prometheus/registry.h>
#include <prometheus/text_serializer.h>

#include <chrono>
#include <iterator>
#include <sstream>

#include "host/HostLog.h"
#include "host/metrics/FirmwareFamilies.h"
#include "host/metrics/HostFigures.h"
#include "host/metrics/MetricsHttp.h"
#include "host/metrics/ViewWalker.h"

namespace kavhost {
namespace {

// How long a scrape waits for the walk at most (less when the scraper's
// time-out is shorter). Well under the 10 s Prometheus gives a scrape by
// default, and far above a healthy walk of four controllers; past it, the
// scrape answers with what the walks before found.
constexpr std::chrono::milliseconds kWalkDeadline{5000};

}  // namespace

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
  add(options.inform_sinks, "inform");
  return labels;
}

MetricsEndpoint::MetricsEndpoint() = default;

MetricsEndpoint::~MetricsEndpoint() { Stop(); }

bool MetricsEndpoint::Start(const HostOptions& options, ControllerWorkers* workers,
                            const std::optional<std::vector<uint32_t>>& attached,
                            std::string* error) {
  figures_ = std::make_unique<HostFigures>(TrapSinkLabels(options), attached);
  walker_ = std::make_unique<ViewWalker>(workers, figures_.get());
  if (!walker_->Start(error)) return false;
  http_ = std::make_unique<MetricsHttp>();
  if (!http_->Start(
          options.metrics, kWalkDeadline,
          [this](std::chrono::milliseconds wait) { return Render(wait); }, error))
    return false;
  SetActiveFigures(figures_.get());
  LogInfo("metrics on http://%s/metrics (port %d)", options.metrics.c_str(), http_->port());
  return true;
}

std::string MetricsEndpoint::Render(std::chrono::milliseconds wait) {
  walker_->WaitForWalk(wait);
  std::vector<prometheus::MetricFamily> families = figures_->registry()->Collect();
  std::vector<prometheus::MetricFamily> firmware = FirmwareFamilies(figures_->Controllers());
  families.insert(families.end(), std::make_move_iterator(firmware.begin()),
                  std::make_move_iterator(firmware.end()));
  std::ostringstream out;
  prometheus::TextSerializer().Serialize(out, families);
  return out.str();
}

int MetricsEndpoint::port() const { return http_ ? http_->port() : 0; }

void MetricsEndpoint::Stop() {
  SetActiveFigures(nullptr);
  // Waiting scrapes are released first, so the listener's threads can end.
  if (walker_) walker_->Stop();
  if (http_) http_->Stop();
  http_.reset();
  walker_.reset();
  figures_.reset();
}

}  // namespace kavhost
