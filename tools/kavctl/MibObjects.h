// kavctl's view of the shipped KAVOR-RAID-MIB's objects that `kavctl status`
// shows: the rows and group numbers are the table shared with kavsnmpd's
// metrics (mibs/objects/RaidMibObjects.h), so that kavctl and an SNMP manager
// loading the MIB name every value alike; kavctl adds where the controller's
// MIB lies, how a walked name finds its row, and the groups' titles.
// tests/kavctl compares them with mibs/KAVOR-RAID-MIB.txt.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "mibs/objects/RaidMibObjects.h"

namespace kavctl {

// The controller's MIB as its own engine serves it: 1.3.6.1.4.1.47319.1.1.
inline constexpr uint32_t kRaidMibRoot[] = {1, 3, 6, 1, 4, 1, 47319, 1, 1};
inline constexpr int kRaidMibRootLength = 9;

using kavmib::kGroupController;
using kavmib::kGroupDisks;
using kavmib::kGroupHardwareMonitor;
using kavmib::kGroupRaidSets;
using kavmib::kGroupVolumeSets;

using MibObject = kavmib::RaidMibObject;
using MibEnum = kavmib::RaidMibEnum;

inline std::span<const MibObject> MibObjects() { return kavmib::RaidMibObjects(); }

// The object of a walked OID (root, group, ...), or null for one the table
// does not know. `index` receives the row index of a table column (0 for
// scalars).
const MibObject* FindMibObject(const std::vector<uint32_t>& oid, uint32_t* index);

// The enumeration's label for a value ("degraded"), or the number as text.
std::string EnumLabel(const MibObject& object, int value);

// The groups in display order, with their titles and JSON keys.
struct MibGroupInfo {
  uint32_t group;
  const char* title;
  const char* key;
};
const std::vector<MibGroupInfo>& MibGroups();

}  // namespace kavctl
