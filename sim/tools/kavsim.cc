// kavsim: serves the simulated controllers of a scenario as device endpoints
// scsiN in a directory (and, with --tcp-base, on loopback TCP ports) until
// SIGTERM or SIGINT, with the control channel that kavsimctl talks to.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "kav/version.h"
#include "sim/Simulator.h"
#include "sim/server/ControlChannel.h"
#include "sim/server/TcpSocket.h"

namespace {

// Written to stdout for --help and to stderr after each command-line error.
void Usage(FILE* to) {
  std::fprintf(to,
               "usage: kavsim --device-dir DIR --scenario FILE [--tcp-base PORT]\n"
               "       kavsim --help | --version\n"
               "Serves an endpoint DIR/scsiN for each controller of the scenario until SIGTERM.\n"
               "  --tcp-base PORT  also serve SCSI port N at 127.0.0.1:(PORT + N) over TCP,\n"
               "                   the same protocol as DIR/scsiN, for device clients that\n"
               "                   cannot reach a unix socket; open to every account on\n"
               "                   this machine. Every such port must be free and at most\n"
               "                   65535.\n"
               "Reads no environment variables: the device directory is the one given.\n");
}

// A TCP port number, 1 to kMaxTcpPort; false for anything else.
bool ParsePort(const std::string& text, int* port) {
  // Digits only, at most five, so atoi cannot overflow. "+80", "-1" and "" fail here, while "0"
  // and "70000" fail the range check below.
  if (text.empty() || text.size() > 5 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  *port = std::atoi(text.c_str());
  return *port >= 1 && *port <= kavsim::kMaxTcpPort;
}

// Flushed after each line so a reader on a pipe sees "ready" as soon as it is written.
void Log(const std::string& line) {
  std::printf("kavsim: %s\n", line.c_str());
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir, scenario;
  // Stays 0 unless --tcp-base is given, and ParsePort never yields 0, so 0 reliably means the
  // option was absent.
  int tcp_base = 0;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--help" || a == "-h") {
      Usage(stdout);
      return 0;
    }
    if (a == "--version") {
      std::printf("kavsim %s\n", KAV_VERSION);
      return 0;
    }
    // A repeated option overwrites the earlier value. With no following argument, control falls
    // through to the error below.
    if ((a == "--device-dir" || a == "--scenario") && i + 1 < argc) {
      (a == "--device-dir" ? dir : scenario) = argv[++i];
      continue;
    }
    if (a == "--tcp-base" && i + 1 < argc) {
      if (!ParsePort(argv[++i], &tcp_base)) {
        std::fprintf(stderr, "kavsim: bad --tcp-base \"%s\": a TCP port number, 1 to 65535\n",
                     argv[i]);
        Usage(stderr);
        return 2;
      }
      continue;
    }
    // A known option that ended the command line gets "missing value"; anything else is reported
    // as unknown.
    std::fprintf(stderr, "kavsim: %s\n",
                 (a == "--device-dir" || a == "--scenario" || a == "--tcp-base")
                     ? ("missing value after " + a).c_str()
                     : ("unknown argument \"" + a + "\"").c_str());
    Usage(stderr);
    return 2;
  }
  if (dir.empty() || scenario.empty()) {
    std::fprintf(stderr, "kavsim: both --device-dir and --scenario are needed\n");
    Usage(stderr);
    return 2;
  }

  std::string error;
  auto sim = kavsim::Simulator::LoadFile(scenario, &error);
  if (!sim) {
    std::fprintf(stderr, "kavsim: %s\n", error.c_str());
    return 1;
  }

  // Signals are taken by sigwait below, never by the serving threads.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGTERM);
  sigaddset(&stop, SIGINT);
  // Blocked before any server thread is started, so those threads inherit the mask and the signals
  // reach only sigwait.
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);
  // A write to a client that has hung up then fails with EPIPE instead of ending the process.
  signal(SIGPIPE, SIG_IGN);

  kavsim::DeviceServer devices(*sim, dir);
  devices.SetLog(Log);
  // Set before Start, which opens the TCP listeners.
  devices.SetTcpBase(tcp_base);
  if (!devices.Start(&error)) {
    std::fprintf(stderr, "kavsim: %s\n", error.c_str());
    return 1;
  }
  kavsim::ControlServer control(*sim, dir);
  control.SetLog(Log);
  if (!control.Start(&error)) {
    std::fprintf(stderr, "kavsim: %s\n", error.c_str());
    return 1;
  }
  Log("scenario " + scenario + (sim->Name().empty() ? "" : " (" + sim->Name() + ")") + ": " +
      std::to_string(sim->Ports().size()) + " controller(s)");
  for (int port : sim->Ports()) {
    std::string line;
    // The line is built inside the callback and logged only after the callback returns.
    sim->At(port)->WithState([&line, port](kavsim::FirmwareState& s) {
      line = "port " + std::to_string(port) + ": " + s.model + " " + s.firmware_version +
             ", kind " + std::to_string(s.kind) + (s.jbod ? ", JBOD" : ", RAID") + ", " +
             std::to_string(s.events.Slots()) + " event slots";
    });
    Log(line);
  }
  Log("control channel " + kavsim::ControlSocketPath(dir));
  Log("ready");

  int sig = 0;
  // Blocks until SIGTERM or SIGINT arrives; either one leads to the orderly stop below.
  sigwait(&stop, &sig);
  Log(std::string("stopping on ") + (sig == SIGTERM ? "SIGTERM" : "SIGINT"));
  // The control channel stops first, then the device endpoints.
  control.Stop();
  devices.Stop();
  return 0;
}
