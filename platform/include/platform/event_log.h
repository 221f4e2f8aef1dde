// The system event log, where services report what their operators must see.
//
// Differences from Windows:
// - there is no message file: a report's text is its insertion strings joined
//   with blanks; the category and user are accepted and not kept; the event id
//   and the binary data are handed to the sink with the text;
// - the server name must be NULL (the local machine);
// - reports go to the sink the hosting program installs with
//   KavSetEventLogSink (kavsnmpd puts them into its own log); without a sink
//   each report is written to stderr as one line "source: text".
#pragma once

#include "platform/win_types.h"

// On Windows: <windows.h> (advapi32), the system's event log with its own
// message files; KavSetEventLogSink does not exist there (the hosts that use it
// are not built for Windows).
#ifndef _WIN32

#define EVENTLOG_SUCCESS 0x0000
#define EVENTLOG_ERROR_TYPE 0x0001
#define EVENTLOG_WARNING_TYPE 0x0002
#define EVENTLOG_INFORMATION_TYPE 0x0004

typedef void* PSID;

KAV_BEGIN_C

// A handle for reports under the given source name; NULL with
// ERROR_INVALID_PARAMETER for a server name or a missing source.
HANDLE RegisterEventSourceA(LPCSTR server, LPCSTR source);
BOOL DeregisterEventSource(HANDLE event_log);

// Reports one event of the given type (EVENTLOG_*). FALSE with
// ERROR_INVALID_HANDLE for a handle that is not an event source.
BOOL ReportEventA(HANDLE event_log, WORD type, WORD category, DWORD event_id, PSID user,
                  WORD string_count, DWORD data_size, LPCSTR* strings, LPVOID data);

// Not in Windows: where reports go. The sink is called on the reporting
// thread, from any thread, with one report, valid during the call; it must
// not call ReportEventA itself. NULL restores the stderr default.
typedef struct KavEventLogRecord {
  const char* source;
  WORD type;
  DWORD event_id;
  const char* text;  // the insertion strings joined with blanks
  const void* data;  // the binary data as given, or NULL
  DWORD data_size;
} KavEventLogRecord;
typedef void (*KavEventLogSink)(const KavEventLogRecord* record);
void KavSetEventLogSink(KavEventLogSink sink);

KAV_END_C

#endif  // _WIN32
