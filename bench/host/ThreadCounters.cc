// Reading the threads' CPU time and wake-ups from /proc.
#include "bench/host/ThreadCounters.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>

namespace kavbench {
namespace {

// `task` is /proc/PID/task/TID.
ThreadCount ReadTask(const std::string& task) {
  ThreadCount count;
  std::ifstream schedstat(task + "/schedstat");
  unsigned long long ns = 0;
  // The first field of schedstat is the time the thread has run, in nanoseconds, so 2500000000
  // becomes 2.5 seconds. If the file cannot be opened or read, for example because the thread has
  // ended, cpu_seconds stays 0.
  if (schedstat >> ns) count.cpu_seconds = static_cast<double>(ns) / 1e9;
  std::ifstream status(task + "/status");
  std::string line;
  static const std::string kVoluntary = "voluntary_ctxt_switches:";
  while (std::getline(status, line)) {
    if (line.compare(0, kVoluntary.size(), kVoluntary) == 0) {
      // strtod skips the whitespace after the colon. If no line matches, wakeups stays 0.
      count.wakeups = strtod(line.c_str() + kVoluntary.size(), nullptr);
      break;
    }
  }
  return count;
}

}  // namespace

ThreadCounts ReadProcess(pid_t pid) {
  ThreadCounts counts;
  std::error_code error;
  // With the error_code form, a process that has gone leaves the result empty instead of throwing.
  for (const auto& entry :
       std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
    // atol gives 0 for a name that is not a number, and the tid > 0 test drops such entries.
    const pid_t tid = static_cast<pid_t>(atol(entry.path().filename().c_str()));
    if (tid > 0) counts[tid] = ReadTask(entry.path());
  }
  return counts;
}

ThreadCount ReadOwnThread(pid_t tid) { return ReadTask("/proc/self/task/" + std::to_string(tid)); }

ThreadCounts Difference(const ThreadCounts& after, const ThreadCounts& before) {
  ThreadCounts difference;
  for (const auto& [tid, count] : after) {
    // A thread missing from `before` keeps its whole count. Otherwise the counts are subtracted:
    // 3.0 seconds after and 1.0 before gives 2.0.
    ThreadCount d = count;
    const auto earlier = before.find(tid);
    if (earlier != before.end()) {
      d.cpu_seconds -= earlier->second.cpu_seconds;
      d.wakeups -= earlier->second.wakeups;
    }
    difference[tid] = d;
  }
  return difference;
}

ThreadCount Total(const ThreadCounts& counts) {
  ThreadCount total;
  for (const auto& [tid, count] : counts) total += count;
  return total;
}

}  // namespace kavbench
