// kavsnmpd's metrics endpoint (--metrics ADDRESS): an HTTP listener from
// prometheus-cpp that answers /metrics with the firmware MIB's numeric objects
// of every controller as gauges (text objects as _info series), each
// controller's kav_controller_up, and kavsnmpd's own figures.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/HostOptions.h"

namespace prometheus {
class Exposer;
}

namespace kavhost {

class ControllerWorkers;
class HostFigures;
class ViewWalker;
class FirmwareCollectable;

class MetricsEndpoint {
 public:
  MetricsEndpoint();
  ~MetricsEndpoint();
  MetricsEndpoint(const MetricsEndpoint&) = delete;
  MetricsEndpoint& operator=(const MetricsEndpoint&) = delete;

  // Starts listening on options.metrics; call on the SNMP thread after the
  // SNMP service has started.
  bool Start(const HostOptions& options, ControllerWorkers* workers, std::string* error);
  // Stops listening, releases waiting scrapes; before the SNMP service stops.
  void Stop();

  // The port the listener has (useful with port 0).
  int port() const { return port_; }

 private:
  std::unique_ptr<HostFigures> figures_;
  std::unique_ptr<ViewWalker> walker_;
  std::shared_ptr<FirmwareCollectable> firmware_;
  std::unique_ptr<prometheus::Exposer> exposer_;
  int port_ = 0;
};

// The trap receiver labels of kav_traps_sent_total for these options.
std::vector<std::string> TrapSinkLabels(const HostOptions& options);

}  // namespace kavhost
