// Benchmark of kavsnmpd with the real agent and kavsim:
//  - the same number of objects walked with GETNEXT through kavsnmpd (agent,
//    library, simulated controllers) and from a private snmpd's own system
//    group, by the same client in the same run, and the ratio;
//  - the walk through snmpd with kavsnmpd as its AgentX subagent against
//    snmpd's own objects;
//  - in both modes, the CPU time per relayed object of kavsnmpd and of the
//    whole system against snmpd's for its own objects, with each process's
//    and thread group's CPU time, wake-ups and system calls per object, and
//    the device link's share (bench/host/RelayCost.h);
//  - GET latency with 16 clients at once over four controllers;
//  - the time from an event injected with kavsimctl to its trap at snmptrapd
//    (median of 40, spread evenly over the agent's one-second poll);
//  - kavsnmpd's work while idle with four controllers (how often its threads
//    run per second), its CPU use and its resident memory;
//  - the time from SIGTERM to kavsnmpd's exit with two healthy controllers
//    and the metrics listener on, the signal spread over the agent's
//    one-second event poll.
// Prints `name: value unit` lines.
//
// The walks run on one CPU (the bench and, by inheritance, every process it
// starts for them): each object of a walk wakes the client, the host, the agent's
// controller and back, and on a shared machine where those wake-ups land
// decides more of a walk's time than the work itself. On one CPU both sides
// of a comparison pay the same hand-overs, so their ratio holds still.
// KAV_BENCH_PIN=0 leaves the scheduler free.
//
// bench_kavsnmpd [--programs DIR] [walks] [agentx] [gets] [trap] [idle] [stop]
// runs only the parts named (`relay` names walks, agentx and gets), with the
// programs of build folder DIR (bench/host/Programs.h).
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bench/Interleaved.h"
#include "bench/OneCpu.h"
#include "bench/host/ClientSession.h"
#include "bench/host/ConcurrentGets.h"
#include "bench/host/Fail.h"
#include "bench/host/Programs.h"
#include "bench/host/RelayCost.h"
#include "bench/host/Walker.h"
#include "tests/integration/support/Processes.h"
#include "tests/integration/support/SnmpTools.h"

namespace {

using kavbench::Fail;
using kavbench::LibraryPath;
using kavbench::ProgramPath;
using kavbench::Walker;
using kavit::Daemon;
using kavit::TempDir;
using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

int WalkOrFail(int port, const std::vector<oid>& subtree, double* seconds) {
  const int objects = WalkSubtree(port, subtree, seconds);
  if (objects < 0) Fail("cannot open a client session");
  return objects;
}

// The fake agent of the integration tests is built with the tests only; a
// build folder without it borrows this build's (the agent's entry points
// are the same in every build).
std::string FakeAgent() {
  const std::string theirs = LibraryPath("libkav_fake_agent.so");
  return access(theirs.c_str(), R_OK) == 0 ? theirs : kavit::LibDir() + "/libkav_fake_agent.so";
}

struct Host {
  TempDir dir;
  Daemon kavsim;
  Daemon kavsnmpd;
  std::string devices;
  int port = 0;

  // kavsnmpd with the fake agent of the integration tests: the host's own
  // share of a walk, without the agent, the library and the simulator.
  void StartFake() {
    port = kavit::FreeUdpPort();
    if (!kavsnmpd.Start({ProgramPath("kavsnmpd"), "--agent", FakeAgent(), "--listen",
                         "udp:127.0.0.1:" + std::to_string(port)},
                        dir.File("kavsnmpd.log")) ||
        !kavsnmpd.WaitForLog("kavsnmpd: serving", 20000))
      Fail("kavsnmpd with the fake agent did not come up: " + kavsnmpd.log());
  }

  // With agentx_socket, kavsnmpd serves as an AgentX subagent of that snmpd.
  void Start(const std::string& scenario, int trap_port, const std::string& agentx_socket = "",
             const std::vector<std::string>& extra = {}) {
    if (!kavit::MakeHostFolders(dir.path(), "[SNMP]\nNoLevel=4\nCommunity=public\n", &folders))
      Fail("cannot make the controllers' folders in " + dir.path());
    devices = folders.devices;
    if (!kavsim.Start({ProgramPath("kavsim"), "--device-dir", devices, "--scenario",
                       kavit::SourceDir() + "/sim/scenarios/" + scenario},
                      dir.File("kavsim.log")))
      Fail("cannot start kavsim");
    if (!kavsim.WaitForLog("kavsim: ready", 10000)) Fail("kavsim did not come up: " + kavsim.log());
    StartKavsnmpd(trap_port, agentx_socket, extra);
  }

