// The tray tool's copy of the agent's settings file KavSnmp.ini: where it is,
// what the dialog loads from it, the record Save compares against, and the
// writing of the two settings the tool changes.
#pragma once

#include <cstdint>
#include <string>

#include "library/settings/SettingsFile.h"  // kCommunitySize: 127 characters and a NUL
#include "platform/win_types.h"

struct TraySettings {
  int32_t port = 0;
  int32_t level = 0;                    // SNMP/NoLevel, 0..4
  char community[kCommunitySize] = {};  // SNMP/Community
  char path[MAX_PATH] = {};             // empty when the folder could not be found
};

// Fills `settings` from the settings file below the Program Files folder,
// through the reader the agent and kavctl use. A missing file or key gives its
// default; a port outside 1..65534 becomes 81 and a level outside 0..4
// becomes 0. When the folder cannot be determined, or the
// path would not fit, the path stays empty and only the defaults are used.
void ReadSettings(TraySettings& settings);

// Writes SNMP/NoLevel (one digit) and SNMP/Community from `settings` in one
// rewrite of the settings file: both land or neither does. A missing settings
// folder (KVADM, then SNMP, below the program files folder) is created first,
// with mode 0755 so the agent can read what is saved. The file keeps its
// owner, group and mode; a new one is created 0640. A symbolic link or
// anything else that is not a regular file at the file's name is not written.
// On failure returns false and sets *failure to a sentence naming the file and
// the reason.
bool WriteSettings(const TraySettings& settings, std::string* failure);
