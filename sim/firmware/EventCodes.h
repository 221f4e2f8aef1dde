// The event types and codes the firmware logs by itself (record bytes 0 and
// 1; the agent turns them into traps numbered type × 128 + code).
#pragma once

namespace kavsim::event {

inline constexpr int kRaidSet = 1;
inline constexpr int kCreateRaidSet = 0, kDeleteRaidSet = 1, kExpandRaidSet = 2,
                     kRebuildRaidSet = 3, kRaidSetDegraded = 4;

inline constexpr int kVolumeSet = 2;
inline constexpr int kStartInitialize = 0, kStartRebuilding = 1, kStartMigrating = 2,
                     kCompleteInit = 4, kCompleteRebuild = 5, kCompleteMigrate = 6,
                     kCreateVolume = 8, kDeleteVolume = 9, kModifyVolume = 10, kVolumeDegraded = 11,
                     kVolumeFailed = 12;

inline constexpr int kDevice = 3;
inline constexpr int kDeviceInserted = 0, kDeviceFailed = 7, kPassThroughCreated = 10,
                     kPassThroughModified = 11, kPassThroughDeleted = 12;

}  // namespace kavsim::event
