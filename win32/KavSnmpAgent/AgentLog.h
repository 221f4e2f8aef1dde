// What the agent's operators must see goes to the system event log (the host
// shows it in its own log) and to the trace: the settings in force, traps the
// host did not collect in time, events the controllers overwrote unread.
#pragma once

#include "platform/printf_format.h"
#include "platform/win_types.h"

// printf-style; type is EVENTLOG_INFORMATION_TYPE, EVENTLOG_WARNING_TYPE or
// EVENTLOG_ERROR_TYPE. The text is also traced, with "\r\n" added.
void ReportToLog(WORD type, const char* format, ...) KAV_PRINTF(2, 3);
// The same under an event id of AgentReports.h, with a count as the report's
// binary data.
void ReportCountToLog(WORD type, DWORD event_id, DWORD count, const char* format, ...)
    KAV_PRINTF(4, 5);
// The same with any binary data (size bytes at data) that the event id
// defines.
void ReportDataToLog(WORD type, DWORD event_id, const void* data, DWORD size, const char* format,
                     ...) KAV_PRINTF(5, 6);
