// Reading the sets' states; see Health.h.
#include "tools/kavctl/Health.h"

#include <algorithm>

#include "library/settings/SettingsFile.h"
#include "library/settings/SettingsPath.h"
#include "tools/kavctl/Commands.h"
#include "tools/kavctl/MibObjects.h"
#include "tools/kavctl/MibWalk.h"

namespace kavctl {
namespace {

constexpr uint32_t kTableEntry[] = {1, 1};  // GROUP.1.1.COLUMN.INDEX
constexpr uint32_t kRaidSetStateColumn = 3;
constexpr uint32_t kVolumeSetStateColumn = 7;

// One column of a table, row by row: a table without rows answers the first
// request with noSuchName, which is no failure.
int WalkColumn(Controller& c, const std::string& community, uint32_t group, uint32_t column,
               std::vector<int>* values) {
  std::vector<uint32_t> prefix(kRaidMibRoot, kRaidMibRoot + kRaidMibRootLength);
  prefix.push_back(group);
  prefix.insert(prefix.end(), std::begin(kTableEntry), std::end(kTableEntry));
  prefix.push_back(column);
  constexpr int kMostRows = 4096;  // a guard against an engine that never ends
  return WalkSubtree(c, community, prefix, kMostRows, false,
                     [&](const Walked& w) { values->push_back(w.number); });
}

}  // namespace

int ReadHealth(Controller& c, const std::string& community, Health* health) {
  // A JBOD subsystem has no raid sets or volume sets to be in any state.
  if (c.library->IsJbod()) return KAV_OK;
  const int status =
      WalkColumn(c, community, kGroupRaidSets, kRaidSetStateColumn, &health->raid_sets);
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
  KavSettings settings = DefaultSettings();
  char path[MAX_PATH] = {};
  if (SettingsPath(path)) ReadSettingsFile(path, &settings);
  return settings.Community;
}

std::string CommunityOf(const ParsedCommand& command) {
  return command.community ? *command.community : SettingsCommunity();
}

}  // namespace kavctl
