// The objects of the controllers' firmware MIB (KAVOR-RAID-MIB and its
// per-controller copies) as the metrics endpoint exports them: one row per
// scalar or table column, with the metric name, the index and the
// enumeration labels taken from the MIB.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/HostValue.h"
#include "mibs/objects/RaidMibObjects.h"

namespace kavhost {

// The firmware MIB's objects, shared with kavctl (mibs/objects): each row
// with the metric name, help and scale it is exported with.
using EnumLabel = kavmib::RaidMibEnum;
using FirmwareObject = kavmib::RaidMibObject;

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
