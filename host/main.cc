// kavsnmpd: hosts the SNMP extension agent on Linux in place of the Windows
// SNMP service, serving it through Net-SNMP's agent library.

#include <signal.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "host/AgentModule.h"
#include "host/ControllerWorkers.h"
#include "host/EventKeeper.h"
#include "host/HostDiagnostics.h"
#include "host/HostLog.h"
#include "host/HostOptions.h"
#include "host/SnmpService.h"
#include "host/TrapRelay.h"
#include "host/StopSignal.h"
#include "host/TestNotification.h"
#include "host/metrics/MetricsEndpoint.h"
#include "library/settings/SettingsPath.h"
#include "kav/version.h"
#include "platform/display_path.h"

namespace {

// The settings file the agent reads, found by the agent's own rule and shown
// as the platform's file functions use it.
std::string SettingsFile() {
  char path[MAX_PATH] = {};
  if (!SettingsPath(path)) return "(program files folder not available)";
  char shown[MAX_PATH] = {};
  KavDisplayPathA(path, shown, sizeof shown);
  return shown;
}

// Rounds of the SNMP loop (a second each at most) that the events missed
// while stopped wait for the link to the master agent.
constexpr int kLinkWaitRounds = 3;

}  // namespace

int main(int argc, char** argv) {
  using namespace kavhost;
  HostOptions options;
  std::string error;
  if (!ParseHostOptions(argc, argv, &options, &error)) {
    fprintf(stderr, "kavsnmpd: %s\n", error.c_str());
    return kExitUsage;
  }
  if (options.help) {
    fputs(HostUsage().c_str(), stdout);
    return kExitStopped;
  }
  if (options.version) {
    fputs(HostVersion().c_str(), stdout);
    return kExitStopped;
  }
  if (options.agent_default && access(options.agent_path.c_str(), R_OK) != 0) {
    fprintf(stderr,
            "kavsnmpd: no agent library at %s, where kavsnmpd's installation puts it; "
            "give its path with --agent PATH\n",
            options.agent_path.c_str());
    return kExitUsage;
  }
  SetLogLevel(options.log_level);
  signal(SIGPIPE, SIG_IGN);

  StopSignal stop;
  TestNotification test_notification;
  if (!stop.Install(&error) || !test_notification.Install(&error)) {
    LogError("%s", error.c_str());
    return kExitFailure;
  }

  LogInfo("kavsnmpd %s starting: agent %s, controllers in %s, settings file %s, log level %s",
          KAV_VERSION, options.agent_path.c_str(), DeviceDir().c_str(), SettingsFile().c_str(),
          LogLevelName(GetLogLevel()));
  InstanceLock lock;
  if (!lock.Acquire(&error)) {
    LogError("%s", error.c_str());
    return lock.failure_status();
  }

  LogAgentReports();
  AgentModule agent;
  if (!agent.Load(options.agent_path, &error)) {
    LogError("%s", error.c_str());
    return kExitFailure;
  }
  if (!agent.Start(&error)) {
    LogError("%s", error.c_str());
    if (error.find("no controller") != std::string::npos) {
      LogError("%s", ExplainNoController().c_str());
      return kExitNoController;
    }
    return kExitFailure;
  }
  LogInfo("agent %s started", options.agent_path.c_str());

  ControllerWorkers workers(&agent, options.max_wait);
  if (!workers.Start(&error)) {
    LogError("%s", error.c_str());
    return kExitFailure;
  }
  SnmpService service;
  if (!service.Start(options, &agent, &workers, &error)) {
    LogError("%s", error.c_str());
    service.Stop();
    return service.failure_status();
  }
  MetricsEndpoint metrics;
  if (!options.metrics.empty() &&
      !metrics.Start(options, &workers, agent.AttachedControllers(), &error)) {
    LogError("%s", error.c_str());
    metrics.Stop();
    service.Stop();
    return kExitAddress;
  }
  // The events logged while kavsnmpd was stopped go out before any of the
  // agent's own traps, which wait in its queue until the relay starts.
  // As a subagent they go to the master agent, so the link is given a few
  // seconds to come up first.
  for (int round = 0; round < kLinkWaitRounds && !service.TrapsReachOut(); ++round)
    service.RunOnce();
  EventKeeper events;
  events.Start(&agent, options.replay, options.max_wait);
  bool traps = StartTrapRelay(&agent);
  stop.Watch();
  test_notification.Watch(TrapSinkLabels(options));
  // systemd (Type=notify) takes the service as started from here on.
  sd_notifyf(0, "READY=1\nSTATUS=%s\nMAINPID=%ld", service.StatusText().c_str(),
             static_cast<long>(getpid()));

  while (!stop.requested()) service.RunOnce();

  sd_notify(0, "STOPPING=1");
  LogInfo("stopping (%s)", stop.signal_name());
  metrics.Stop();
  // How far the agent handed its events out, then the traps it still holds:
  // an event handed out after that look may be sent again after a restart,
  // but none is lost.
  events.Finish();
  if (traps) {
    DrainTrapRelay();
    StopTrapRelay();
  }
  stop.Unwatch();
  test_notification.Unwatch();
  service.Stop();
  // A worker inside a stalled exchange finishes it first (its time-out bounds it).
  workers.Stop();
  agent.Unload();
  LogInfo("agent unloaded; exiting");
  return kExitStopped;
}
