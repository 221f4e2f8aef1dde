// The keys of the settings file that the agent and kavctl read: [SNMP]
// NoLevel (the notification level), [SNMP] Community (what both ask the
// controllers' SNMP engines with) and [HTTPPROXY] Port, with the defaults for
// whatever the file does not set. One reader, so that the agent and kavctl
// always agree on the community a file gives.
#pragma once

#include <cstdint>

#include "platform/handles.h"
#include "platform/win_types.h"

inline constexpr int kCommunitySize = 128;  // including the terminating NUL

struct KavSettings {
  int32_t Port = 0;
  int32_t NoLevel = 0;
  char Community[kCommunitySize] = {};
};

// Port 81, level 0 (traps off) and community "public".
KavSettings DefaultSettings();

// What one read of the file told besides its values.
struct SettingsFileRead {
  // ERROR_SUCCESS when the file itself was read; otherwise the profile
  // functions' reason (ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ...).
  DWORD error = ERROR_PATH_NOT_FOUND;
  // The file sets [SNMP] NoLevel.
  bool level_set = false;
  // It sets both [SNMP] keys, or had been left alone long enough that a
  // writer stalled half-way through a rewrite in place would have finished.
  bool complete = false;
};

// Reads the three keys from one version of the file at `path` into *read,
// the default for each key the file does not set (every key, when it cannot
// be read). A community longer than kCommunitySize - 1 characters is cut.
SettingsFileRead ReadSettingsFile(const char* path, KavSettings* read);
