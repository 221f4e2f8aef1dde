// The log line format of the services (kavsnmpd, kavhttpd): one line per
// message on stderr. Under systemd, whose journal stream stderr then is (named
// by JOURNAL_STREAM), a line starts with the syslog level as "<N>", which
// journald reads, and carries no time or program name (the journal adds
// both); elsewhere it starts with the local time to the millisecond and the
// program's name.
#pragma once

#include <ctime>
#include <string>

namespace kavlog {

// syslog's numbers.
inline constexpr int kLevelError = 3;
inline constexpr int kLevelWarning = 4;
inline constexpr int kLevelNotice = 5;
inline constexpr int kLevelInfo = 6;
inline constexpr int kLevelDebug = 7;

// Whether stderr is the journal's stream: JOURNAL_STREAM ("DEVICE:INODE")
// names the file descriptor 2 refers to. A service whose stderr was sent
// elsewhere keeps its time stamps. Looked at once.
bool StderrIsJournal();

// The whole line, line feed included. `tag` goes before the text ("error: ",
// "warning: " or ""); `now` is the wall-clock time shown outside the journal.
std::string FormatLogLine(const char* program, int level, const char* tag, const char* text,
                          bool journal, const timespec& now);

// Formats the line for stderr as it is now and writes it in one write, so
// that lines of two threads never mix.
void WriteLogLine(const char* program, int level, const char* tag, const char* text);

}  // namespace kavlog
