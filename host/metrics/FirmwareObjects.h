// The objects of the controllers' firmware MIB (KAVOR-RAID-MIB and its
// per-controller copies) as the metrics endpoint exports them: one row per
// scalar or table column, mirroring the MIB file, with the metric name, the
// index and the enumeration labels taken from it.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/HostValue.h"

namespace kavhost {

struct EnumLabel {
  int32_t value;
  const char* label;
};

struct FirmwareObject {
  uint32_t group;           // arc below the controller's node: 1 controller, 2 hardware monitor,
                            // 3 raid sets, 4 volume sets, 5 disks
  uint32_t column;          // the scalar's arc, or the column's arc in the table's entry
  const char* mib_name;     // as controller 1's module names it: kavCtlModel
  const char* index_name;   // the table's index object; nullptr for a scalar
  bool text;                // DisplayString: exported as an _info series
  const char* help;         // what it is, with its unit
  std::span<const EnumLabel> enums;  // the INTEGER's named numbers; empty for none
  // Where the metric differs from the MIB object: its name (in base units,
  // without promtool's reserved suffixes), the factor from the MIB's unit to
  // the base unit, and whether the MIB's 0 means "no reading" (left out).
  const char* metric = nullptr;  // nullptr: kav_ + the MIB name in snake case
  double scale = 1;
  bool zero_is_none = false;
};

// kavHwMonValue mixes units (mV, RPM, degrees Celsius): it becomes one metric
// per kind of sensor, chosen by the row's kavHwMonType.
struct MonitorReading {
  int32_t type;  // kavHwMonType
  const char* metric;
  double scale;
  const char* help;
};

// Every object the firmware MIB defines, in the MIB's order.
std::span<const FirmwareObject> FirmwareObjects();

// The readings of the hardware monitor by sensor kind, and whether a row is
// the reading they split.
std::span<const MonitorReading> MonitorReadings();
bool IsMonitorReading(const FirmwareObject& object);

// "kav_" and the MIB name in snake case without its "kav" prefix:
// kavVolumeSetState -> kav_volume_set_state.
std::string MetricName(const char* mib_name);
// The name the object is exported under: its own metric name, or the derived
// one with "_info" for a text object.
std::string ExportedName(const FirmwareObject& object);
// Every metric name the firmware objects can be exported under.
std::vector<std::string> FirmwareMetricNames();
// A MIB name in snake case without its "kav" prefix: kavHwMonIndex -> hw_mon_index.
std::string SnakeName(const char* mib_name);
// The label that carries an enumeration's name: the last word of the metric
// name (state, type, status).
std::string EnumLabelName(const char* mib_name);
// The enumeration's name for a value, or nullptr.
const char* EnumName(const FirmwareObject& object, int32_t value);

// What a name served under 1.3.6.1.4.1.47319.1.N is: the controller number
// N, the object and the instance's index (empty for a scalar's .0).
struct FirmwareInstance {
  uint32_t controller = 0;
  const FirmwareObject* object = nullptr;
  OidVector index;
};
std::optional<FirmwareInstance> IdentifyInstance(const OidVector& name);

// 1.3.6.1.4.1.47319.1: the controllers' common prefix; position 9 follows.
const OidVector& ControllersPrefix();

}  // namespace kavhost
