// The firmware MIB as data. Each row mirrors one OBJECT-TYPE of
// mibs/KAVOR-RAID-MIB.txt; a test compares the rows with the MIB file through
// snmptranslate, so a change of the MIB that is not made here shows.
#include "host/metrics/FirmwareObjects.h"

#include <cctype>

namespace kavhost {
namespace {

constexpr uint32_t kController = 1, kMonitor = 2, kRaidSets = 3, kVolumes = 4, kDisks = 5;

constexpr EnumLabel kHwMonTypes[] = {{1, "voltage"}, {2, "fan"}, {3, "temperature"}};
constexpr EnumLabel kHwMonStatus[] = {{1, "ok"}, {2, "noReading"}};
constexpr EnumLabel kRaidSetStates[] = {
    {1, "normal"}, {2, "degraded"}, {3, "rebuilding"}, {4, "failed"}};
constexpr EnumLabel kVolumeSetStates[] = {{1, "normal"},       {2, "degraded"},  {3, "failed"},
                                          {4, "initializing"}, {5, "rebuilding"}, {6, "migrating"},
                                          {7, "checking"}};
constexpr EnumLabel kDiskStates[] = {
    {1, "free"}, {2, "raidMember"}, {3, "hotSpare"}, {4, "failed"}, {5, "passThrough"}};

constexpr std::span<const EnumLabel> kNone;
// The MIB's units as multiples of the base units: its MB are 2^20 bytes (a
// 1 TB disk shows 953869 MB), its KB 2^10.
constexpr double kMiB = 1048576, kKiB = 1024, kPercent = 0.01;
constexpr const char* kHwMon = "kavHwMonIndex";
constexpr const char* kRaidSet = "kavRaidSetIndex";
constexpr const char* kVolume = "kavVolumeSetIndex";
constexpr const char* kDisk = "kavDiskIndex";

const FirmwareObject kObjects[] = {
    // group, column, name, index, text, help, enumeration
    {kController, 1, "kavCtlModel", nullptr, true, "The controller's model name.", kNone},
    {kController, 2, "kavCtlSerial", nullptr, true, "The controller's serial number.", kNone},
    {kController, 3, "kavCtlVendor", nullptr, true, "The controller's vendor.", kNone},
    {kController, 4, "kavCtlFirmwareVersion", nullptr, true,
     "Version and date of the running firmware.", kNone},
    {kController, 5, "kavCtlBootVersion", nullptr, true, "Version of the boot firmware.", kNone},
    {kController, 6, "kavCtlMemorySize", nullptr, false,
     "Cache memory installed on the controller, in bytes.", kNone, "kav_ctl_memory_bytes", kMiB},
    {kController, 7, "kavCtlKind", nullptr, false, "The controller kind.", kNone},
    {kController, 8, "kavCtlSubsystem", nullptr, true, "The subsystem name.", kNone},
    {kController, 9, "kavCtlEventSlots", nullptr, false,
     "Number of records the controller's event log holds.", kNone},
    {kController, 10, "kavCtlEventPointer", nullptr, false,
     "The event pointer: moves on by one with every logged event.", kNone},
    {kController, 11, "kavCtlIpAddress", nullptr, true,
     "The IPv4 address of the controller's network port.", kNone},
    {kController, 12, "kavCtlRaidSetCount", nullptr, false, "Number of raid sets.", kNone,
     "kav_ctl_raid_sets"},
    {kController, 13, "kavCtlVolumeSetCount", nullptr, false, "Number of volume sets.", kNone,
     "kav_ctl_volume_sets"},
    {kController, 14, "kavCtlDiskCount", nullptr, false, "Number of disks attached.", kNone,
     "kav_ctl_disks"},

    {kMonitor, 2, "kavHwMonName", kHwMon, true, "Name of the sensor.", kNone},
    {kMonitor, 3, "kavHwMonType", kHwMon, false, "What the sensor measures.", kHwMonTypes},
    // Exported as one metric per sensor kind: kMonitorReadings below.
    {kMonitor, 4, "kavHwMonValue", kHwMon, false, "The sensor's reading.", kNone},
    {kMonitor, 5, "kavHwMonUnit", kHwMon, true, "Unit of the sensor's reading.", kNone},
    {kMonitor, 6, "kavHwMonStatus", kHwMon, false, "Whether the sensor gives a reading.",
     kHwMonStatus},

    {kRaidSets, 2, "kavRaidSetName", kRaidSet, true, "Name of the raid set.", kNone},
    {kRaidSets, 3, "kavRaidSetState", kRaidSet, false, "State of the raid set.", kRaidSetStates},
    {kRaidSets, 4, "kavRaidSetMemberCount", kRaidSet, false, "Number of disks in the raid set.",
     kNone, "kav_raid_set_members"},
    {kRaidSets, 5, "kavRaidSetCapacity", kRaidSet, false,
     "Total capacity of the raid set, in bytes.", kNone, "kav_raid_set_capacity_bytes", kMiB},
    {kRaidSets, 6, "kavRaidSetFreeCapacity", kRaidSet, false,
     "Capacity of the raid set not given to volume sets, in bytes.", kNone,
     "kav_raid_set_free_capacity_bytes", kMiB},

    {kVolumes, 2, "kavVolumeSetName", kVolume, true, "Name of the volume set.", kNone},
    {kVolumes, 3, "kavVolumeSetRaidSet", kVolume, false,
     "The raid_set_index of the raid set the volume set is on.", kNone},
    {kVolumes, 4, "kavVolumeSetRaidLevel", kVolume, false, "The RAID level.", kNone},
    {kVolumes, 5, "kavVolumeSetCapacity", kVolume, false,
     "Capacity of the volume set, in bytes.", kNone, "kav_volume_set_capacity_bytes", kMiB},
    {kVolumes, 6, "kavVolumeSetStripeSize", kVolume, false,
     "Stripe size of the volume set, in bytes.", kNone, "kav_volume_set_stripe_size_bytes",
     kKiB},
    {kVolumes, 7, "kavVolumeSetState", kVolume, false, "State of the volume set.",
     kVolumeSetStates},
    {kVolumes, 8, "kavVolumeSetProgress", kVolume, false,
     "Progress of a running initialisation, rebuild, migration or check, from 0 to 1.", kNone,
     "kav_volume_set_progress_ratio", kPercent},

    {kDisks, 2, "kavDiskSlot", kDisk, false, "The disk's device number on the controller.",
     kNone},
    {kDisks, 3, "kavDiskUnit", kDisk, false, "The unit the disk is in.", kNone},
    {kDisks, 4, "kavDiskModel", kDisk, true, "Model name of the disk.", kNone},
    {kDisks, 5, "kavDiskSerial", kDisk, true, "Serial number of the disk.", kNone},
    {kDisks, 6, "kavDiskFirmware", kDisk, true, "Firmware revision of the disk.", kNone},
    {kDisks, 7, "kavDiskCapacity", kDisk, false, "Capacity of the disk, in bytes.", kNone,
     "kav_disk_capacity_bytes", kMiB},
    {kDisks, 8, "kavDiskState", kDisk, false, "What the disk is used for, or that it failed.",
     kDiskStates},
    {kDisks, 9, "kavDiskRaidSet", kDisk, false,
     "The raid_set_index of the raid set the disk belongs to; 0 for none.", kNone},
    {kDisks, 10, "kavDiskTemperature", kDisk, false,
     "Temperature the disk reports, in degrees Celsius (none for a disk that reports none).",
     kNone, "kav_disk_temperature_celsius", 1, true},
};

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

std::span<const FirmwareObject> FirmwareObjects() { return kObjects; }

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
  for (const FirmwareObject& object : kObjects) {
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
  for (const FirmwareObject& object : kObjects) {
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
