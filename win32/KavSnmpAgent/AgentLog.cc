// Reports to the system event log; see AgentLog.h.
#include "win32/KavSnmpAgent/AgentLog.h"

#include <cstdarg>
#include <cstdio>

#include "library/agent_api/AgentReports.h"
#include "platform/windows.h"
#include "win32/KavSnmpAgent/AgentState.h"

namespace {
constexpr const char* kEventSource = "KavSnmpAgent";
}

namespace {

void Report(WORD type, DWORD event_id, const void* data, DWORD size, const char* format,
            va_list args) {
  char text[1024];
  int n = std::vsnprintf(text, sizeof text, format, args);
  if (n < 0) return;
  Agent().Debug.Trace("%s\r\n", text);
  // Reports are rare (a change of the settings, a loss): a source per report
  // keeps no handle open across the library's unload.
  HANDLE source = RegisterEventSourceA(nullptr, kEventSource);
  if (source == nullptr) return;
  LPCSTR strings[1] = {text};
  ReportEventA(source, type, 0, event_id, nullptr, 1, data != nullptr ? size : 0, strings,
               const_cast<void*>(data));
  DeregisterEventSource(source);
}

}  // namespace

void ReportToLog(WORD type, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Report(type, kAgentReportNote, nullptr, 0, format, args);
  va_end(args);
}

void ReportCountToLog(WORD type, DWORD event_id, DWORD count, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Report(type, event_id, &count, sizeof count, format, args);
  va_end(args);
}

void ReportDataToLog(WORD type, DWORD event_id, const void* data, DWORD size, const char* format,
                     ...) {
  va_list args;
  va_start(args, format);
  Report(type, event_id, data, size, format, args);
  va_end(args);
}
