// SIGUSR1 through a self-pipe watched by Net-SNMP's loop, so the test trap is
// sent on the SNMP thread like any other. The trap is the controllers' "Test
// Event" (enterprise-specific 679, event type 5 code 39), with a message that
// names kavsnmpd and the host instead of a controller.
#include "host/TestNotification.h"

#include <unistd.h>

#include <cstring>

#include "host/AgentModule.h"
#include "host/HostLog.h"
#include "host/TrapRelay.h"

namespace kavhost {
namespace {

// The Test Event's number in the controllers' trap enterprise.
constexpr int32_t kTestEventTrap = 5 * 128 + 39;

}  // namespace

std::string TestNotificationMessage() {
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') strcpy(host, "this host");
  return std::string("Test Event: test notification from kavsnmpd on ") + host;
}

bool TestNotification::Install(std::string* error) {
  return pipe_.Install(SA_RESTART, "test notification pipe", error);
}

void TestNotification::Watch(const std::vector<std::string>& paths) {
  paths_.clear();
  for (const std::string& path : paths) {
    paths_ += (paths_.empty() ? "" : ", ") +
              (path == "agentx" ? std::string("the master agent (AgentX)") : path);
  }
  if (paths_.empty()) paths_ = "no receiver (no --trap-sink, --trap2-sink or --inform-sink)";
  // Requests made while one waits in the pipe are one.
  pipe_.Watch([this] { Send(); });
}

void TestNotification::Unwatch() { pipe_.Unwatch(); }

void TestNotification::Send() const {
  const std::string message = TestNotificationMessage();
  SendTrapToSinks(ControllerTrap(kTestEventTrap, message));
  LogNotice("test notification sent (trap %d \"%s\") to %s", kTestEventTrap, message.c_str(),
            paths_.c_str());
}

}  // namespace kavhost
