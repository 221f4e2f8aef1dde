// A controller's health at a glance, for `list` and `check`: the states of its
// raid sets and volume sets as its firmware's SNMP engine reports them
// (the kavRaidSetState and kavVolumeSetState columns, so that kavctl and an
// SNMP manager see the same states).
#pragma once

#include <string>
#include <vector>

#include "tools/kavctl/Controllers.h"

namespace kavctl {

struct Health {
  std::vector<int>
      raid_sets;  // kavRaidSetState values: 1 normal, 2 degraded, 3 rebuilding, 4 failed
  std::vector<int> volume_sets;  // kavVolumeSetState: 1 normal, 2 degraded, 3 failed, 4
                                 // initializing, 5 rebuilding, 6 migrating, 7 checking
};

// Walks the two state columns (none on a JBOD); KAV_OK or the library's status.
int ReadHealth(Controller& c, const std::string& community, Health* health);

// The worst of the sets' states: "failed", "degraded" (a rebuilding set is
// not redundant yet) or "ok" (initialising, migrating and checking sets are).
std::string ControllerState(const Health& health);

// The community the agent sends to the controllers' engines (KavSnmp.ini),
// so that kavctl is answered wherever the agent is.
std::string SettingsCommunity();

}  // namespace kavctl
