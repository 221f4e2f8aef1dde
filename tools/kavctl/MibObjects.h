// The objects of the shipped KAVOR-RAID-MIB that `kavctl status` shows, with
// their names, units and enumerations, so that kavctl and an SNMP manager
// loading the MIB name every value alike. The rows come from the table
// shared with kavsnmpd's metrics (mibs/objects/RaidMibObjects.h);
// tests/kavctl compares them with mibs/KAVOR-RAID-MIB.txt.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kavctl {

// The controller's MIB as its own engine serves it: 1.3.6.1.4.1.47319.1.1.
inline constexpr uint32_t kRaidMibRoot[] = {1, 3, 6, 1, 4, 1, 47319, 1, 1};
inline constexpr int kRaidMibRootLength = 9;

// The object groups below the root: scalars of group 1 are GROUP.ITEM.0,
// table columns GROUP.1.1.COLUMN.INDEX.
enum MibGroup {
  kGroupController = 1,
  kGroupHardwareMonitor = 2,
  kGroupRaidSets = 3,
  kGroupVolumeSets = 4,
  kGroupDisks = 5
};

struct MibEnum {
  int value;
  const char* label;
};

struct MibObject {
  int group;
  int item;                    // scalar number or table column
  const char* name;            // the MIB's object name
  const char* label;           // column heading of the human output
  const char* units;           // the MIB's UNITS, or ""
  bool text;                   // DisplayString; otherwise an integer
  std::vector<MibEnum> enums;  // named values, empty for plain integers
};

const std::vector<MibObject>& MibObjects();

// The object of a walked OID (root, group, ...), or null for one the table
// does not know. `index` receives the row index of a table column (0 for
// scalars).
const MibObject* FindMibObject(const std::vector<uint32_t>& oid, uint32_t* index);

// The enumeration's label for a value ("degraded"), or the number as text.
std::string EnumLabel(const MibObject& object, int value);

// The groups in display order, with their titles and JSON keys.
struct MibGroupInfo {
  int group;
  const char* title;
  const char* key;
};
const std::vector<MibGroupInfo>& MibGroups();

}  // namespace kavctl
