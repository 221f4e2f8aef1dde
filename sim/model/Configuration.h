// The firmware's disk configuration as tables by number: raid sets and volume
// sets keep their numbers when others are deleted, and a new one takes the
// lowest free number. Shared by the record encoders, the MIB view, the
// configuration commands and `kavsimctl show`.
#pragma once

#include <cstdint>
#include <string>

#include "sim/model/FirmwareState.h"

namespace kavsim {

RaidSet* FindRaidSet(FirmwareState& s, int number);
const RaidSet* FindRaidSet(const FirmwareState& s, int number);
VolumeSet* FindVolumeSet(FirmwareState& s, int number);
const VolumeSet* FindVolumeSet(const FirmwareState& s, int number);
// The disk at (unit, device); unit 0 on controllers that are not of kind 3.
Disk* FindDisk(FirmwareState& s, int unit, int device);

// The lowest number below `limit` that no raid set (volume set) has, or -1.
int FreeRaidSetNumber(const FirmwareState& s, int limit);
int FreeVolumeSetNumber(const FirmwareState& s, int limit);
// Add keeping the tables in number order (the order of the MIB's rows).
RaidSet& AddRaidSet(FirmwareState& s, RaidSet r);
VolumeSet& AddVolumeSet(FirmwareState& s, VolumeSet v);

// True when the volume set takes capacity from the raid set.
bool UsesRaidSet(const VolumeSet& v, int raid_set);
// The first volume set on the raid set, or -1.
int FirstVolumeSetOn(const FirmwareState& s, int raid_set);

// How a device is named in its events: "Unit U Dev D" on kind 3, otherwise
// by its slot, "SLOT NN" with NN = device number + 1 (the agent names them by
// the channel in byte 2 anyway).
std::string DeviceEventName(const FirmwareState& s, const Disk& d);

// Megabytes (2^20 bytes) that `blocks` 512-byte blocks take, rounded up.
uint32_t MegabytesOfBlocks(uint64_t blocks);

// The raid sets, volume sets, disks and firmware commands, as `kavsimctl
// show` prints them.
std::string DescribeConfiguration(const FirmwareState& s);

}  // namespace kavsim
