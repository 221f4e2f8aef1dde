// Reading the shared settings file; see Settings.h.
#include "win32/KavSnmpAgent/Settings.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/windows.h"
#include "win32/KavSnmpAgent/AgentLog.h"
#include "win32/KavSnmpAgent/AgentReports.h"
#include "win32/KavSnmpAgent/AgentState.h"
#include "win32/KavSnmpAgent/SettingsPath.h"

namespace {

constexpr int kDefaultPort = 81;
constexpr int kDefaultLevel = 0;
constexpr const char* kDefaultCommunity = "public";

KavSettings DefaultSettings() {
  KavSettings s;
  s.Port = kDefaultPort;
  s.NoLevel = kDefaultLevel;
  std::snprintf(s.Community, sizeof s.Community, "%s", kDefaultCommunity);
  return s;
}

// Where the settings in force came from.
enum class Source {
  kFile,          // read from the file
  kFileNoLevel,   // read from the file, which sets no level: traps are off
  kDefaults,      // no file (or no folder to find it in): the defaults
  kKeptUnreadable,  // the file could not be read: the last settings read stay
  kDefaultsUnreadable,  // the file could not be read and none was read before
};

std::mutex g_SettingsLock;
KavSettings g_Settings = DefaultSettings();
bool g_bReadOnce = false;  // the settings in force were read from the file

// What was last reported to the event log, so that only changes are. Plain
// arrays: the event thread may read them until the unload has stopped it,
// after this file's objects would have been destroyed.
std::mutex g_ReportLock;
bool g_bReported = false;
Source g_ReportedSource = Source::kDefaults;
DWORD g_ReportedError = ERROR_SUCCESS;
char g_ReportedPath[MAX_PATH] = {};
int32_t g_nReportedLevel = 0;
char g_ReportedCommunity[kCommunitySize] = {};

const char* ReadError(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
      return "not found";
    case ERROR_ACCESS_DENIED:
      return "access denied";
    case ERROR_BAD_FILE_TYPE:
      return "not a regular file";
    case ERROR_FILE_TOO_LARGE:
      return "too large";
    case ERROR_SHARING_VIOLATION:
      return "still being rewritten";
    default:
      return "read error";
  }
}

const char* LevelMeaning(int32_t level) {
  if (level <= 0) return "traps are off";
  switch (level) {
    case 1:
      return "serious events are sent";
    case 2:
      return "serious and error events are sent";
    case 3:
      return "serious, error and warning events are sent";
    default:
      return "all events are sent";
  }
}

// The community as the log shows it: its first character, the rest hidden.
std::string MaskedCommunity(const char* community) {
  size_t length = std::strlen(community);
  if (length == 0) return "(empty)";
  if (length < 4) return "***";
  return std::string(1, community[0]) + "***";
}

// The settings file's path as messages show it: as the platform's file
// functions use it (on this platform with '/' where the path is built with
// backslashes).
std::string ShownPath(const char* path) {
  char shown[MAX_PATH] = {};
  KavDisplayPathA(path, shown, sizeof shown);
  return shown;
}

// Whether the settings in force came from the file (read now, or read before
// a read that failed), as the report's binary data tells the host.
bool FromFile(Source source) {
  switch (source) {
    case Source::kFile:
    case Source::kFileNoLevel:
    case Source::kKeptUnreadable:
      return true;
    case Source::kDefaults:
    case Source::kDefaultsUnreadable:
      return false;
  }
  return false;
}

// Reports the settings in force when they or their source changed (and at the
// first read), so the host's log always says what the agent works with and its
// metrics show the level and where it came from.
void ReportIfChanged(Source source, DWORD error, const char* path, const KavSettings& s) {
  std::lock_guard<std::mutex> hold(g_ReportLock);
  if (g_bReported && source == g_ReportedSource && error == g_ReportedError &&
      std::strcmp(g_ReportedPath, path) == 0 && s.NoLevel == g_nReportedLevel &&
      std::strcmp(g_ReportedCommunity, s.Community) == 0) {
    return;
  }
  g_bReported = true;
  g_ReportedSource = source;
  g_ReportedError = error;
  std::snprintf(g_ReportedPath, sizeof g_ReportedPath, "%s", path);
  g_nReportedLevel = s.NoLevel;
  std::snprintf(g_ReportedCommunity, sizeof g_ReportedCommunity, "%s", s.Community);
  const std::string file =
      path[0] != '\0' ? ShownPath(path) : "(program files folder not available)";
  const std::string masked = MaskedCommunity(s.Community);
  const AgentSettingsReport data = {s.NoLevel, FromFile(source) ? 1u : 0u};
  switch (source) {
    case Source::kFile:
      ReportDataToLog(EVENTLOG_INFORMATION_TYPE, kAgentReportSettings, &data, sizeof data,
                      "Settings read from %s: notification level %d (%s), community %s",
                      file.c_str(), s.NoLevel, LevelMeaning(s.NoLevel), masked.c_str());
      break;
    case Source::kFileNoLevel:
      ReportDataToLog(EVENTLOG_WARNING_TYPE, kAgentReportSettings, &data, sizeof data,
                      "Settings file %s sets no notification level ([SNMP] NoLevel): traps are "
                      "off, community %s",
                      file.c_str(), masked.c_str());
      break;
    case Source::kDefaults:
    case Source::kDefaultsUnreadable:
      ReportDataToLog(EVENTLOG_WARNING_TYPE, kAgentReportSettings, &data, sizeof data,
                      "Settings file %s could not be read (%s): using the defaults, "
                      "notification level %d (%s), community %s",
                      file.c_str(), path[0] != '\0' ? ReadError(error) : "no path", s.NoLevel,
                      LevelMeaning(s.NoLevel), masked.c_str());
      break;
    case Source::kKeptUnreadable:
      ReportDataToLog(EVENTLOG_WARNING_TYPE, kAgentReportSettings, &data, sizeof data,
                      "Settings file %s could not be read (%s): keeping the settings read "
                      "before, notification level %d (%s), community %s",
                      file.c_str(), ReadError(error), s.NoLevel, LevelMeaning(s.NoLevel),
                      masked.c_str());
      break;
  }
}

