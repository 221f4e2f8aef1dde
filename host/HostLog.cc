// Logging of kavsnmpd to stderr.
#include "host/HostLog.h"

#include <cstdarg>
#include <cstdio>

#include "platform/event_log.h"

namespace kavhost {
namespace {

bool g_verbose = false;

void Emit(const char* tag, const char* format, va_list args) {
  char line[2048];
  vsnprintf(line, sizeof line, format, args);
  fprintf(stderr, "kavsnmpd: %s%s\n", tag, line);
}

}  // namespace

void SetVerbose(bool verbose) { g_verbose = verbose; }
bool IsVerbose() { return g_verbose; }

void LogInfo(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Emit("", format, args);
  va_end(args);
}

void LogWarning(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Emit("warning: ", format, args);
  va_end(args);
}

void LogError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Emit("error: ", format, args);
  va_end(args);
}

void LogAgentReports() {
  KavSetEventLogSink([](const char* /*source*/, WORD type, const char* text) {
    if (type == EVENTLOG_ERROR_TYPE) {
      LogError("%s", text);
    } else if (type == EVENTLOG_WARNING_TYPE) {
      LogWarning("%s", text);
    } else {
      LogInfo("%s", text);
    }
  });
}

void LogDebug(const char* format, ...) {
  if (!g_verbose) return;
  va_list args;
  va_start(args, format);
  Emit("", format, args);
  va_end(args);
}

}  // namespace kavhost
