// What the kernel counts for each thread of a process, read from /proc: its
// CPU time (schedstat, in nanoseconds there, a finer grain than the clock
// ticks of stat) and its voluntary context switches (the times it waited for
// something and was woken again: one per hand-over it waits for).
#pragma once

#include <sys/types.h>

#include <map>

namespace kavbench {

struct ThreadCount {
  double cpu_seconds = 0;
  double wakeups = 0;

  ThreadCount& operator+=(const ThreadCount& other) {
    cpu_seconds += other.cpu_seconds;
    wakeups += other.wakeups;
    return *this;
  }
};

// By thread id. A thread that ended between two readings drops out of their
// difference; one that started counts from zero.
using ThreadCounts = std::map<pid_t, ThreadCount>;

// Every thread of process `pid`.
ThreadCounts ReadProcess(pid_t pid);
// One thread of this process.
ThreadCount ReadOwnThread(pid_t tid);

ThreadCounts Difference(const ThreadCounts& after, const ThreadCounts& before);
ThreadCount Total(const ThreadCounts& counts);

}  // namespace kavbench