  // kavsnmpd alone, on the controllers kavsim already serves.
  void StartKavsnmpd(int trap_port, const std::string& agentx_socket = "",
                     const std::vector<std::string>& extra = {},
                     const std::string& log = "kavsnmpd.log") {
    port = kavit::FreeUdpPort();
    std::vector<std::string> argv = {ProgramPath("kavsnmpd"), "--agent",
                                     LibraryPath("libKavSnmpAgent.so")};
    if (agentx_socket.empty()) {
      argv.insert(argv.end(), {"--listen", "udp:127.0.0.1:" + std::to_string(port)});
    } else {
      argv.insert(argv.end(), {"--agentx", agentx_socket});
    }
    if (trap_port > 0) {
      argv.push_back("--trap-sink");
      argv.push_back("127.0.0.1:" + std::to_string(trap_port));
    }
    argv.insert(argv.end(), extra.begin(), extra.end());
    if (!kavsnmpd.Start(argv, dir.File(log), folders.Environment()) ||
        !kavsnmpd.WaitForLog(agentx_socket.empty() ? "kavsnmpd: serving" : "as an AgentX subagent",
                             20000))
      Fail("kavsnmpd did not come up: " + kavsnmpd.log());
  }

  kavit::HostFolders folders;
};

// What /proc/PID/task/*/schedstat holds for every thread of the process,
// summed: the CPU time (in nanoseconds there, a finer grain than the clock
// ticks of /proc/PID/stat) and the number of times a thread was put on a CPU.
struct SchedStat {
  double cpu_seconds = 0;
  unsigned long long runs = 0;
};

SchedStat ProcessSchedStat(pid_t pid) {
  std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  SchedStat total;
  for (const auto& entry : std::filesystem::directory_iterator(tasks)) {
    std::ifstream in(entry.path() / "schedstat");
    unsigned long long ns = 0, waited = 0, runs = 0;
    if (in >> ns >> waited >> runs) {
      total.cpu_seconds += static_cast<double>(ns) / 1e9;
      total.runs += runs;
    }
  }
  return total;
}

double CpuSeconds(pid_t pid) { return ProcessSchedStat(pid).cpu_seconds; }

// The yardstick on snmpd's side: its system group (37 objects), walked again
// and again. Static objects that snmpd answers from memory. Its whole MIB-2
// would not do: most of it is the host resources tables, which snmpd reloads
// from /proc when their caches expire, so their cost per object depends on how
// fast the walk went, and the ratios moved with the machine's speed.
const std::vector<oid> kSnmpdOwn = {1, 3, 6, 1, 2, 1, 1};

constexpr int kRounds = 101;
// Whole walks per side in one round of a CPU comparison: a single walk costs
// about as much CPU as one of the agent's event polls, which would then decide
// the round it falls into.
constexpr int kWalksPerCpuRound = 5;
// Rounds that only run, before the counted ones: the processes' CPU cost per
// object keeps falling for the first few seconds after they start (caches,
// the scheduler's view of them), on both sides but not alike.
constexpr int kWarmupRounds = 10;

// Rounds of `objects` requests to each walker, taking turns request by
// request (who goes first changes every request): both meet the machine in
// the same state. Per round, b's time over a's; the rates of each side too.
kavbench::Spread TakeTurns(Walker& a, Walker& b, int objects, std::vector<double>* a_rates,
                           std::vector<double>* b_rates) {
  for (int i = 0; i < objects * kWarmupRounds; ++i) {  // warm-up
    a.Step();
    b.Step();
  }
  std::vector<double> ratios;
  for (int round = 0; round < kRounds; ++round) {
    double ta = 0, tb = 0;
    for (int i = 0; i < objects; ++i) {
      if (i % 2 == 0) {
        ta += a.Step();
        tb += b.Step();
      } else {
        tb += b.Step();
        ta += a.Step();
      }
    }
    ratios.push_back(tb / ta);
    a_rates->push_back(objects / ta);
    b_rates->push_back(objects / tb);
  }
  return kavbench::SpreadOf(ratios);
}

// How many whole walks of each side run with strace attached.
constexpr int kWalksCountingSyscalls = 2;

const kavbench::RoundPlan kCpuRounds = {kRounds, kWarmupRounds, kWalksPerCpuRound};

void BenchWalks() {
  kavbench::OneCpu pinned;
  printf("walks_pinned_to_cpu: %d\n", pinned.cpu());
  Host host;
  host.Start("two-controllers.json", 0);
  TempDir dir;
  kavit::MasterAgent snmpd;
  // snmpd as a plain master: its AgentX socket stays unused.
  if (!snmpd.Start(dir.path(), kavit::FreeUdpPort(), kavit::FreeUdpPort()))
    Fail("cannot start snmpd: " + kavit::ReadFile(dir.File("snmpd.log")));
  const std::vector<oid> view = {1, 3, 6, 1, 4, 1, 47319};
  double seconds = 0;
  const int objects = WalkOrFail(host.port, view, &seconds);
  if (objects < 10) Fail("the walk through kavsnmpd gave only " + std::to_string(objects));
  Host fake;
  fake.StartFake();
  printf("walk_objects: %d objects\n", objects);

  // The same number of objects from both, request by request: the time
  // through kavsnmpd over snmpd's time for its own.
  std::vector<double> theirs, ours;
  Walker snmpd_walker(snmpd.port(), kSnmpdOwn);
  Walker host_walker(host.port, view);
  const kavbench::Spread ratio = TakeTurns(snmpd_walker, host_walker, objects, &theirs, &ours);
  printf("walk_kavsnmpd: %.0f objects/s\n", kavbench::SpreadOf(ours).median);
  printf("walk_snmpd_own: %.0f objects/s\n", kavbench::SpreadOf(theirs).median);
  kavbench::Print("walk_kavsnmpd_over_snmpd", ratio, "x", "%.2f");
  const kavbench::RelaySystem system = {
      "master", snmpd.daemon().pid(), false, host.kavsnmpd.pid(), host.kavsim.pid(), host.devices};
  const kavbench::RelayWalks walks = {host.port, view, snmpd.port(), kSnmpdOwn, objects};
  const kavbench::RelayThreads threads =
      kavbench::CompareRelayCpu(system, "cpu_per_object_master_kavsnmpd", walks, kCpuRounds);
  kavbench::CountRelaySyscalls(system, threads, walks, kWalksCountingSyscalls, dir.path());

  // The host's own share: the fake agent serves 10 objects, walked again and
  // again until as many are done.
  std::vector<double> snmpd_rates, fake_rates;
  Walker fake_walker(fake.port, view);
  const kavbench::Spread fake_ratio =
      TakeTurns(snmpd_walker, fake_walker, objects, &snmpd_rates, &fake_rates);
  printf("walk_kavsnmpd_fake_agent: %.0f objects/s\n", kavbench::SpreadOf(fake_rates).median);
  kavbench::Print("walk_kavsnmpd_fake_agent_over_snmpd", fake_ratio, "x", "%.2f");
  const kavbench::RelayWalks fake_walks = {fake.port, view, snmpd.port(), kSnmpdOwn, objects};
  kavbench::CompareHostCpu(fake.kavsnmpd.pid(), snmpd.daemon().pid(), fake_walks, kCpuRounds,
                           "cpu_per_object_fake_agent");
}

// The path an SNMPv3 user takes: snmpd in front, kavsnmpd behind it as an
// AgentX subagent. The same snmpd's own objects are the yardstick, and the CPU
// time per object of each process is taken from the rounds themselves.
void BenchAgentx() {
  kavbench::OneCpu pinned;
  TempDir dir;
  kavit::MasterAgent snmpd;
  if (!snmpd.Start(dir.path(), kavit::FreeUdpPort(), kavit::FreeUdpPort()))
    Fail("cannot start snmpd: " + kavit::ReadFile(dir.File("snmpd.log")));
  Host host;
  host.Start("two-controllers.json", 0, snmpd.socket_path());
  const std::vector<oid> view = {1, 3, 6, 1, 4, 1, 47319};
  double seconds = 0;
  // The subagent registers a moment after it says so; its objects then appear.
  int objects = 0;
  kavit::WaitUntil([&] { return (objects = WalkOrFail(snmpd.port(), view, &seconds)) >= 10; },
                   10000, 100);
  if (objects < 10) Fail("the walk through snmpd and AgentX gave only " + std::to_string(objects));
  // Time: the same snmpd's own objects and kavsnmpd's, request by request.
  std::vector<double> own, relayed;
  Walker own_walker(snmpd.port(), kSnmpdOwn);
  Walker relayed_walker(snmpd.port(), view);
  const kavbench::Spread ratio = TakeTurns(own_walker, relayed_walker, objects, &own, &relayed);
  printf("agentx_walk_objects: %d objects\n", objects);
  printf("agentx_walk_kavsnmpd: %.0f objects/s\n", kavbench::SpreadOf(relayed).median);
  printf("agentx_walk_snmpd_own: %.0f objects/s\n", kavbench::SpreadOf(own).median);
  kavbench::Print("agentx_walk_kavsnmpd_over_snmpd_own", ratio, "x", "%.2f");

  // CPU: snmpd relays for the subagent too, so each side has whole walks of
  // its own in turn.
  const kavbench::RelaySystem system = {
      "agentx", snmpd.daemon().pid(), true, host.kavsnmpd.pid(), host.kavsim.pid(), host.devices};
  const kavbench::RelayWalks walks = {snmpd.port(), view, snmpd.port(), kSnmpdOwn, objects};
  const kavbench::RelayThreads threads =
      kavbench::CompareRelayCpu(system, "cpu_per_object_kavsnmpd", walks, kCpuRounds);
  kavbench::CountRelaySyscalls(system, threads, walks, kWalksCountingSyscalls, dir.path());
}

// GET latency with 16 clients at once, four on each of four controllers: how
// long a GET waits while the others' are served. On one CPU, as the walks.
void BenchConcurrentGets() {
  constexpr int kClients = 16, kControllers = 4, kGetsPerClient = 500, kWarmupGets = 50;
  kavbench::OneCpu pinned;
  Host host;
  host.Start("five-controllers.json", 0);
  const kavbench::GetLatency latency =
      kavbench::ConcurrentGets(host.port, kClients, kControllers, kGetsPerClient, kWarmupGets);
  printf("get_16_clients_4_controllers_p50: %.2f ms\n", latency.Percentile(0.5));
  printf("get_16_clients_4_controllers_p99: %.2f ms\n", latency.Percentile(0.99));
  printf("get_16_clients_4_controllers: %.0f GETs/s (%zu GETs)\n", latency.PerSecond(),
         latency.ms.size());
}

void BenchEventToTrap() {
  TempDir dir;
  kavit::TrapReceiver traps;
  if (!traps.Start(dir.path(), kavit::FreeUdpPort())) Fail("cannot start snmptrapd");
  Host host;
  host.Start("two-controllers.json", traps.port());
  std::vector<double> latencies;
  // Each event follows the previous trap, which came right after a poll, by
  // 0, 25, 50, ... 975 ms (in a shuffled order): the events meet every phase
  // of the one-second poll evenly, so neighbouring latencies lie 25 ms apart
  // and the median cannot jump between two distant ones.
  constexpr int kEvents = 40;
  for (int i = 0; i < kEvents; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds((i * 17 % kEvents) * 1000 / kEvents));
    size_t before = traps.Traps().size();
    Clock::time_point start = Clock::now();
    kavit::RunResult r =
        kavit::RunProgram({ProgramPath("kavsimctl"), "--device-dir", host.devices, "event",
                           "--port", "2", "--type", "2", "--code", "11", "--name", "Bench"});
    if (r.exit_code != 0) Fail("kavsimctl: " + r.all());
    if (!kavit::WaitUntil([&] { return traps.Traps().size() > before; }, 10000, 2))
      Fail("no trap for event " + std::to_string(i) + ": " + host.kavsnmpd.log());
    latencies.push_back(Seconds(start) * 1000);
  }
  std::sort(latencies.begin(), latencies.end());
  printf("event_to_trap_median: %.0f ms\n",
         (latencies[kEvents / 2 - 1] + latencies[kEvents / 2]) / 2);
  printf("event_to_trap_max: %.0f ms\n", *std::max_element(latencies.begin(), latencies.end()));
}

long ResidentKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind("VmRSS:", 0) == 0) return atol(line.c_str() + 6);
  return -1;
}

// Idle cost with four controllers. What kavsnmpd does while idle is the same
// every second (each controller's event poll), but on this kind of virtual
// machine the CPU time of that same work swings from second to second by five
// to twenty times, for kavsim and the bench as much as for kavsnmpd, while the
// rest of the machine sits idle. So the figure that guards the idle cost is the
// work itself, counted: how often kavsnmpd's threads are put on the CPU per
// second. The CPU time is printed beside it, as the median of one-second
// windows with their extremes, and as the mean over all of them.
void BenchIdle() {
  kavbench::OneCpu pinned;
  Host host;
  host.Start("five-controllers.json", 0);
  std::this_thread::sleep_for(std::chrono::seconds(2));
  constexpr int kWindows = 40;
  std::vector<double> percents;
  const SchedStat first = ProcessSchedStat(host.kavsnmpd.pid());
  const Clock::time_point begin = Clock::now();
  for (int window = 0; window < kWindows; ++window) {
    const double before = CpuSeconds(host.kavsnmpd.pid());
    const Clock::time_point start = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    percents.push_back(100.0 * (CpuSeconds(host.kavsnmpd.pid()) - before) / Seconds(start));
  }
  const SchedStat last = ProcessSchedStat(host.kavsnmpd.pid());
  const double seconds = Seconds(begin);
  printf("idle_thread_runs_four_controllers: %.1f per second\n",
         static_cast<double>(last.runs - first.runs) / seconds);
  const kavbench::Spread idle = kavbench::SpreadOf(percents);
  printf(
      "idle_cpu_four_controllers: %.3f %% of a core (min %.3f, max %.3f, %d one-second windows)\n",
      idle.median, idle.min, idle.max, idle.rounds);
  printf("idle_cpu_four_controllers_mean: %.3f %% of a core\n",
         100.0 * (last.cpu_seconds - first.cpu_seconds) / seconds);
  printf("idle_rss_four_controllers: %ld kB\n", ResidentKb(host.kavsnmpd.pid()));
}

