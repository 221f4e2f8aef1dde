// Logging of kavsnmpd: one line per message on stderr, each with a level, in
// the services' shared line format (library/log/LogLine.h): journald's "<N>"
// under systemd, a local time stamp elsewhere.
#pragma once

#include <chrono>
#include <string>

#include "library/log/LogLine.h"

namespace kavhost {

// syslog's numbers, which journald reads from the "<N>" prefix.
enum class LogLevel {
  kError = kavlog::kLevelError,
  kWarning = kavlog::kLevelWarning,
  kNotice = kavlog::kLevelNotice,
  kInfo = kavlog::kLevelInfo,
  kDebug = kavlog::kLevelDebug
};

void SetLogLevel(LogLevel level);
LogLevel GetLogLevel();
// "error", "warning", "notice", "info", "debug"; false for anything else.
bool ParseLogLevel(const std::string& name, LogLevel* level);
const char* LogLevelName(LogLevel level);

// --verbose: the per-request trace (level debug).
void SetVerbose(bool verbose);
bool IsVerbose();

// printf-style; a line feed is added.
void LogAt(LogLevel level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void LogInfo(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogNotice(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogError(const char* format, ...) __attribute__((format(printf, 1, 2)));
void LogDebug(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Lets a repeated message through at most once per interval and counts what
// it held back, so a flood of refused requests costs a line a minute.
class LogRateLimit {
 public:
  explicit LogRateLimit(std::chrono::seconds interval) : interval_(interval) {}
  // True when a line may be written now; *held gets how many were held back
  // since the last one written.
  bool Allow(unsigned* held);

 private:
  std::chrono::seconds interval_;
  std::chrono::steady_clock::time_point last_{};
  bool any_ = false;
  unsigned held_ = 0;
};

// Puts what the agent reports to the system event log (the settings in force,
// lost traps and events) into this log, by the report's type, and the
// figures some reports carry into the metrics (see HostFigures.h).
void LogAgentReports();

}  // namespace kavhost
