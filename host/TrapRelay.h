// Collecting the agent's traps inside Net-SNMP's loop and sending them.
#pragma once

#include <cstdint>
#include <string>

namespace kavhost {

class AgentModule;
struct HostTrap;

// Watches the agent's trap event from Net-SNMP's select loop, so that all SNMP
// work stays on one thread. False when the agent has no trap event.
bool StartTrapRelay(AgentModule* agent);
// Sends the traps the agent still holds, without waiting for its signal: at
// the stop, after the last look at how far its events were handed out.
void DrainTrapRelay();
void StopTrapRelay();

// Sends one trap as the relay sends the agent's: to the trap sinks and inform
// receivers, or to the master agent, counted alike (the traps of events missed
// while kavsnmpd was stopped, the test notification). On the SNMP thread only.
void SendTrapToSinks(const HostTrap& trap);

// A trap in the form the agent's SnmpExtensionTrap hands over: enterprise
// 1.3.6.1.4.1.47319.1.1, enterprise-specific `specific`, and the one binding
// sysDescr.0 carrying `message`.
HostTrap ControllerTrap(int32_t specific, const std::string& message);

}  // namespace kavhost
