// kavctl's view of the firmware MIB's objects, from the table it shares with
// kavsnmpd's metrics (mibs/objects); see MibObjects.h.
#include "tools/kavctl/MibObjects.h"

namespace kavctl {

// Built once, on the first call, and kept for the program's life, so callers may hold the returned
// reference. The order of the rows is the order in which the groups are shown, and each row's key
// is its group's JSON key.
const std::vector<MibGroupInfo>& MibGroups() {
  static const std::vector<MibGroupInfo> groups = {
      {kGroupController, "Controller", "info"},
      {kGroupHardwareMonitor, "Hardware monitor", "hardware_monitor"},
      {kGroupRaidSets, "Raid sets", "raid_sets"},
      {kGroupVolumeSets, "Volume sets", "volume_sets"},
      {kGroupDisks, "Disks", "disks"},
  };
  return groups;
}

const MibObject* FindMibObject(const std::vector<uint32_t>& oid, uint32_t* index) {
  // An OID needs the root and at least two more ids to name an object. The root alone, or the root
  // and a group, matches nothing.
  if (oid.size() < static_cast<size_t>(kRaidMibRootLength) + 2) return nullptr;
  for (int i = 0; i < kRaidMibRootLength; ++i) {
    if (oid[static_cast<size_t>(i)] != kRaidMibRoot[i]) return nullptr;
  }
  const uint32_t* rest = oid.data() + kRaidMibRootLength;
  const size_t length = oid.size() - kRaidMibRootLength;
  uint32_t group = 0;
  uint32_t item = 0;
  // A scalar is the root followed by {controller group, item, 0}. For example, {controller group,
  // 4, 0} gives item 4 and index 0.
  if (rest[0] == kGroupController && length == 3 && rest[2] == 0) {
    group = kGroupController;
    item = rest[1];
    *index = 0;
  } else if (rest[0] >= kGroupHardwareMonitor && rest[0] <= kGroupDisks && length == 5 &&
             rest[1] == 1 && rest[2] == 1) {
    group = rest[0];
    item = rest[3];
    *index = rest[4];
  } else {
    return nullptr;
  }
  // This is a linear scan of the shared table by group and column. `index` has already been
  // written when no row matches and null is returned.
  for (const MibObject& object : MibObjects()) {
    if (object.group == group && object.column == item) return &object;
  }
  return nullptr;
}

// A value without a label, or an object without enums, comes back as decimal text: 7 gives "7".
std::string EnumLabel(const MibObject& object, int value) {
  for (const MibEnum& e : object.enums) {
    if (e.value == value) return e.label;
  }
  return std::to_string(value);
}

}  // namespace kavctl
