// The agent's settings, read from KavSnmp.ini below the program files folder.
// The file is re-read at every query and for every composed event, on several
// threads; each read fills a private record and publishes it whole, so a
// reader always sees one complete read. A file caught half-way through another
// program's rewrite in place never replaces the settings in force.
#pragma once

#include <cstdint>

#include "library/settings/SettingsFile.h"
#include "platform/handles.h"
#include "platform/thread_annotations.h"
#include "platform/win_types.h"

// Where the settings in force came from.
enum class SettingsSource {
  kFile,                // read from the file
  kFileNoLevel,         // read from the file, which sets no level: traps are off
  kDefaults,            // no file (or no folder to find it in): the defaults
  kKeptUnreadable,      // the file could not be read: the last settings read stay
  kDefaultsUnreadable,  // the file could not be read and none was read before
};

class AgentSettings {
 public:
  AgentSettings() = default;
  AgentSettings(const AgentSettings&) = delete;
  AgentSettings& operator=(const AgentSettings&) = delete;

  // Reads the file (defaults for whatever is missing) into a private record,
  // publishes that record whole and traces it. A file that changed less than
  // a second ago and sets no [SNMP] NoLevel or no Community is taken for a
  // rewrite in place still under way: the record in force stays until the
  // file is complete or has been left alone for a second.
  void Read() EXCLUDES(m_Lock, m_ReportLock);

  // A copy of the record the latest Read published (defaults before the
  // first read).
  KavSettings Current() EXCLUDES(m_Lock);

 private:
  // Reports the settings in force when they or their source changed (and at
  // the first read), so the host's log always says what the agent works with
  // and its metrics show the level and where it came from.
  void ReportIfChanged(SettingsSource source, DWORD error, const char* path, const KavSettings& s)
      EXCLUDES(m_ReportLock);

  kav::Mutex m_Lock;
  KavSettings m_Settings GUARDED_BY(m_Lock) = DefaultSettings();
  bool m_bReadOnce GUARDED_BY(m_Lock) = false;  // the settings in force were read from the file

  // What was last reported to the event log, so that only changes are.
  kav::Mutex m_ReportLock;
  bool m_bReported GUARDED_BY(m_ReportLock) = false;
  SettingsSource m_ReportedSource GUARDED_BY(m_ReportLock) = SettingsSource::kDefaults;
  DWORD m_ReportedError GUARDED_BY(m_ReportLock) = ERROR_SUCCESS;
  char m_ReportedPath[MAX_PATH] GUARDED_BY(m_ReportLock) = {};
  int32_t m_nReportedLevel GUARDED_BY(m_ReportLock) = 0;
  char m_ReportedCommunity[kCommunitySize] GUARDED_BY(m_ReportLock) = {};
};
