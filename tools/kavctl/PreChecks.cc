// Checks before a configuration command, from the controller's MIB; see
// PreChecks.h.
#include "tools/kavctl/PreChecks.h"

#include <algorithm>
#include <cstring>

#include "tools/kavctl/MibObjects.h"
#include "tools/kavctl/SizeUnits.h"

namespace kavctl {
namespace {

// These are the integer columns of the raid set, volume set and disk tables that ReadConfigState
// reads.
constexpr uint32_t kRaidSetFreeColumn = 6;
constexpr uint32_t kVolumeSetRaidSetColumn = 3;
constexpr uint32_t kDiskStateColumn = 8;

// State 1 is the one CheckDisksFree treats as free. Any state without its own words reads "not
// free".
const char* DiskStateWords(int32_t state) {
  switch (state) {
    case 2:
      return "a member of a raid set";
    case 3:
      return "a hot spare";
    case 4:
      return "failed";
    case 5:
      return "a pass-through disk";
    default:
      return "not free";
  }
}

}  // namespace

// Walks root followed by {group, 1, 1, column} with one GETNEXT per row, keying each row by the
// last id of its OID.
Column ReadColumn(Controller& c, const std::string& community, int group, uint32_t column) {
  Column result;
  std::vector<uint32_t> prefix(kRaidMibRoot, kRaidMibRoot + kRaidMibRootLength);
  prefix.insert(prefix.end(), {static_cast<uint32_t>(group), 1, 1, column});
  std::vector<uint32_t> ids = prefix;
  constexpr int kMostRows = 4096;  // a guard against an engine that never moves on
  for (int n = 0; n < kMostRows; ++n) {
    uint32_t next[kQueryMibMaxIds] = {};
    int count = static_cast<int>(ids.size());
    uint8_t type = 0;
    void* value = nullptr;
    int length = 0;
    const int status =
        c.library->QueryMib(ids.data(), &count, community.c_str(), next, &type, &value, &length, 0);
    // Past the MIB's last object the engine answers noSuchName: the column ended.
    if (status == KAV_ANSWER_REFUSED) break;
    if (status != KAV_OK) {
      result.status = status;
      return result;
    }
    const std::vector<uint32_t> oid(next, next + count);
    // The answer must be exactly the prefix plus one row index. Reaching the next column or table
    // ends the read.
    if (oid.size() != prefix.size() + 1 || !std::equal(prefix.begin(), prefix.end(), oid.begin()))
      break;
    int32_t number = 0;
    // A value that is not an INTEGER is recorded as 0.
    if (type == 0x02 && value != nullptr) std::memcpy(&number, value, sizeof(number));
    result.rows[oid.back()] = number;
    ids = oid;
  }
  return result;
}

// The three columns are read in order. The status is the first failure, and the rows of every
// column are kept even when another column failed.
ConfigState ReadConfigState(Controller& c, const std::string& community) {
  ConfigState s;
  const Column free = ReadColumn(c, community, kGroupRaidSets, kRaidSetFreeColumn);
  const Column volumes = ReadColumn(c, community, kGroupVolumeSets, kVolumeSetRaidSetColumn);
  const Column disks = ReadColumn(c, community, kGroupDisks, kDiskStateColumn);
  for (int status : {free.status, volumes.status, disks.status}) {
    if (status != KAV_OK && s.status == KAV_OK) s.status = status;
  }
  s.raid_set_free_mb = free.rows;
  s.volume_set_raid_set = volumes.rows;
  s.disk_state = disks.rows;
  return s;
}

// The first disk not in state 1 refuses with 'G'. A disk the MIB does not list is let through, so
// the firmware decides on it. For example, disk 3 in state 3 reads "disk 3 is a hot spare, not a
// free disk".
int CheckDisksFree(const ConfigState& s, const std::vector<uint64_t>& disks, std::string* why) {
  for (uint64_t disk : disks) {
    const auto found = s.disk_state.find(static_cast<uint32_t>(disk));
    if (found == s.disk_state.end() || found->second == 1) continue;
    *why = "disk " + std::to_string(disk) + " is " + DiskStateWords(found->second) +
           ", not a free disk";
    return 'G';
  }
  return 0;
}

// A raid set exists when it has a row in the free-space column. For example, asking for 4 when 1
// and 2 exist gives "no raid set 4 (it has raid set(s) 1, 2)".
int CheckRaidSetExists(const ConfigState& s, uint64_t raid_set, std::string* why) {
  if (s.raid_set_free_mb.count(static_cast<uint32_t>(raid_set)) != 0) return 0;
  std::string have;
  for (const auto& [index, free] : s.raid_set_free_mb)
    have += (have.empty() ? "" : ", ") + std::to_string(index);
  *why = "no raid set " + std::to_string(raid_set) + " (" +
         (have.empty() ? std::string("the controller has none") : "it has raid set(s) " + have) +
         ")";
  return 'F';
}

int CheckVolumeSetExists(const ConfigState& s, uint64_t volume_set, std::string* why) {
  if (s.volume_set_raid_set.count(static_cast<uint32_t>(volume_set)) != 0) return 0;
  std::string have;
  for (const auto& [index, set] : s.volume_set_raid_set)
    have += (have.empty() ? "" : ", ") + std::to_string(index);
  *why = "no volume set " + std::to_string(volume_set) + " (" +
         (have.empty() ? std::string("the controller has none") : "it has volume set(s) " + have) +
         ")";
  return 'F';
}

// Every volume set's raid set is compared with the one asked for. Volume sets 2 and 5 on raid set
// 1 give "raid set 1 still holds volume set(s) 2, 5; delete them first" and 'J'.
int CheckRaidSetEmpty(const ConfigState& s, uint64_t raid_set, std::string* why) {
  std::string held;
  for (const auto& [index, set] : s.volume_set_raid_set) {
    if (static_cast<uint64_t>(set) == raid_set)
      held += (held.empty() ? "" : ", ") + std::to_string(index);
  }
  if (held.empty()) return 0;
  *why = "raid set " + std::to_string(raid_set) + " still holds volume set(s) " + held +
         "; delete them first";
  return 'J';
}

// A raid set without a row passes here and is left to CheckRaidSetExists. A negative free count
// counts as 0.
int CheckFreeCapacity(const ConfigState& s, uint64_t raid_set, uint64_t bytes, std::string* why) {
  const auto found = s.raid_set_free_mb.find(static_cast<uint32_t>(raid_set));
  if (found == s.raid_set_free_mb.end()) return 0;
  // The free count is in controller MB. For example, 100 MB free is 100 × kControllerMb bytes, and
  // a request of that size or less passes.
  const uint64_t free = static_cast<uint64_t>(std::max<int32_t>(found->second, 0)) * kControllerMb;
  if (bytes <= free) return 0;
  *why = "raid set " + std::to_string(raid_set) + " has " + FormatSize(free) +
         " free, less than the " + FormatSize(bytes) + " asked for";
  return 'I';
}

}  // namespace kavctl
