// Collecting the agent's traps inside Net-SNMP's loop and sending them.
#pragma once

namespace kavhost {

class AgentModule;
struct HostTrap;

// Watches the agent's trap event from Net-SNMP's select loop, so that all SNMP
// work stays on one thread. False when the agent has no trap event.
bool StartTrapRelay(AgentModule* agent);
void StopTrapRelay();

// Sends one trap the way the agent's traps go: to the trap sinks, the inform
// receivers or the master agent. On the SNMP thread only.
void SendHostTrap(const HostTrap& trap);

}  // namespace kavhost
