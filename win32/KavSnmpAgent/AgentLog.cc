// Reports to the system event log; see AgentLog.h.
#include "win32/KavSnmpAgent/AgentLog.h"

#include <cstdarg>
#include <cstdio>

#include "platform/windows.h"
#include "win32/KavSnmpAgent/AgentState.h"

namespace {
constexpr const char* kEventSource = "KavSnmpAgent";
}

void ReportToLog(WORD type, const char* format, ...) {
  char text[1024];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  if (n < 0) return;
  g_Debug.Trace("%s\r\n", text);
  // Reports are rare (a change of the settings, a loss): a source per report
  // keeps no handle open across the library's unload.
  HANDLE source = RegisterEventSourceA(nullptr, kEventSource);
  if (source == nullptr) return;
  LPCSTR strings[1] = {text};
  ReportEventA(source, type, 0, 0, nullptr, 1, 0, strings, nullptr);
  DeregisterEventSource(source);
}
