// Disks by the number an administrator sees them by: kavDiskIndex, the row of
// the controller's disk table in its SNMP engine, from 1. The configuration
// commands take a disk's unit and device number (its slot) instead, so kavctl
// reads them from that row before it sends a command.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/kavctl/CommandLine.h"
#include "tools/kavctl/Controllers.h"

namespace kavctl {

// The unit and device number of each disk in `disks`, in the same order.
// Returns an error text (empty when all were found): a number beyond the
// controller's disks names the valid range. *refused tells a controller that
// did not answer the look-up from a number it has not.
std::string FindDisks(Controller& c, const std::string& community,
                      const std::vector<uint64_t>& disks, std::vector<Device>* found,
                      bool* refused);

}  // namespace kavctl
