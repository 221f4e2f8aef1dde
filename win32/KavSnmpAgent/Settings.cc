// Reading the shared settings file; see Settings.h.
#include "win32/KavSnmpAgent/Settings.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "library/agent_api/AgentReports.h"
#include "library/settings/SettingsPath.h"
#include "platform/windows.h"
#include "win32/KavSnmpAgent/AgentLog.h"
#include "win32/KavSnmpAgent/AgentState.h"

namespace {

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
bool FromFile(SettingsSource source) {
  switch (source) {
    case SettingsSource::kFile:
    case SettingsSource::kFileNoLevel:
    case SettingsSource::kKeptUnreadable:
      return true;
    case SettingsSource::kDefaults:
    case SettingsSource::kDefaultsUnreadable:
      return false;
  }
  return false;
}

}  // namespace

void AgentSettings::ReportIfChanged(SettingsSource source, DWORD error, const char* path,
                                    const KavSettings& s) {
  kav::MutexLock hold(&m_ReportLock);
  if (m_bReported && source == m_ReportedSource && error == m_ReportedError &&
      std::strcmp(m_ReportedPath, path) == 0 && s.NoLevel == m_nReportedLevel &&
      std::strcmp(m_ReportedCommunity, s.Community) == 0) {
    return;
  }
  m_bReported = true;
  m_ReportedSource = source;
  m_ReportedError = error;
  std::snprintf(m_ReportedPath, sizeof m_ReportedPath, "%s", path);
  m_nReportedLevel = s.NoLevel;
  std::snprintf(m_ReportedCommunity, sizeof m_ReportedCommunity, "%s", s.Community);
  const std::string file =
      path[0] != '\0' ? ShownPath(path) : "(program files folder not available)";
  const std::string masked = MaskedCommunity(s.Community);
  const AgentSettingsReport data = {s.NoLevel, FromFile(source) ? 1u : 0u};
  switch (source) {
    case SettingsSource::kFile:
      ReportDataToLog(EVENTLOG_INFORMATION_TYPE, kAgentReportSettings, &data, sizeof data,
                      "Settings read from %s: notification level %d (%s), community %s",
                      file.c_str(), s.NoLevel, LevelMeaning(s.NoLevel), masked.c_str());
      break;
    case SettingsSource::kFileNoLevel:
      ReportDataToLog(EVENTLOG_WARNING_TYPE, kAgentReportSettings, &data, sizeof data,
                      "Settings file %s sets no notification level ([SNMP] NoLevel): traps are "
                      "off, community %s",
                      file.c_str(), masked.c_str());
      break;
    case SettingsSource::kDefaults:
    case SettingsSource::kDefaultsUnreadable:
      ReportDataToLog(EVENTLOG_WARNING_TYPE, kAgentReportSettings, &data, sizeof data,
                      "Settings file %s could not be read (%s): using the defaults, "
                      "notification level %d (%s), community %s",
                      file.c_str(), path[0] != '\0' ? ReadError(error) : "no path", s.NoLevel,
                      LevelMeaning(s.NoLevel), masked.c_str());
      break;
    case SettingsSource::kKeptUnreadable:
      ReportDataToLog(EVENTLOG_WARNING_TYPE, kAgentReportSettings, &data, sizeof data,
                      "Settings file %s could not be read (%s): keeping the settings read "
                      "before, notification level %d (%s), community %s",
                      file.c_str(), ReadError(error), s.NoLevel, LevelMeaning(s.NoLevel),
                      masked.c_str());
      break;
  }
}

void AgentSettings::Read() {
  CDebug& debug = Agent().Debug;
  KavSettings read = DefaultSettings();
  char path[MAX_PATH] = {};
  SettingsFileRead file;
  if (SettingsPath(path)) {
    file = ReadSettingsFile(path, &read);
  } else {
    debug.Trace("Program files folder not available, using defaults.\r\n");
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
  SettingsSource source = SettingsSource::kFile;
  KavSettings in_force;
  {
    kav::MutexLock hold(&m_Lock);
    if (unfinished) {
      // What is in force stays, whatever it came from; nothing to report.
    } else if (error == ERROR_SUCCESS) {
      source = file.level_set ? SettingsSource::kFile : SettingsSource::kFileNoLevel;
      m_Settings = read;
      m_bReadOnce = true;
    } else if (missing) {
      source = SettingsSource::kDefaults;
      m_Settings = DefaultSettings();
      m_bReadOnce = false;  // what is in force now is no longer what a file said
    } else if (m_bReadOnce) {
      source = SettingsSource::kKeptUnreadable;
    } else {
      source = SettingsSource::kDefaultsUnreadable;
      m_Settings = DefaultSettings();
    }
    in_force = m_Settings;
  }
  if (unfinished) {
    debug.Trace(
        "Settings file %s changed a moment ago and lacks a setting: kept the settings "
        "in force.\r\n",
        ShownPath(path).c_str());
  } else {
    if (error != ERROR_SUCCESS && !missing) {
      debug.Trace("Settings file %s unreadable (error %u).\r\n", ShownPath(path).c_str(),
                  static_cast<unsigned>(error));
    }
    ReportIfChanged(source, error, path, in_force);
  }
  debug.Trace("Reading Configuration....\r\n");
  debug.Trace("1. Starting of Http Port = [%d].\r\n", in_force.Port);
  debug.Trace("2. SNMP Notification Level = [%d].\r\n", in_force.NoLevel);
  debug.Trace("3. SNMP Community String = [%s].\r\n", in_force.Community);
}

KavSettings AgentSettings::Current() {
  kav::MutexLock hold(&m_Lock);
  return m_Settings;
}
