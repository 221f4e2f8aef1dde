// Net-SNMP's side of kavsnmpd: an embedded master agent on the --listen
// address, or an AgentX subagent; trap sinks; the read-only community.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "host/HostLog.h"

#include "host/HostDiagnostics.h"
#include "host/HostOptions.h"
#include "host/StateFolder.h"

namespace kavhost {

class AgentModule;
class ControllerWorkers;
class InformSender;

class SnmpService {
 public:
  SnmpService();
  SnmpService(const SnmpService&) = delete;
  SnmpService& operator=(const SnmpService&) = delete;
  ~SnmpService();

  // Sets Net-SNMP up without reading any configuration file or persistent
  // state, registers the agent's view (served through `workers`) and starts
  // serving. On failure
  // failure_status() says which exit status fits.
  bool Start(const HostOptions& options, AgentModule* agent, ControllerWorkers* workers,
             std::string* error);
  ExitStatus failure_status() const { return failure_; }
  // What systemd's status line shows: serving, or waiting for the master.
  std::string StatusText() const;
  // Whether a trap sent now reaches its way out: always in master mode; in
  // AgentX mode while the link to the master agent is up.
  bool TrapsReachOut() const { return master_ || agentx_up_; }
  // One round of Net-SNMP's loop: waits for a request, a trap event, a timer
  // or a watched descriptor, and handles it.
  void RunOnce();
  // Closes every session and listener.
  void Stop();

 private:
  struct Sink {
    std::string address;
    int version;
  };
  static int OnAgentxUp(int, int, void*, void* self);
  static int OnAgentxDown(int, int, void*, void* self);
  static void RetrySinks(unsigned int, void* self);
  // Logs requests Net-SNMP refused for a wrong community, at most once a
  // minute with the count since the last line.
  static void CheckRefusals(unsigned int, void* self);
  // Opens the trap sinks still missing; those that fail are logged with the
  // reason and tried again by a timer, never fatal.
  void OpenSinks();

  bool started_ = false;
  bool master_ = true;
  ExitStatus failure_ = kExitFailure;
  StateFolder state_;  // the library's persistent directory, empty
  std::string view_;
  std::string where_;  // the listen address or the AgentX socket
  std::string community_;
  bool agentx_up_ = false;
  bool agentx_ever_up_ = false;
  std::vector<Sink> pending_sinks_;
  unsigned int sink_alarm_ = 0;
  unsigned int refusal_alarm_ = 0;
  uint32_t bad_communities_seen_ = 0;
  uint32_t bad_communities_unlogged_ = 0;
  LogRateLimit refusal_limit_{std::chrono::seconds(60)};
  std::unique_ptr<InformSender> informs_;  // master mode with --inform-sink
};

// The IPv4 address a --listen value names, when it names one address (the
// SNMPv1 trap's agent address); empty for a wildcard or another transport.
std::string ListenIpv4Address(const std::string& listen);

}  // namespace kavhost
