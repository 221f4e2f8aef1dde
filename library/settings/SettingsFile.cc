// The settings file's keys; see SettingsFile.h.
#include "library/settings/SettingsFile.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/profile.h"

namespace {

constexpr int kDefaultPort = 81;
constexpr int kDefaultLevel = 0;
constexpr const char* kDefaultCommunity = "public";

// Stands for a NoLevel the file does not set. A file that really holds this
// level reads as one without it: both send no trap.
constexpr INT kLevelNotSet = INT_MIN;

}  // namespace

KavSettings DefaultSettings() {
  KavSettings s;
  s.Port = kDefaultPort;
  s.NoLevel = kDefaultLevel;
  std::snprintf(s.Community, sizeof s.Community, "%s", kDefaultCommunity);
  return s;
}

SettingsFileRead ReadSettingsFile(const char* path, KavSettings* read) {
  std::memset(read->Community, 0, sizeof read->Community);
  KavProfileValue values[] = {
      {"HTTPPROXY", "Port", nullptr, 0, kDefaultPort, 0, FALSE},
      {"SNMP", "NoLevel", nullptr, 0, kLevelNotSet, 0, FALSE},
      {"SNMP", "Community", read->Community, sizeof read->Community, 0, 0, FALSE},
  };
  BOOL settled = FALSE;
  SettingsFileRead result;
  result.error = KavGetPrivateProfileValues(path, values, 3, &settled);
  read->Port = static_cast<int32_t>(values[0].number);
  read->NoLevel = static_cast<int32_t>(values[1].number);
  result.level_set = read->NoLevel != kLevelNotSet;
  if (!result.level_set) read->NoLevel = kDefaultLevel;
  if (!values[2].found) {
    std::snprintf(read->Community, sizeof read->Community, "%s", kDefaultCommunity);
  }
  read->Community[kCommunitySize - 1] = '\0';
  result.complete = settled || (result.level_set && values[2].found);
  return result;
}