// Stop time with healthy controllers: SIGTERM to exit, twenty times, each
// signal a twentieth of a second later in the agent's one-second event poll
// than the one before, so a stop that waited for the poll's pause would show
// up as a maximum near a second.
void BenchStop() {
  constexpr int kStops = 20;
  Host host;
  host.Start("two-controllers.json", 0, "", {"--metrics", "127.0.0.1:0"});
  std::vector<double> ms;
  for (int round = 0; round < kStops; ++round) {
    if (round > 0)
      host.StartKavsnmpd(0, "", {"--metrics", "127.0.0.1:0"},
                         "kavsnmpd-" + std::to_string(round) + ".log");
    std::this_thread::sleep_for(std::chrono::milliseconds(1500 + round * 1000 / kStops));
    int elapsed_ms = 0;
    if (host.kavsnmpd.Stop(SIGTERM, 70000, &elapsed_ms) != 0)
      Fail("kavsnmpd did not stop with status 0: " + host.kavsnmpd.log());
    ms.push_back(elapsed_ms);
  }
  const kavbench::Spread stop = kavbench::SpreadOf(ms);
  printf("stop_two_controllers: %.0f ms (min %.0f, max %.0f, %d stops)\n", stop.median, stop.min,
         stop.max, stop.rounds);
}

}  // namespace

