// Logging of kavhttpd to stderr, for the journal or a terminal.
#include "httpd/HttpdLog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

#include "library/log/LogLine.h"

namespace kavhttpd {
namespace {

std::atomic<bool> g_verbose{false};

void Emit(int level, const char* tag, const char* format, va_list args) {
  char text[2048];
  vsnprintf(text, sizeof text, format, args);
  kavlog::WriteLogLine("kavhttpd", level, tag, text);
}

}  // namespace

void SetVerbose(bool verbose) { g_verbose = verbose; }
bool IsVerbose() { return g_verbose; }

void LogInfo(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Emit(kavlog::kLevelInfo, "", format, args);
  va_end(args);
}

void LogError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Emit(kavlog::kLevelError, "error: ", format, args);
  va_end(args);
}

void LogDebug(const char* format, ...) {
  if (!g_verbose) return;
  va_list args;
  va_start(args, format);
  Emit(kavlog::kLevelDebug, "", format, args);
  va_end(args);
}

}  // namespace kavhttpd
