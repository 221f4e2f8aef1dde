// The service host's log: one line per event on stderr, flushed at once so
// that a script reading the log sees each line as it happens.
#pragma once

namespace svchost {

void LogInfo(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));
void LogError(const char* format, ...) __attribute__((format(gnu_printf, 1, 2)));

}  // namespace svchost
