// Keeps SET requests from holding up kavsnmpd's read requests.
//
// Net-SNMP processes a SET only once no delegated request is out, and queues
// every request that arrives after it until then, each with its whole
// message. Ours are delegated to the controllers' workers, so under load a
// single SET made kavsnmpd hold thousands of messages (1.6 GB in a flood) and
// leave its managers without answers. The view is read-only anyway: the guard
// answers a SET as soon as it arrives, as Net-SNMP itself would (noAccess, or
// noSuchName for SNMPv1), and drops one with another community unanswered.
#pragma once

#include <string>

namespace kavhost {

// Puts the guard in front of Net-SNMP's handling on every listening session
// opened so far (after init_master_agent). Returns how many it guards.
int GuardListenersAgainstWrites(const std::string& community);

}  // namespace kavhost
