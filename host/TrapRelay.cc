// Collecting the agent's traps and sending them to the trap sinks.
//
// On a signal of the trap event the agent is asked for traps until it has no
// more; each goes out through Net-SNMP's notification code, which sends the
// SNMPv1 trap to v1 sinks and the converted notification to v2c sinks, and
// to the inform sender, which sends that notification as an inform.
//
// In AgentX mode an enterprise-specific trap goes to the master agent in its
// SNMPv2 form without snmpTrapEnterprise.0: snmpd makes its SNMPv1 traps from
// that form and keeps every binding after snmpTrapOID.0, so the binding that
// Net-SNMP's v1-to-v2 conversion appends would reach v1 managers as a second
// binding that master mode's v1 traps do not have.
#include "host/TrapRelay.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>
#include <net-snmp/library/fd_event_manager.h>

#include <vector>

#include "host/AgentModule.h"
#include "host/HostLog.h"
#include "host/InformSender.h"
#include "host/NetSnmpConvert.h"
#include "host/metrics/HostFigures.h"

namespace kavhost {
namespace {

// An agent that never says "no more" must not keep the loop for ever; what
// is left waits for its next signal.
constexpr int kMaxTrapsPerSignal = 10000;

AgentModule* g_agent = nullptr;
int g_fd = -1;

// snmpTrapOID.0
const oid kSnmpTrapOid[] = {1, 3, 6, 1, 6, 3, 1, 1, 4, 1, 0};

bool IsSubagent() {
  return netsnmp_ds_get_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_ROLE) == 1;
}

// The notification for the master agent: snmpTrapOID.0 = enterprise.0.specific
// and the bindings; the library puts sysUpTime.0 in front.
void SendToMaster(const std::vector<oid>& enterprise, int specific, netsnmp_variable_list* vars) {
  std::vector<oid> trap_oid = enterprise;
  trap_oid.push_back(0);
  trap_oid.push_back(static_cast<oid>(specific));
  netsnmp_variable_list* head = nullptr;
  if (snmp_varlist_add_variable(&head, kSnmpTrapOid, OID_LENGTH(kSnmpTrapOid), ASN_OBJECT_ID,
                                trap_oid.data(), trap_oid.size() * sizeof(oid)) == nullptr) {
    LogError("trap %d cannot be sent: out of memory", specific);
    NoteTrapDropped();
    return;
  }
  head->next_variable = vars;
  send_v2trap(head);
  head->next_variable = nullptr;
  snmp_free_varbind(head);
}

// The trap as the log names it: its number and its first text binding.
std::string Describe(const HostTrap& trap) {
  std::string what = "trap " + std::to_string(trap.specific);
  for (const HostBinding& binding : trap.bindings) {
    if (binding.value.type != kTypeOctets) continue;
    what += " \"" + binding.value.bytes + "\"";
    break;
  }
  return what;
}

}  // namespace

HostTrap ControllerTrap(int32_t specific, const std::string& message) {
  HostTrap trap;
  trap.enterprise = {1, 3, 6, 1, 4, 1, 47319, 1, 1};
  trap.generic = SNMP_TRAP_ENTERPRISESPECIFIC;
  trap.specific = specific;
  HostBinding binding;
  binding.name = {1, 3, 6, 1, 2, 1, 1, 1, 0};  // sysDescr.0
  binding.value.type = kTypeOctets;
  binding.value.bytes = message;
  trap.bindings.push_back(binding);
  return trap;
}

void SendTrapToSinks(const HostTrap& trap) {
  if (trap.generic < SNMP_TRAP_COLDSTART || trap.generic > SNMP_TRAP_ENTERPRISESPECIFIC ||
      trap.enterprise.empty()) {
    LogError("the agent handed over a trap with generic type %d; it is not sent", trap.generic);
    NoteTrapDropped();
    return;
  }
  netsnmp_variable_list* vars = nullptr;
  netsnmp_variable_list** tail = &vars;
  for (const HostBinding& binding : trap.bindings) {
    std::vector<oid> name = ToNetSnmpOid(binding.name);
    netsnmp_variable_list* var = SNMP_MALLOC_TYPEDEF(netsnmp_variable_list);
    if (var == nullptr || name.empty() || !binding.value_valid ||
        snmp_set_var_objid(var, name.data(), name.size()) != 0 ||
        !SetNetSnmpValue(var, binding.value)) {
      LogError("trap %d: a binding the agent handed over cannot be sent; it is left out",
               trap.specific);
      if (var != nullptr) snmp_free_var(var);
      continue;
    }
    *tail = var;
    tail = &var->next_variable;
  }
  std::vector<oid> enterprise = ToNetSnmpOid(trap.enterprise);
  LogDebug("trap: enterprise %s generic %d specific %d", OidToText(trap.enterprise).c_str(),
           trap.generic, trap.specific);
  if (trap.generic == SNMP_TRAP_ENTERPRISESPECIFIC && IsSubagent()) {
    SendToMaster(enterprise, trap.specific, vars);
  } else {
    send_enterprise_trap_vars(trap.generic, trap.specific, enterprise.data(),
                              static_cast<int>(enterprise.size()), vars);
    QueueInforms(trap.generic, trap.specific, enterprise.data(), enterprise.size(), vars,
                 Describe(trap));
  }
  snmp_free_varbind(vars);
  NoteTrapSent();
}

namespace {

void OnTrapEvent(int /*fd*/, void* /*data*/) {
  g_agent->ConsumeTrapSignal();
  for (int n = 0; n < kMaxTrapsPerSignal; ++n) {
    HostTrap trap;
    TrapStatus status = g_agent->NextTrap(&trap);
    if (status == TrapStatus::kNone) return;
    if (status == TrapStatus::kTrap) SendTrapToSinks(trap);
    if (status == TrapStatus::kMalformed) NoteTrapDropped();
  }
  LogError("the agent handed over %d traps for one signal; the rest waits for the next",
           kMaxTrapsPerSignal);
}

}  // namespace

bool StartTrapRelay(AgentModule* agent) {
  if (agent->trap_event_fd() < 0) return false;
  g_agent = agent;
  g_fd = agent->trap_event_fd();
  if (register_readfd(g_fd, OnTrapEvent, nullptr) != FD_REGISTERED_OK) {
    LogError("cannot watch the agent's trap event");
    g_agent = nullptr;
    g_fd = -1;
    return false;
  }
  return true;
}

void DrainTrapRelay() {
  if (g_agent != nullptr) OnTrapEvent(g_fd, nullptr);
}

void StopTrapRelay() {
  if (g_fd >= 0) unregister_readfd(g_fd);
  g_fd = -1;
  g_agent = nullptr;
}

}  // namespace kavhost
