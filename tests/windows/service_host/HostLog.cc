// The service host's log lines.
#include "HostLog.h"

#include <cstdarg>
#include <cstdio>

namespace svchost {
namespace {

// vsnprintf cuts a longer message to 1023 characters. The level is "" for information or "error:
// ".
void Write(const char* level, const char* format, va_list args) {
  char line[1024];
  std::vsnprintf(line, sizeof line, format, args);
  std::fprintf(stderr, "kav-snmp-service-host: %s%s\n", level, line);
  std::fflush(stderr);
}

}  // namespace

void LogInfo(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Write("", format, args);
  va_end(args);
}

void LogError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Write("error: ", format, args);
  va_end(args);
}

}  // namespace svchost
