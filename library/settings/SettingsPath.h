// Where the settings file KavSnmp.ini lives: KVADM\SNMP below the program
// files folder. Shared by every program that reads or writes the file: the
// agent, the tray tool, kavctl, kavsnmpd and kavhttpd.
#pragma once

#include "platform/win_types.h"

// Fills path with the settings file's full path. False (and an empty path)
// when the program files folder cannot be obtained through the run-time shell
// lookup or the path would not fit: the path is never built from an unknown
// folder. The shell library is released again before returning.
bool SettingsPath(char (&path)[MAX_PATH]);
