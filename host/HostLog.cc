// Logging of kavsnmpd to stderr, for the journal or a terminal.
#include "host/HostLog.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "host/metrics/HostFigures.h"
#include "library/agent_api/AgentReports.h"
#include "library/log/LogLine.h"
#include "platform/event_log.h"

namespace kavhost {
namespace {

LogLevel g_level = LogLevel::kInfo;

void Emit(LogLevel level, const char* format, va_list args) {
  if (static_cast<int>(level) > static_cast<int>(g_level)) return;
  char text[2048];
  vsnprintf(text, sizeof text, format, args);
  const char* tag = level == LogLevel::kError     ? "error: "
                    : level == LogLevel::kWarning ? "warning: "
                                                  : "";
  kavlog::WriteLogLine("kavsnmpd", static_cast<int>(level), tag, text);
}

}  // namespace

void SetLogLevel(LogLevel level) { g_level = level; }
LogLevel GetLogLevel() { return g_level; }

bool ParseLogLevel(const std::string& name, LogLevel* level) {
  static const struct {
    const char* name;
    LogLevel level;
  } kLevels[] = {{"error", LogLevel::kError},
                 {"warning", LogLevel::kWarning},
                 {"notice", LogLevel::kNotice},
                 {"info", LogLevel::kInfo},
                 {"debug", LogLevel::kDebug}};
  for (const auto& row : kLevels) {
    if (name == row.name) {
      *level = row.level;
      return true;
    }
  }
  return false;
}

const char* LogLevelName(LogLevel level) {
  switch (level) {
    case LogLevel::kError:
      return "error";
    case LogLevel::kWarning:
      return "warning";
    case LogLevel::kNotice:
      return "notice";
    case LogLevel::kInfo:
      return "info";
    case LogLevel::kDebug:
      return "debug";
  }
  return "info";
}

void SetVerbose(bool verbose) {
  if (verbose) g_level = LogLevel::kDebug;
}
bool IsVerbose() { return g_level == LogLevel::kDebug; }

#define KAV_LOG_BODY(level)  \
  va_list args;              \
  va_start(args, format);    \
  Emit(level, format, args); \
  va_end(args)

void LogAt(LogLevel level, const char* format, ...) { KAV_LOG_BODY(level); }
void LogInfo(const char* format, ...) { KAV_LOG_BODY(LogLevel::kInfo); }
void LogNotice(const char* format, ...) { KAV_LOG_BODY(LogLevel::kNotice); }
void LogWarning(const char* format, ...) { KAV_LOG_BODY(LogLevel::kWarning); }
void LogError(const char* format, ...) { KAV_LOG_BODY(LogLevel::kError); }
void LogDebug(const char* format, ...) { KAV_LOG_BODY(LogLevel::kDebug); }

#undef KAV_LOG_BODY

bool LogRateLimit::Allow(unsigned* held) {
  auto now = std::chrono::steady_clock::now();
  if (any_ && now - last_ < interval_) {
    ++held_;
    return false;
  }
  *held = held_;
  held_ = 0;
  any_ = true;
  last_ = now;
  return true;
}

void LogAgentReports() {
  KavSetEventLogSink([](const KavEventLogRecord* report) {
    if (report->type == EVENTLOG_ERROR_TYPE) {
      LogError("%s", report->text);
    } else if (report->type == EVENTLOG_WARNING_TYPE) {
      LogWarning("%s", report->text);
    } else {
      LogInfo("%s", report->text);
    }
    DWORD dropped = 0;
    // Events a controller overwrote unread never become traps either.
    const bool counted =
        report->event_id == kAgentReportTrapsDropped || report->event_id == kAgentReportEventsLost;
    if (counted && report->data_size == sizeof dropped) {
      std::memcpy(&dropped, report->data, sizeof dropped);
      NoteTrapsDroppedByAgent(dropped);
    }
    AgentSettingsReport settings{};
    if (report->event_id == kAgentReportSettings && report->data_size == sizeof settings) {
      std::memcpy(&settings, report->data, sizeof settings);
      NoteAgentSettings(settings.level, settings.read_from_file != 0);
    }
  });
}

}  // namespace kavhost
