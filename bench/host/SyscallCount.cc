// System calls counted with strace attached to running processes.
#include "bench/host/SyscallCount.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <thread>

#include "tests/integration/support/Processes.h"

namespace kavbench {
namespace {

constexpr char kStrace[] = "/usr/bin/strace";
constexpr char kSocketTag[] = "UNIX-STREAM:[";
// The device endpoints are the sockets scsiN of the device folder; the
// simulator's control channel beside them is not part of the link.

bool LinkSocket(const std::string& line, const std::string& devices,
                const std::vector<unsigned long>& device_inodes) {
  if (line.find('"' + devices + "/scsi") != std::string::npos) return true;
  // A connected socket shows as UNIX-STREAM:[OURS->THEIRS]; the link's are
  // those whose far end is a device endpoint's.
  for (size_t at = line.find(kSocketTag); at != std::string::npos;
       at = line.find(kSocketTag, at + 1)) {
    const char* text = line.c_str() + at + sizeof kSocketTag - 1;
    char* end = nullptr;
    strtoul(text, &end, 10);
    if (end[0] != '-' || end[1] != '>') continue;
    const unsigned long peer = strtoul(end + 2, nullptr, 10);
    if (std::find(device_inodes.begin(), device_inodes.end(), peer) != device_inodes.end())
      return true;
  }
  return false;
}

}  // namespace

std::map<pid_t, CallCount> ParseTrace(const std::string& text, pid_t default_tid,
                                      const std::string& devices,
                                      const std::vector<unsigned long>& device_inodes) {
  std::map<pid_t, CallCount> counts;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    size_t at = 0;
    pid_t tid = default_tid;
    if (default_tid == 0) {
      while (at < line.size() && isdigit(static_cast<unsigned char>(line[at]))) ++at;
      if (at == 0) continue;
      tid = static_cast<pid_t>(atol(line.c_str()));
      while (at < line.size() && line[at] == ' ') ++at;
    }
    // A call starts with its name and an opening parenthesis; the rest of
    // one that another thread's call interrupted (`<... NAME resumed>`),
    // signals (`---`) and exits (`+++`) are no new calls.
    size_t name_end = at;
    while (name_end < line.size() &&
           (islower(static_cast<unsigned char>(line[name_end])) ||
            isdigit(static_cast<unsigned char>(line[name_end])) || line[name_end] == '_'))
      ++name_end;
    if (name_end == at || name_end >= line.size() || line[name_end] != '(') continue;
    // The call a thread was in when strace attached is not one of the work's.
    if (line.compare(at, name_end - at, "restart_syscall") == 0) continue;
    CallCount& count = counts[tid];
    ++count.calls;
    if (LinkSocket(line, devices, device_inodes)) ++count.link;
  }
  return counts;
}

std::vector<unsigned long> DeviceInodes(const std::string& text, const std::string& devices) {
  std::vector<unsigned long> inodes;
  const std::string named = ",\"" + devices + "/scsi";
  for (size_t at = text.find(kSocketTag); at != std::string::npos;
       at = text.find(kSocketTag, at + 1)) {
    const char* start = text.c_str() + at + sizeof kSocketTag - 1;
    char* end = nullptr;
    const unsigned long inode = strtoul(start, &end, 10);
    if (end[0] != '-' || end[1] != '>') continue;
    char* peer_end = nullptr;
    strtoul(end + 2, &peer_end, 10);
    if (text.compare(peer_end - text.c_str(), named.size(), named) != 0) continue;
    if (std::find(inodes.begin(), inodes.end(), inode) == inodes.end()) inodes.push_back(inode);
  }
  return inodes;
}

bool CanCountSyscalls() { return access(kStrace, X_OK) == 0; }

std::map<std::string, SyscallCounts> CountSyscalls(const std::vector<TracedProcess>& processes,
                                                   const std::string& devices,
                                                   const std::string& scratch,
                                                   const std::function<void()>& work) {
  std::vector<std::unique_ptr<kavit::Daemon>> tracers;
  std::vector<std::string> outputs;
  std::vector<bool> attached;
  for (const TracedProcess& process : processes) {
    const std::string output = scratch + "/strace-" + process.name + ".out";
    std::vector<std::string> argv = {kStrace, "-yy", "-o",
                                     output,  "-p",  std::to_string(process.pid)};
    if (process.all_threads) argv.insert(argv.begin() + 1, "-f");
    auto tracer = std::make_unique<kavit::Daemon>();
    // strace says so on its standard error once it holds every thread.
    const bool ok = tracer->Start(argv, scratch + "/strace-" + process.name + ".log") &&
                    tracer->WaitForLog("attached", 10000);
    if (!ok)
      fprintf(stderr, "strace did not attach to %s: %s\n", process.name.c_str(),
              tracer->log().c_str());
    tracers.push_back(std::move(tracer));
    outputs.push_back(output);
    attached.push_back(ok);
  }
  // The threads strace stopped to attach are running again before the work.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  work();
  for (auto& tracer : tracers)
    if (tracer->running()) kill(tracer->pid(), SIGINT);
  for (auto& tracer : tracers) tracer->Stop(SIGINT, 10000);

  std::vector<std::string> texts;
  std::vector<unsigned long> inodes;
  for (const std::string& output : outputs) {
    texts.push_back(kavit::ReadFile(output));
    for (unsigned long inode : DeviceInodes(texts.back(), devices))
      if (std::find(inodes.begin(), inodes.end(), inode) == inodes.end()) inodes.push_back(inode);
  }
  std::map<std::string, SyscallCounts> counts;
  for (size_t i = 0; i < processes.size(); ++i) {
    SyscallCounts& c = counts[processes[i].name];
    c.traced = attached[i];
    if (!c.traced) continue;
    c.per_thread =
        ParseTrace(texts[i], processes[i].all_threads ? 0 : processes[i].pid, devices, inodes);
    for (const auto& [tid, count] : c.per_thread) c.total += count;
  }
  return counts;
}

}  // namespace kavbench
