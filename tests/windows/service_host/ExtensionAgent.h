// ExtensionAgent: an extension agent DLL loaded the way the SNMP service
// loads one. It owns the module (FreeLibrary at the end, which runs the
// agent's unload sequence) and turns the service's calls into the host's
// own values: bindings go in as SnmpUtilMemAlloc memory and come back as
// Value, and everything the agent returned is freed with the SNMP utility
// functions.
#pragma once

#include <windows.h>
#include <snmp.h>

#include <memory>
#include <string>
#include <vector>

#include "SnmpMessage.h"

namespace svchost {

// Result of one query: the agent's error fields and, when it answered, the
// bindings as it left them.
struct QueryResult {
  bool called = false;  // false: the list could not be built (no memory)
  BOOL returned = FALSE;
  int32_t error_status = kNoError;
  int32_t error_index = 0;
  std::vector<VarBind> bindings;
};

class ExtensionAgent {
 public:
  // Loads `path` and finds the three entry points; nullptr with `error` set
  // when either fails.
  static std::unique_ptr<ExtensionAgent> Load(const std::string& path, std::string* error);
  ~ExtensionAgent();
  ExtensionAgent(const ExtensionAgent&) = delete;
  ExtensionAgent& operator=(const ExtensionAgent&) = delete;

  // SnmpExtensionInit with the uptime reference; on TRUE the trap event (may
  // be null: an agent without traps) and the first supported view are kept.
  bool Init(DWORD uptime_reference);
  HANDLE trap_event() const { return trap_event_; }
  const Oid& view() const { return view_; }

  // SnmpExtensionQuery(pdu_type) over bindings with these names and NULL
  // values.
  QueryResult Query(BYTE pdu_type, const std::vector<Oid>& names);

  // SnmpExtensionTrap once: false when the agent has no more.
  bool NextTrap(TrapV1* trap);

 private:
  explicit ExtensionAgent(HMODULE module) : module_(module) {}

  using InitFn = BOOL(WINAPI*)(DWORD, HANDLE*, AsnObjectIdentifier*);
  using QueryFn = BOOL(WINAPI*)(BYTE, SnmpVarBindList*, AsnInteger32*, AsnInteger32*);
  using TrapFn = BOOL(WINAPI*)(AsnObjectIdentifier*, AsnInteger32*, AsnInteger32*, AsnTimeticks*,
                               SnmpVarBindList*);

  HMODULE module_;
  InitFn init_ = nullptr;
  QueryFn query_ = nullptr;
  TrapFn trap_ = nullptr;
  HANDLE trap_event_ = nullptr;
  Oid view_;
};

// Conversions between the agent's types and the host's, exposed for tests.
Value FromAsnAny(const AsnAny& any);
Oid FromAsnOid(const AsnObjectIdentifier& oid);

}  // namespace svchost
