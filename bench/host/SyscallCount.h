// Counting the system calls of running processes while some work runs, with
// strace attached to each (`strace -f -yy -p PID`; a single thread of the
// benchmark itself without -f). strace stops a process at every call, so
// what it watches runs several times slower: the counts come from a pass of
// their own, never from rounds that are timed.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kavbench {

struct TracedProcess {
  std::string name;
  pid_t pid = 0;
  // Every thread of the process (-f), or only the thread `pid` names.
  bool all_threads = true;
};

struct CallCount {
  long calls = 0;
  // Those on a device endpoint's socket, DEVICES/scsiN (either end of the
  // link).
  long link = 0;

  CallCount& operator+=(const CallCount& other) {
    calls += other.calls;
    link += other.link;
    return *this;
  }
};

struct SyscallCounts {
  bool traced = false;  // false when strace could not attach
  std::map<pid_t, CallCount> per_thread;
  CallCount total;
};

// Whether strace can be run at all.
bool CanCountSyscalls();

// Attaches strace to each process, runs `work`, detaches, and counts each
// process's calls made meanwhile, by thread, and those on the device link.
// `scratch` is a folder for strace's output.
std::map<std::string, SyscallCounts> CountSyscalls(const std::vector<TracedProcess>& processes,
                                                   const std::string& devices,
                                                   const std::string& scratch,
                                                   const std::function<void()>& work);

// The parsing, apart for its tests of the format: one strace output file's
// lines (with a thread id in front when `default_tid` is 0). Device sockets
// are those whose far end is one of `device_inodes` or whose line names
// `devices`.
std::map<pid_t, CallCount> ParseTrace(const std::string& text, pid_t default_tid,
                                      const std::string& devices,
                                      const std::vector<unsigned long>& device_inodes);
// The inodes of device endpoints' accepted sockets a trace shows, as
// `UNIX-STREAM:[INODE->PEER,"DEVICES/scsiN"]`.
std::vector<unsigned long> DeviceInodes(const std::string& text, const std::string& devices);

}  // namespace kavbench
