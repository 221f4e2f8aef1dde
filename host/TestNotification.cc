// SIGUSR1 through a self-pipe watched by Net-SNMP's loop, so the test trap is
// sent on the SNMP thread like any other. The trap is the controllers' "Test
// Event" (enterprise-specific 679, event type 5 code 39), with a message that
// names kavsnmpd and the host instead of a controller.
#include "host/TestNotification.h"

#include <fcntl.h>
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/library/fd_event_manager.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/AgentModule.h"
#include "host/HostLog.h"
#include "host/TrapRelay.h"

namespace kavhost {
namespace {

// The Test Event's number in the controllers' trap enterprise.
constexpr int32_t kTestEventTrap = 5 * 128 + 39;

int g_pipe[2] = {-1, -1};
bool g_watched = false;
std::string g_paths;

void OnSignal(int) {
  int saved = errno;
  char byte = 1;
  // A full pipe already holds a request; requests made meanwhile are one.
  if (write(g_pipe[1], &byte, 1) < 0) {
  }
  errno = saved;
}

void OnRequest(int fd, void*) {
  char buffer[64];
  while (read(fd, buffer, sizeof buffer) > 0) {
  }
  const std::string message = TestNotificationMessage();
  SendTrapToSinks(ControllerTrap(kTestEventTrap, message));
  LogNotice("test notification sent (trap %d \"%s\") to %s", kTestEventTrap, message.c_str(),
            g_paths.c_str());
}

}  // namespace

std::string TestNotificationMessage() {
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) != 0 || host[0] == '\0') strcpy(host, "this host");
  return std::string("Test Event: test notification from kavsnmpd on ") + host;
}

TestNotification::~TestNotification() {
  Unwatch();
  signal(SIGUSR1, SIG_IGN);
  for (int& fd : g_pipe) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

bool TestNotification::Install(std::string* error) {
  if (pipe2(g_pipe, O_NONBLOCK | O_CLOEXEC) != 0) {
    *error = std::string("cannot create the test notification pipe: ") + strerror(errno);
    return false;
  }
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGUSR1, &action, nullptr);
  return true;
}

void TestNotification::Watch(const std::vector<std::string>& paths) {
  g_paths.clear();
  for (const std::string& path : paths) {
    g_paths += (g_paths.empty() ? "" : ", ") +
               (path == "agentx" ? std::string("the master agent (AgentX)") : path);
  }
  if (g_paths.empty()) g_paths = "no receiver (no --trap-sink, --trap2-sink or --inform-sink)";
  if (!g_watched && g_pipe[0] >= 0 &&
      register_readfd(g_pipe[0], OnRequest, nullptr) == FD_REGISTERED_OK)
    g_watched = true;
}

void TestNotification::Unwatch() {
  if (g_watched) unregister_readfd(g_pipe[0]);
  g_watched = false;
}

}  // namespace kavhost
