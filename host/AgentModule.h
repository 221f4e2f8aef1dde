// The hosted agent: loading the shared library, its three SNMP extension entry
// points, and the hand-over of names and values in both directions.
//
// This is the only part of kavsnmpd that sees the platform's SNMP types; what
// leaves it is copied into HostValue form and every name or value the agent
// handed over has been released.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/HostValue.h"

namespace kavhost {

struct QueryResult {
  int32_t error_status = 0;  // SNMP error status the agent reported
  int32_t error_index = 0;   // 1-based position of the failing binding
  // One entry per requested name, in order; a binding the agent left as it
  // came still carries the request's name and a NULL value.
  std::vector<HostBinding> bindings;
  // A query confined to one controller: an exchange with it failed, so the
  // bindings it left as they came are failures, not "no such object".
  bool exchange_failed = false;
};

struct HostTrap {
  OidVector enterprise;
  int32_t generic = 0;
  int32_t specific = 0;
  uint32_t timestamp = 0;
  std::vector<HostBinding> bindings;
};

enum class TrapStatus { kNone, kTrap, kMalformed };

// Where the agent stands in one controller's event log
// (KavSnmpExtensionEventMark).
struct HostEventMark {
  uint32_t port = 0;
  uint32_t slots = 0;
  uint32_t pointer = 0;
  std::string serial;  // up to its first NUL byte
  std::array<uint8_t, 32> newest{};
};

class AgentModule {
 public:
  AgentModule() = default;
  AgentModule(const AgentModule&) = delete;
  AgentModule& operator=(const AgentModule&) = delete;
  ~AgentModule();

  // dlopen and look up the three entry points.
  bool Load(const std::string& path, std::string* error);
  // SnmpExtensionInit. False when the agent is not ready (no controller).
  bool Start(std::string* error);

  const OidVector& view() const { return view_; }
  // A descriptor readable while the agent's trap event is signalled, or -1.
  int trap_event_fd() const { return trap_event_fd_; }
  // Takes the trap event's signal (it is auto-reset).
  void ConsumeTrapSignal();

  // SnmpExtensionQuery with a fresh binding per name (value NULL).
  QueryResult Query(uint8_t request_type, const std::vector<OidVector>& names);
  // True when the agent answers for one controller at a time
  // (KavSnmpExtensionQueryController); an agent with the three entry points
  // only answers every query with SnmpExtensionQuery.
  bool answers_per_controller() const { return query_controller_ != nullptr; }
  // The query confined to controller `controller` (1 to 4): a GETNEXT never
  // goes on to another controller, and the result says whether an exchange
  // failed. Without the per-controller entry point, or for controller 0, it
  // is Query.
  QueryResult QueryController(uint8_t request_type, uint32_t controller,
                              const std::vector<OidVector>& names);
  // The controller numbers the agent attached (KavSnmpExtensionControllerAttached),
  // asked after Start; nullopt for an agent that does not tell.
  std::optional<std::vector<uint32_t>> AttachedControllers() const;
  // The event mark of controller `controller` (1 to 4) as the agent's start
  // left it (`now` false) or as its polls moved it since (`now` true). False
  // for an agent that does not tell, a controller it did not attach, and,
  // with `now`, a controller busy in an exchange (the call never waits).
  bool EventMark(uint32_t controller, bool now, HostEventMark* mark) const;
  // SnmpExtensionTrap once: kNone when the agent has no (further) trap.
  TrapStatus NextTrap(HostTrap* trap);

  // dlclose: the agent's unload sequence runs (its event thread stops first).
  void Unload();

 private:
  std::string path_;
  void* library_ = nullptr;
  // The entry points, cast to their exact types where they are called.
  void* init_ = nullptr;
  void* query_ = nullptr;
  void* query_controller_ = nullptr;  // optional
  void* attached_ = nullptr;          // optional
  void* event_mark_ = nullptr;        // optional
  void* trap_ = nullptr;
  void* trap_event_ = nullptr;
  int trap_event_fd_ = -1;
  OidVector view_;
};

}  // namespace kavhost
