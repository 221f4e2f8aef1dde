// The MIB object table, transcribed from mibs/KAVOR-RAID-MIB.txt; see
// MibObjects.h.
#include "tools/kavctl/MibObjects.h"

namespace kavctl {

const std::vector<MibObject>& MibObjects() {
  static const std::vector<MibObject> objects = {
      {1, 1, "kavCtlModel", "model", "", true, {}},
      {1, 2, "kavCtlSerial", "serial", "", true, {}},
      {1, 3, "kavCtlVendor", "vendor", "", true, {}},
      {1, 4, "kavCtlFirmwareVersion", "firmware", "", true, {}},
      {1, 5, "kavCtlBootVersion", "boot", "", true, {}},
      {1, 6, "kavCtlMemorySize", "memory", "MB", false, {}},
      {1, 7, "kavCtlKind", "kind", "", false, {}},
      {1, 8, "kavCtlSubsystem", "subsystem", "", true, {}},
      {1, 9, "kavCtlEventSlots", "event slots", "", false, {}},
      {1, 10, "kavCtlEventPointer", "event pointer", "", false, {}},
      {1, 11, "kavCtlIpAddress", "address", "", true, {}},
      {1, 12, "kavCtlRaidSetCount", "raid sets", "", false, {}},
      {1, 13, "kavCtlVolumeSetCount", "volume sets", "", false, {}},
      {1, 14, "kavCtlDiskCount", "disks", "", false, {}},

      {2, 2, "kavHwMonName", "name", "", true, {}},
      {2, 3, "kavHwMonType", "type", "", false, {{1, "voltage"}, {2, "fan"}, {3, "temperature"}}},
      {2, 4, "kavHwMonValue", "value", "", false, {}},
      {2, 5, "kavHwMonUnit", "unit", "", true, {}},
      {2, 6, "kavHwMonStatus", "status", "", false, {{1, "ok"}, {2, "noReading"}}},

      {3, 2, "kavRaidSetName", "name", "", true, {}},
      {3, 3, "kavRaidSetState", "state", "", false,
       {{1, "normal"}, {2, "degraded"}, {3, "rebuilding"}, {4, "failed"}}},
      {3, 4, "kavRaidSetMemberCount", "members", "", false, {}},
      {3, 5, "kavRaidSetCapacity", "capacity", "MB", false, {}},
      {3, 6, "kavRaidSetFreeCapacity", "free", "MB", false, {}},

      {4, 2, "kavVolumeSetName", "name", "", true, {}},
      {4, 3, "kavVolumeSetRaidSet", "raid set", "", false, {}},
      {4, 4, "kavVolumeSetRaidLevel", "level", "", false, {}},
      {4, 5, "kavVolumeSetCapacity", "capacity", "MB", false, {}},
      {4, 6, "kavVolumeSetStripeSize", "stripe", "KB", false, {}},
      {4, 7, "kavVolumeSetState", "state", "", false,
       {{1, "normal"}, {2, "degraded"}, {3, "failed"}, {4, "initializing"}, {5, "rebuilding"},
        {6, "migrating"}, {7, "checking"}}},
      {4, 8, "kavVolumeSetProgress", "progress", "percent", false, {}},

      {5, 2, "kavDiskSlot", "slot", "", false, {}},
      {5, 3, "kavDiskUnit", "unit", "", false, {}},
      {5, 4, "kavDiskModel", "model", "", true, {}},
      {5, 5, "kavDiskSerial", "serial", "", true, {}},
      {5, 6, "kavDiskFirmware", "firmware", "", true, {}},
      {5, 7, "kavDiskCapacity", "capacity", "MB", false, {}},
      {5, 8, "kavDiskState", "state", "", false,
       {{1, "free"}, {2, "raidMember"}, {3, "hotSpare"}, {4, "failed"}, {5, "passThrough"}}},
      {5, 9, "kavDiskRaidSet", "raid set", "", false, {}},
      {5, 10, "kavDiskTemperature", "temperature", "degrees Celsius", false, {}},
  };
  return objects;
}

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
  if (oid.size() < static_cast<size_t>(kRaidMibRootLength) + 2) return nullptr;
  for (int i = 0; i < kRaidMibRootLength; ++i) {
    if (oid[static_cast<size_t>(i)] != kRaidMibRoot[i]) return nullptr;
  }
  const uint32_t* rest = oid.data() + kRaidMibRootLength;
  const size_t length = oid.size() - kRaidMibRootLength;
  int group = 0;
  int item = 0;
  if (rest[0] == kGroupController && length == 3 && rest[2] == 0) {
    group = kGroupController;
    item = static_cast<int>(rest[1]);
    *index = 0;
  } else if (rest[0] >= kGroupHardwareMonitor && rest[0] <= kGroupDisks && length == 5 &&
             rest[1] == 1 && rest[2] == 1) {
    group = static_cast<int>(rest[0]);
    item = static_cast<int>(rest[3]);
    *index = rest[4];
  } else {
    return nullptr;
  }
  for (const MibObject& object : MibObjects()) {
    if (object.group == group && object.item == item) return &object;
  }
  return nullptr;
}

std::string EnumLabel(const MibObject& object, int value) {
  for (const MibEnum& e : object.enums) {
    if (e.value == value) return e.label;
  }
  return std::to_string(value);
}

}  // namespace kavctl
