// Runtime disk faults, as a controller meets them: a disk fails, a failed disk
// is replaced by a new one, and the rebuilds that follow on the controller's
// clock (kavsimctl disk ... fail|replace).
//
// A raid set member that fails leaves its raid set degraded, and the volume
// sets on it degraded, as long as each keeps its data: a volume set of raid
// level 0 keeps none, level 6 (and 60) survives two missing members, every
// other level one. One that loses more fails, and so does the raid set when
// none of its volume sets survives (a raid set without volume sets survives
// one). A hot spare large enough takes a failed member's place at once and is
// rebuilt; without one, the raid set stays degraded until the failed disk is
// replaced, and the new disk is then rebuilt. A rebuild runs for its seconds
// on the controller's clock, one at a time per raid set; when it completes
// the raid set and its volume sets are normal again (or the next rebuild
// starts). Every step logs the events a real controller logs.
#pragma once

#include <cstdint>
#include <string>

#include "sim/firmware/Firmware.h"

namespace kavsim {

inline constexpr uint32_t kMaxRebuildSeconds = 3600;

// What a fault did (ok), or why it was refused; one line.
struct DiskFaultResult {
  bool ok = false;
  std::string text;
};

// `index` is the disk's kavDiskIndex: its position in the controller's disk
// table, counted from 1. `rebuild_seconds` is how long a rebuild this starts
// takes, 1 to 3600, or 0 for the scenario's rebuild_seconds.
DiskFaultResult FailDisk(Firmware& fw, int index, uint32_t rebuild_seconds);
// Only a failed disk can be replaced: the new one has a new serial and the
// model and capacity of the old one.
DiskFaultResult ReplaceDisk(Firmware& fw, int index, uint32_t rebuild_seconds);

}  // namespace kavsim
