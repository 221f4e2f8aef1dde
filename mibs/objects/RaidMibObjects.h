// The readable objects of the controllers' firmware MIB (KAVOR-RAID-MIB and
// its per-controller copies) as data, in the MIB's order: one row per scalar
// or table column, with what the MIB says of it and what the programs that
// show it add (kavctl's column heading, the metrics endpoint's name, help
// and scale). kavctl and kavsnmpd's metrics both read this one table; their
// tests compare it with the MIB file.
#pragma once

#include <cstdint>
#include <span>

namespace kavmib {

// The groups below a controller's node 1.3.6.1.4.1.47319.1.N: scalars of
// group 1 are GROUP.ITEM.0, table columns GROUP.1.1.COLUMN.INDEX.
inline constexpr uint32_t kGroupController = 1;
inline constexpr uint32_t kGroupHardwareMonitor = 2;
inline constexpr uint32_t kGroupRaidSets = 3;
inline constexpr uint32_t kGroupVolumeSets = 4;
inline constexpr uint32_t kGroupDisks = 5;

// One named number of an INTEGER.
struct RaidMibEnum {
  int32_t value;
  const char* label;
};

struct RaidMibObject {
  // From the MIB.
  uint32_t group;                      // kGroup...
  uint32_t column;                     // the scalar's arc, or the column's arc in the table's entry
  const char* mib_name;                // as controller 1's module names it: kavCtlModel
  const char* index_name;              // the table's index object; nullptr for a scalar
  bool text;                           // DisplayString; otherwise an integer
  const char* units;                   // the MIB's UNITS, or ""
  std::span<const RaidMibEnum> enums;  // the INTEGER's named numbers; empty for none
  // kavctl: the column heading of its human output.
  const char* heading;
  // The metrics endpoint: what it is, with its unit; and where the metric
  // differs from the MIB object, its name (in base units, without
  // promtool's reserved suffixes), the factor from the MIB's unit to the
  // base unit, and whether the MIB's 0 means "no reading" (left out).
  const char* help;
  const char* metric = nullptr;  // nullptr: kav_ + the MIB name in snake case
  double scale = 1;
  bool zero_is_none = false;
};

// Every readable object of the MIB, in the MIB's order.
std::span<const RaidMibObject> RaidMibObjects();

}  // namespace kavmib
