// What kavsnmpd tells an operator when it cannot start: the exit statuses,
// the reason a controller was not found, why an address cannot be listened
// on, and the lock that keeps a second kavsnmpd off the same controllers.
#pragma once

#include <sys/types.h>

#include <string>

namespace kavhost {

// Exit statuses, one per kind of start-up failure.
enum ExitStatus {
  kExitStopped = 0,        // stopped by a signal
  kExitFailure = 1,        // anything not below (the agent cannot be loaded, ...)
  kExitUsage = 2,          // bad command line
  kExitNoController = 3,   // the agent found no controller
  kExitAddress = 4,        // an address to listen on cannot be used
  kExitAlreadyRunning = 5  // another kavsnmpd serves the same controllers
};

// The folders the platform uses, as it maps them (environment or default).
std::string DeviceDir();
std::string IpcDir();

// A sentence on why no controller was found: the folder searched and what
// it holds, and the state of the lock folder when that is the cause.
std::string ExplainNoController();

// Why a Net-SNMP listening address cannot be opened, found by binding it
// ourselves ("address already in use", "permission denied ..."); empty when
// the address is not one we can try, or binding works now.
std::string ExplainListenFailure(const std::string& address);

// An exclusive lock on the device folder, in the lock folder, holding the
// PID of the kavsnmpd that serves it. Released when the process ends.
class InstanceLock {
 public:
  InstanceLock() = default;
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;
  ~InstanceLock();

  // False when another process holds it (*error names its PID), or when
  // the lock's name is taken by something kavsnmpd must not write to (a
  // link, not a regular file, another account's file: *error says which);
  // failure_status() tells the two apart. A lock folder that cannot hold the
  // file is no refusal (the agent then finds no controller, and that is
  // reported).
  bool Acquire(std::string* error);
  ExitStatus failure_status() const { return failure_; }
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  ExitStatus failure_ = kExitAlreadyRunning;
  std::string path_;
};

}  // namespace kavhost
