// What a relayed object costs the whole system, and each of its parts,
// against what one of snmpd's own objects costs snmpd:
//  - CPU time and wake-ups per object of each process and of kavsnmpd's
//    thread groups (its loop thread, the workers that run the agent's
//    queries, the rest), from interleaved rounds of whole walks;
//  - system calls per object of each, counted with strace in a pass of their
//    own after the rounds (strace slows whatever it watches several times);
//  - the device link's share: kavsim's CPU and the calls on the link's
//    sockets, so that the product's own cost shows apart from the simulator's.
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <sys/types.h>

#include <set>
#include <string>
#include <vector>

namespace kavbench {

// The processes that serve a relayed walk.
struct RelaySystem {
  // "master" (kavsnmpd answers the clients) or "agentx" (snmpd answers them
  // and asks kavsnmpd, its AgentX subagent); it names the figures.
  std::string mode;
  // The yardstick, walking its own objects; in AgentX mode also the master
  // that relays, and then part of the system.
  pid_t snmpd = 0;
  bool snmpd_relays = false;
  pid_t kavsnmpd = 0;
  pid_t kavsim = 0;
  std::string devices;  // kavsim's device folder
};

// One walk through the system and one of snmpd's own objects.
struct RelayWalks {
  int relayed_port = 0;
  std::vector<oid> relayed_prefix;
  int own_port = 0;
  std::vector<oid> own_prefix;
  int objects = 0;  // objects per walk, the same on both sides
};

struct RoundPlan {
  int rounds = 0;
  int warmup = 0;
  int walks_per_round = 0;
};

// kavsnmpd's threads that serve requests (the loop thread apart), as the
// rounds found them: those woken for a good share of the objects. The agent's
// event pollers and the other background threads are not among them.
struct RelayThreads {
  std::set<pid_t> workers;
};

// Whole walks of each side in turn (bench/Interleaved.h). Prints
// `kavsnmpd_name` (kavsnmpd's CPU per object), `kavsnmpd_name`_snmpd_own and
// `kavsnmpd_name`_over_snmpd, then the system's and its parts' figures.
RelayThreads CompareRelayCpu(const RelaySystem& system, const std::string& kavsnmpd_name,
                             const RelayWalks& walks, const RoundPlan& plan);

// kavsnmpd's CPU and wake-ups per object against snmpd's per own object, in
// interleaved rounds of whole walks, for a kavsnmpd whose agent needs no
// device (the fake agent): the host's own floor, its loop and hand-off to the
// workers with nothing behind them. Prints `name`, `name`_snmpd_own,
// `name`_over_snmpd and `name`_wakeups.
void CompareHostCpu(pid_t kavsnmpd, pid_t snmpd, const RelayWalks& walks, const RoundPlan& plan,
                    const std::string& name);

// The system calls per object of each part: `walks_counted` whole walks of
// each side with strace attached; `scratch` holds strace's output.
void CountRelaySyscalls(const RelaySystem& system, const RelayThreads& threads,
                        const RelayWalks& walks, int walks_counted, const std::string& scratch);

}  // namespace kavbench