// Stands for a NoLevel the file does not set. A file that really holds this
// level gets the same treatment: both send no trap.
constexpr INT kLevelNotSet = INT_MIN;

// What one read of the file gave.
struct FileRead {
  DWORD error = ERROR_PATH_NOT_FOUND;  // ERROR_SUCCESS when the file itself was read
  bool level_set = false;
  // It sets both keys the agent works with, or had been left alone long
  // enough that a writer stalled half-way through it would have finished.
  bool complete = false;
};

// Reads the three keys from one version of the file.
FileRead ReadSettingsFile(const char* path, KavSettings* read) {
  std::memset(read->Community, 0, sizeof read->Community);
  KavProfileValue values[] = {
      {"HTTPPROXY", "Port", nullptr, 0, kDefaultPort, 0, FALSE},
      {"SNMP", "NoLevel", nullptr, 0, kLevelNotSet, 0, FALSE},
      {"SNMP", "Community", read->Community, sizeof read->Community, 0, 0, FALSE},
  };
  BOOL settled = FALSE;
  FileRead result;
  result.error = KavGetPrivateProfileValues(path, values, 3, &settled);
  read->Port = static_cast<int32_t>(values[0].number);
  read->NoLevel = static_cast<int32_t>(values[1].number);
  result.level_set = read->NoLevel != kLevelNotSet;
  if (!result.level_set) read->NoLevel = kDefaultLevel;
  if (!values[2].found) std::snprintf(read->Community, sizeof read->Community, "%s", kDefaultCommunity);
  read->Community[kCommunitySize - 1] = '\0';
  result.complete = settled || (result.level_set && values[2].found);
  return result;
}

}  // namespace

void ReadSettings() {
  KavSettings read = DefaultSettings();
  char path[MAX_PATH] = {};
  FileRead file;
  if (SettingsPath(path)) {
    file = ReadSettingsFile(path, &read);
  } else {
    g_Debug.Trace("Program files folder not available, using defaults.\r\n");
  }
  const DWORD error = file.error;
  // A missing file means the defaults, as documented for the operators. A
  // file that is there but cannot be read (a FIFO, a device, one too large,
  // one caught in a rewrite) must not switch traps off or change the
  // community: the last settings read stay in force. So must a file that
  // lacks a key it is expected to set and changed a moment ago: that is
  // another program's rewrite in place stalled half-way (traps would go off,
  // queries would send the default community), until it has been left alone
  // long enough to be taken as it is.
  const bool missing = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
  const bool unfinished = error == ERROR_SUCCESS && !file.complete;
  Source source = Source::kFile;
  KavSettings in_force;
  {
    std::lock_guard<std::mutex> hold(g_SettingsLock);
    if (unfinished) {
      // What is in force stays, whatever it came from; nothing to report.
    } else if (error == ERROR_SUCCESS) {
      source = file.level_set ? Source::kFile : Source::kFileNoLevel;
      g_Settings = read;
      g_bReadOnce = true;
    } else if (missing) {
      source = Source::kDefaults;
      g_Settings = DefaultSettings();
      g_bReadOnce = false;  // what is in force now is no longer what a file said
    } else if (g_bReadOnce) {
      source = Source::kKeptUnreadable;
    } else {
      source = Source::kDefaultsUnreadable;
      g_Settings = DefaultSettings();
    }
    in_force = g_Settings;
  }
  if (unfinished) {
    g_Debug.Trace("Settings file %s changed a moment ago and lacks a setting: kept the settings "
                  "in force.\r\n",
                  ShownPath(path).c_str());
  } else {
    if (error != ERROR_SUCCESS && !missing) {
      g_Debug.Trace("Settings file %s unreadable (error %u).\r\n", ShownPath(path).c_str(),
                    static_cast<unsigned>(error));
    }
    ReportIfChanged(source, error, path, in_force);
  }
  g_Debug.Trace("Reading Configuration....\r\n");
  g_Debug.Trace("1. Starting of Http Port = [%d].\r\n", in_force.Port);
  g_Debug.Trace("2. SNMP Notification Level = [%d].\r\n", in_force.NoLevel);
  g_Debug.Trace("3. SNMP Community String = [%s].\r\n", in_force.Community);
}

KavSettings CurrentSettings() {
  std::lock_guard<std::mutex> hold(g_SettingsLock);
  return g_Settings;
}
