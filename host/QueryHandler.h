// The Net-SNMP handler that serves the agent's view: every GET and GETNEXT
// binding goes to SnmpExtensionQuery on its controller's worker; SET never
// reaches the agent.
#pragma once

#include <string>

namespace kavhost {

class AgentModule;
class ControllerWorkers;

// Registers one read-only handler for the agent's whole view, whose requests
// the workers run. GETBULK reaches it as GETNEXT through Net-SNMP's
// bulk-to-next helper.
bool RegisterQueryHandler(AgentModule* agent, ControllerWorkers* workers, std::string* error);
// Frees the handler's state as kavsnmpd stops, when no request reaches it any
// more.
void ReleaseQueryHandler();

}  // namespace kavhost