// bench_kavsnmpd [--programs DIR] [PART...]: every part, or only those named.
int main(int argc, char** argv) {
  const std::vector<std::pair<std::string, void (*)()>> parts = {
      {"walks", BenchWalks},      {"agentx", BenchAgentx}, {"gets", BenchConcurrentGets},
      {"trap", BenchEventToTrap}, {"idle", BenchIdle},     {"stop", BenchStop}};
  // The relay's figures: its walks and CPU in both modes, and GET latency.
  const std::vector<std::string> relay = {"walks", "agentx", "gets"};
  std::string error;
  if (!kavbench::ChoosePrograms(&argc, argv, &error)) {
    fprintf(stderr, "bench_kavsnmpd: %s\n", error.c_str());
    return 2;
  }
  std::vector<std::string> chosen;
  for (int i = 1; i < argc; ++i) {
    const std::string name = argv[i];
    if (name == "relay") {
      chosen.insert(chosen.end(), relay.begin(), relay.end());
    } else if (std::any_of(parts.begin(), parts.end(),
                           [&](const auto& p) { return p.first == name; })) {
      chosen.push_back(name);
    } else {
      fprintf(stderr,
              "bench_kavsnmpd: no part named '%s'; the parts are walks, agentx, gets, trap, idle "
              "and stop (relay: walks, agentx and gets)\n",
              name.c_str());
      return 2;
    }
  }
  signal(SIGPIPE, SIG_IGN);
  printf("programs: %s\n",
         kavbench::ProgramsFolder().empty() ? "this build" : kavbench::ProgramsFolder().c_str());
  TempDir tools;
  for (const auto& [key, value] : kavit::ToolEnv(tools.path()))
    setenv(key.c_str(), value.c_str(), 1);
  init_snmp("bench_kavsnmpd");
  for (const auto& [name, run] : parts)
    if (chosen.empty() || std::find(chosen.begin(), chosen.end(), name) != chosen.end()) run();
  snmp_shutdown("bench_kavsnmpd");
  return 0;
}
