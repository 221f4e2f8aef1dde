// The firmware MIB's objects as data; see RaidMibObjects.h. Each row mirrors
// one OBJECT-TYPE of mibs/src/KAVOR-RAID-MIB.in: a change of the MIB that is
// not made here shows in kavctl's and the metrics' tests.
#include "mibs/objects/RaidMibObjects.h"

namespace kavmib {
namespace {

constexpr uint32_t kController = kGroupController, kMonitor = kGroupHardwareMonitor,
                   kRaidSets = kGroupRaidSets, kVolumes = kGroupVolumeSets, kDisks = kGroupDisks;

constexpr RaidMibEnum kHwMonTypes[] = {{1, "voltage"}, {2, "fan"}, {3, "temperature"}};
constexpr RaidMibEnum kHwMonStatus[] = {{1, "ok"}, {2, "noReading"}};
constexpr RaidMibEnum kRaidSetStates[] = {
    {1, "normal"}, {2, "degraded"}, {3, "rebuilding"}, {4, "failed"}};
constexpr RaidMibEnum kVolumeSetStates[] = {
    {1, "normal"},     {2, "degraded"},  {3, "failed"},  {4, "initializing"},
    {5, "rebuilding"}, {6, "migrating"}, {7, "checking"}};
constexpr RaidMibEnum kDiskStates[] = {
    {1, "free"}, {2, "raidMember"}, {3, "hotSpare"}, {4, "failed"}, {5, "passThrough"}};

constexpr std::span<const RaidMibEnum> kNone;
// The MIB's units as multiples of the base units: its MB are 2^20 bytes (a
// 1 TB disk shows 953869 MB), its KB 2^10.
constexpr double kMiB = 1048576, kKiB = 1024, kPercent = 0.01;
constexpr const char* kHwMon = "kavHwMonIndex";
constexpr const char* kRaidSet = "kavRaidSetIndex";
constexpr const char* kVolume = "kavVolumeSetIndex";
constexpr const char* kDisk = "kavDiskIndex";

const RaidMibObject kObjects[] = {
    // group, column, name, index, text, units, enumeration, heading, help[, metric, scale, zero]
    {kController, 1, "kavCtlModel", nullptr, true, "", kNone, "model",
     "The controller's model name."},
    {kController, 2, "kavCtlSerial", nullptr, true, "", kNone, "serial",
     "The controller's serial number."},
    {kController, 3, "kavCtlVendor", nullptr, true, "", kNone, "vendor",
     "The controller's vendor."},
    {kController, 4, "kavCtlFirmwareVersion", nullptr, true, "", kNone, "firmware",
     "Version and date of the running firmware."},
    {kController, 5, "kavCtlBootVersion", nullptr, true, "", kNone, "boot",
     "Version of the boot firmware."},
    {kController, 6, "kavCtlMemorySize", nullptr, false, "MB", kNone, "memory",
     "Cache memory installed on the controller, in bytes.", "kav_ctl_memory_bytes", kMiB},
    {kController, 7, "kavCtlKind", nullptr, false, "", kNone, "kind", "The controller kind."},
    {kController, 8, "kavCtlSubsystem", nullptr, true, "", kNone, "subsystem",
     "The subsystem name."},
    {kController, 9, "kavCtlEventSlots", nullptr, false, "", kNone, "event slots",
     "Number of records the controller's event log holds."},
    {kController, 10, "kavCtlEventPointer", nullptr, false, "", kNone, "event pointer",
     "The event pointer: moves on by one with every logged event."},
    {kController, 11, "kavCtlIpAddress", nullptr, true, "", kNone, "address",
     "The IPv4 address of the controller's network port."},
    {kController, 12, "kavCtlRaidSetCount", nullptr, false, "", kNone, "raid sets",
     "Number of raid sets.", "kav_ctl_raid_sets"},
    {kController, 13, "kavCtlVolumeSetCount", nullptr, false, "", kNone, "volume sets",
     "Number of volume sets.", "kav_ctl_volume_sets"},
    {kController, 14, "kavCtlDiskCount", nullptr, false, "", kNone, "disks",
     "Number of disks attached.", "kav_ctl_disks"},

    {kMonitor, 2, "kavHwMonName", kHwMon, true, "", kNone, "name", "Name of the sensor."},
    {kMonitor, 3, "kavHwMonType", kHwMon, false, "", kHwMonTypes, "type",
     "What the sensor measures."},
    // The metrics export it as one metric per sensor kind (MonitorReadings).
    {kMonitor, 4, "kavHwMonValue", kHwMon, false, "", kNone, "value", "The sensor's reading."},
    {kMonitor, 5, "kavHwMonUnit", kHwMon, true, "", kNone, "unit", "Unit of the sensor's reading."},
    {kMonitor, 6, "kavHwMonStatus", kHwMon, false, "", kHwMonStatus, "status",
     "Whether the sensor gives a reading."},

    {kRaidSets, 2, "kavRaidSetName", kRaidSet, true, "", kNone, "name", "Name of the raid set."},
    {kRaidSets, 3, "kavRaidSetState", kRaidSet, false, "", kRaidSetStates, "state",
     "State of the raid set."},
    {kRaidSets, 4, "kavRaidSetMemberCount", kRaidSet, false, "", kNone, "members",
     "Number of disks in the raid set.", "kav_raid_set_members"},
    {kRaidSets, 5, "kavRaidSetCapacity", kRaidSet, false, "MB", kNone, "capacity",
     "Total capacity of the raid set, in bytes.", "kav_raid_set_capacity_bytes", kMiB},
    {kRaidSets, 6, "kavRaidSetFreeCapacity", kRaidSet, false, "MB", kNone, "free",
     "Capacity of the raid set not given to volume sets, in bytes.",
     "kav_raid_set_free_capacity_bytes", kMiB},

    {kVolumes, 2, "kavVolumeSetName", kVolume, true, "", kNone, "name", "Name of the volume set."},
    {kVolumes, 3, "kavVolumeSetRaidSet", kVolume, false, "", kNone, "raid set",
     "The raid_set_index of the raid set the volume set is on."},
    {kVolumes, 4, "kavVolumeSetRaidLevel", kVolume, false, "", kNone, "level", "The RAID level."},
    {kVolumes, 5, "kavVolumeSetCapacity", kVolume, false, "MB", kNone, "capacity",
     "Capacity of the volume set, in bytes.", "kav_volume_set_capacity_bytes", kMiB},
    {kVolumes, 6, "kavVolumeSetStripeSize", kVolume, false, "KB", kNone, "stripe",
     "Stripe size of the volume set, in bytes.", "kav_volume_set_stripe_size_bytes", kKiB},
    {kVolumes, 7, "kavVolumeSetState", kVolume, false, "", kVolumeSetStates, "state",
     "State of the volume set."},
    {kVolumes, 8, "kavVolumeSetProgress", kVolume, false, "percent", kNone, "progress",
     "Progress of a running initialisation, rebuild, migration or check, from 0 to 1.",
     "kav_volume_set_progress_ratio", kPercent},

    {kDisks, 2, "kavDiskSlot", kDisk, false, "", kNone, "slot",
     "The disk's device number on the controller."},
    {kDisks, 3, "kavDiskUnit", kDisk, false, "", kNone, "unit", "The unit the disk is in."},
    {kDisks, 4, "kavDiskModel", kDisk, true, "", kNone, "model", "Model name of the disk."},
    {kDisks, 5, "kavDiskSerial", kDisk, true, "", kNone, "serial", "Serial number of the disk."},
    {kDisks, 6, "kavDiskFirmware", kDisk, true, "", kNone, "firmware",
     "Firmware revision of the disk."},
    {kDisks, 7, "kavDiskCapacity", kDisk, false, "MB", kNone, "capacity",
     "Capacity of the disk, in bytes.", "kav_disk_capacity_bytes", kMiB},
    {kDisks, 8, "kavDiskState", kDisk, false, "", kDiskStates, "state",
     "What the disk is used for, or that it failed."},
    {kDisks, 9, "kavDiskRaidSet", kDisk, false, "", kNone, "raid set",
     "The raid_set_index of the raid set the disk belongs to; 0 for none."},
    {kDisks, 10, "kavDiskTemperature", kDisk, false, "degrees Celsius", kNone, "temperature",
     "Temperature the disk reports, in degrees Celsius (none for a disk that reports none).",
     "kav_disk_temperature_celsius", 1, true},
};

}  // namespace

std::span<const RaidMibObject> RaidMibObjects() { return kObjects; }

}  // namespace kavmib
