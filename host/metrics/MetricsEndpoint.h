// kavsnmpd's metrics endpoint (--metrics ADDRESS): an HTTP listener that
// answers /metrics with the firmware MIB's numeric objects of every
// controller as gauges in base units (text objects as _info series), each
// controller's kav_controller_up, and kavsnmpd's own figures.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/HostOptions.h"

namespace kavhost {

class ControllerWorkers;
class HostFigures;
class MetricsHttp;
class ViewWalker;

class MetricsEndpoint {
 public:
  MetricsEndpoint();
  ~MetricsEndpoint();
  MetricsEndpoint(const MetricsEndpoint&) = delete;
  MetricsEndpoint& operator=(const MetricsEndpoint&) = delete;

  // Starts listening on options.metrics; call on the SNMP thread after the
  // SNMP service has started. attached: the controllers the agent attached,
  // when it tells (AgentModule::AttachedControllers).
  bool Start(const HostOptions& options, ControllerWorkers* workers,
             const std::optional<std::vector<uint32_t>>& attached, std::string* error);
  // Stops listening, releases waiting scrapes; before the SNMP service stops.
  void Stop();

  // The port the listener has (useful with port 0).
  int port() const;

 private:
  // One scrape's answer (on a listener thread).
  std::string Render(std::chrono::milliseconds wait);

  std::unique_ptr<HostFigures> figures_;
  std::unique_ptr<ViewWalker> walker_;
  std::unique_ptr<MetricsHttp> http_;
};

// The trap receiver labels of kav_traps_sent_total for these options.
std::vector<std::string> TrapSinkLabels(const HostOptions& options);

}  // namespace kavhost
