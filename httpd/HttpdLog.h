// Logging of kavhttpd: one line per message on stderr, in the services' shared
// line format (library/log/LogLine.h): journald's "<N>" level under systemd,
// a local time stamp elsewhere; with a verbose level for the per-request
// trace.
#pragma once

namespace kavhttpd {

void SetVerbose(bool verbose);
bool IsVerbose();

// printf-style; a line feed is added.
void LogInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogDebug(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace kavhttpd
