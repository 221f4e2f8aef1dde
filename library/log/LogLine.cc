// The services' log line format; see LogLine.h.
#include "library/log/LogLine.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace kavlog {
namespace {

bool LookAtJournalStream() {
  const char* stream = getenv("JOURNAL_STREAM");
  unsigned long long device = 0, inode = 0;
  struct stat st {};
  return stream != nullptr && sscanf(stream, "%llu:%llu", &device, &inode) == 2 &&
         fstat(STDERR_FILENO, &st) == 0 && st.st_dev == device && st.st_ino == inode;
}

}  // namespace

bool StderrIsJournal() {
  static const bool journal = LookAtJournalStream();
  return journal;
}

std::string FormatLogLine(const char* program, int level, const char* tag, const char* text,
                          bool journal, const timespec& now) {
  char head[64];
  if (journal) {
    snprintf(head, sizeof head, "<%d>", level);
  } else {
    tm local{};
    localtime_r(&now.tv_sec, &local);
    char stamp[32];
    strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    snprintf(head, sizeof head, "%s.%03ld %s: ", stamp, now.tv_nsec / 1000000, program);
  }
  std::string line = head;
  line += tag;
  line += text;
  line += '\n';
  return line;
}

void WriteLogLine(const char* program, int level, const char* tag, const char* text) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const std::string line = FormatLogLine(program, level, tag, text, StderrIsJournal(), now);
  fputs(line.c_str(), stderr);
}

}  // namespace kavlog
