// The administrators' test of the notification path: SIGUSR1 (for example
// `systemctl kill -s USR1 kavsnmpd`) makes kavsnmpd send one test trap the
// way the controllers' traps go, to every trap sink and inform receiver, or
// to the master agent in AgentX mode.
#pragma once

#include <signal.h>

#include <string>
#include <vector>

#include "host/SignalPipe.h"

namespace kavhost {

class TestNotification {
 public:
  TestNotification() = default;
  TestNotification(const TestNotification&) = delete;
  TestNotification& operator=(const TestNotification&) = delete;

  // Takes SIGUSR1 from now on (a request before Watch() waits for it);
  // without this, the signal's default would end kavsnmpd.
  bool Install(std::string* error);
  // Sends a test trap on each request from Net-SNMP's loop; `paths` names
  // where traps go, for the log line.
  void Watch(const std::vector<std::string>& paths);
  void Unwatch();

 private:
  void Send() const;

  // Afterwards a late SIGUSR1 is ignored rather than ending kavsnmpd.
  SignalPipe pipe_{{SIGUSR1}, SIG_IGN};
  std::string paths_;
};

// The trap's message: "Test Event: test notification from kavsnmpd on HOST".
std::string TestNotificationMessage();

}  // namespace kavhost
