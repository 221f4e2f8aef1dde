// Reading the sets' states; see Health.h.
#include "tools/kavctl/Health.h"

#include <algorithm>
#include <cstring>

#include "platform/profile.h"
#include "tools/kavctl/Commands.h"
#include "tools/kavctl/MibObjects.h"
#include "win32/KavSnmpAgent/SettingsPath.h"

namespace kavctl {
namespace {

constexpr uint32_t kTableEntry[] = {1, 1};  // GROUP.1.1.COLUMN.INDEX
constexpr uint32_t kRaidSetStateColumn = 3;
constexpr uint32_t kVolumeSetStateColumn = 7;

// One column of a table, row by row, with GETNEXT from the column's OID. An
// engine answering the request after its last object with noSuchName
// (status 3) has no more rows to give.
int WalkColumn(Controller& c, const std::string& community, uint32_t group, uint32_t column,
               std::vector<int>* values) {
  std::vector<uint32_t> prefix(kRaidMibRoot, kRaidMibRoot + kRaidMibRootLength);
  prefix.push_back(group);
  prefix.insert(prefix.end(), std::begin(kTableEntry), std::end(kTableEntry));
  prefix.push_back(column);
  std::vector<uint32_t> ids = prefix;
  constexpr int kMostRows = 4096;  // a guard against an engine that never ends
  for (int n = 0; n < kMostRows; ++n) {
    uint32_t result[kQueryMibMaxIds] = {};
    int count = static_cast<int>(ids.size());
    uint8_t type = 0;
    void* value = nullptr;
    int length = 0;
    const int status =
        c.library->QueryMib(ids.data(), &count, community.c_str(), result, &type, &value, &length, 0);
    if (status == KAV_ANSWER_REFUSED) return KAV_OK;
    if (status != KAV_OK) return status;
    std::vector<uint32_t> next(result, result + count);
    const bool inside = next.size() > prefix.size() && std::equal(prefix.begin(), prefix.end(), next.begin());
    if (!inside || !(ids < next)) return KAV_OK;
    int32_t number = 0;
    if (type == 0x02 && value != nullptr) std::memcpy(&number, value, sizeof number);
    values->push_back(number);
    ids = next;
  }
  return KAV_OK;
}

}  // namespace

int ReadHealth(Controller& c, const std::string& community, Health* health) {
  // A JBOD subsystem has no raid sets or volume sets to be in any state.
  if (c.library->IsJbod()) return KAV_OK;
  const int status = WalkColumn(c, community, kGroupRaidSets, kRaidSetStateColumn, &health->raid_sets);
  if (status != KAV_OK) return status;
  return WalkColumn(c, community, kGroupVolumeSets, kVolumeSetStateColumn, &health->volume_sets);
}

std::string ControllerState(const Health& health) {
  auto any = [](const std::vector<int>& states, std::initializer_list<int> wanted) {
    return std::any_of(states.begin(), states.end(), [&](int s) {
      return std::find(wanted.begin(), wanted.end(), s) != wanted.end();
    });
  };
  if (any(health.raid_sets, {4}) || any(health.volume_sets, {3})) return "failed";
  if (any(health.raid_sets, {2, 3}) || any(health.volume_sets, {2, 5})) return "degraded";
  return "ok";
}

std::string SettingsCommunity() {
  constexpr int kCommunitySize = 128;
  char path[MAX_PATH] = {};
  char community[kCommunitySize] = {};
  if (!SettingsPath(path)) return "public";
  GetPrivateProfileStringA("SNMP", "Community", "public", community, sizeof community, path);
  community[kCommunitySize - 1] = '\0';
  return community;
}

std::string CommunityOf(const ParsedCommand& command) {
  return command.community ? *command.community : SettingsCommunity();
}

}  // namespace kavctl
