// What kavctl checks on a controller before it sends a configuration command:
// the disks are free, the sets named exist, a raid set to delete holds no
// volume sets, a raid set has the capacity asked for. A refusal names the
// object in words instead of leaving the administrator the firmware's letter.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tools/kavctl/Controllers.h"

namespace kavctl {

// One integer column of a table of the controller's MIB (raid sets, volume
// sets, disks), by row index (the number kavctl shows, from 1).
struct Column {
  int status = 0;  // KAV_OK, or why it could not be read
  std::map<uint32_t, int32_t> rows;
};
Column ReadColumn(Controller& c, const std::string& community, int group, uint32_t column);

// The state of the controller the checks look at.
struct ConfigState {
  int status = 0;
  std::map<uint32_t, int32_t> raid_set_free_mb;     // raid set -> free MB (2^20 bytes)
  std::map<uint32_t, int32_t> volume_set_raid_set;  // volume set -> its raid set
  std::map<uint32_t, int32_t> disk_state;           // disk -> kavDiskState
};
ConfigState ReadConfigState(Controller& c, const std::string& community);

// Each check returns 0 when the command may go, else the status the firmware
// would answer (its letter: 'F', 'G', 'I', 'J') with *why in words.
int CheckDisksFree(const ConfigState& s, const std::vector<uint64_t>& disks, std::string* why);
int CheckRaidSetExists(const ConfigState& s, uint64_t raid_set, std::string* why);
int CheckVolumeSetExists(const ConfigState& s, uint64_t volume_set, std::string* why);
int CheckRaidSetEmpty(const ConfigState& s, uint64_t raid_set, std::string* why);
int CheckFreeCapacity(const ConfigState& s, uint64_t raid_set, uint64_t bytes, std::string* why);

}  // namespace kavctl
