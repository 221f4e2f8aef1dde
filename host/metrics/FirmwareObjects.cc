// The firmware MIB's objects as the metrics export them. The rows are the
// shared table's (mibs/objects); a test compares them with the MIB file
// through snmptranslate, so a change of the MIB that is not made there shows.
#include "host/metrics/FirmwareObjects.h"

#include <cctype>

namespace kavhost {
namespace {

constexpr uint32_t kMonitor = kavmib::kGroupHardwareMonitor;

// kavHwMonValue by kavHwMonType; a sensor whose kavHwMonStatus is noReading
// has no sample.
const MonitorReading kMonitorReadings[] = {
    {1, "kav_hw_mon_voltage_volts", 0.001, "Voltage the sensor reads, in volts (kavHwMonValue)."},
    {2, "kav_hw_mon_fan_speed_rpm", 1,
     "Speed of the fan, in revolutions per minute (kavHwMonValue)."},
    {3, "kav_hw_mon_temperature_celsius", 1,
     "Temperature the sensor reads, in degrees Celsius (kavHwMonValue)."},
};

}  // namespace

std::span<const FirmwareObject> FirmwareObjects() { return kavmib::RaidMibObjects(); }

std::string SnakeName(const char* mib_name) {
  std::string name = mib_name;
  if (name.rfind("kav", 0) == 0) name = name.substr(3);
  std::string snake;
  for (size_t i = 0; i < name.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(name[i]);
    if (std::isupper(c)) {
      if (i != 0) snake += '_';
      snake += static_cast<char>(std::tolower(c));
    } else {
      snake += static_cast<char>(c);
    }
  }
  return snake;
}

std::string MetricName(const char* mib_name) { return "kav_" + SnakeName(mib_name); }

std::string ExportedName(const FirmwareObject& object) {
  if (object.metric != nullptr) return object.metric;
  return MetricName(object.mib_name) + (object.text ? "_info" : "");
}

std::span<const MonitorReading> MonitorReadings() { return kMonitorReadings; }

bool IsMonitorReading(const FirmwareObject& object) {
  return object.group == kMonitor && object.column == 4;
}

std::vector<std::string> FirmwareMetricNames() {
  std::vector<std::string> names;
  for (const FirmwareObject& object : FirmwareObjects()) {
    if (IsMonitorReading(object)) {
      for (const MonitorReading& reading : kMonitorReadings) names.push_back(reading.metric);
    } else {
      names.push_back(ExportedName(object));
    }
  }
  return names;
}

std::string EnumLabelName(const char* mib_name) {
  std::string snake = SnakeName(mib_name);
  size_t underscore = snake.rfind('_');
  return underscore == std::string::npos ? snake : snake.substr(underscore + 1);
}

const char* EnumName(const FirmwareObject& object, int32_t value) {
  for (const EnumLabel& e : object.enums)
    if (e.value == value) return e.label;
  return nullptr;
}

const OidVector& ControllersPrefix() {
  static const OidVector prefix = {1, 3, 6, 1, 4, 1, 47319, 1};
  return prefix;
}

std::optional<FirmwareInstance> IdentifyInstance(const OidVector& name) {
  const OidVector& prefix = ControllersPrefix();
  // Scalars: prefix N group column 0; table cells: prefix N group 1 1 column index...
  if (name.size() < prefix.size() + 4 || !OidHasPrefix(name, prefix)) return std::nullopt;
  FirmwareInstance instance;
  instance.controller = name[prefix.size()];
  const uint32_t group = name[prefix.size() + 1];
  const size_t rest = prefix.size() + 2;
  for (const FirmwareObject& object : FirmwareObjects()) {
    if (object.group != group) continue;
    if (object.index_name == nullptr) {
      if (name.size() == rest + 2 && name[rest] == object.column && name[rest + 1] == 0) {
        instance.object = &object;
        return instance;
      }
    } else if (name.size() > rest + 3 && name[rest] == 1 && name[rest + 1] == 1 &&
               name[rest + 2] == object.column) {
      instance.object = &object;
      instance.index.assign(name.begin() + static_cast<std::ptrdiff_t>(rest + 3), name.end());
      return instance;
    }
  }
  return std::nullopt;
}

}  // namespace kavhost
