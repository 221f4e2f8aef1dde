// The relay's cost per object, for the whole system and layer by layer.
#include "bench/host/RelayCost.h"

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>

#include "bench/Interleaved.h"
#include "bench/host/SyscallCount.h"
#include "bench/host/ThreadCounters.h"
#include "bench/host/Walker.h"

namespace kavbench {
namespace {

// A thread of kavsnmpd other than the loop counts as a worker when it was
// woken for at least this share of the objects. A worker wakes for every
// query of its controller (half the objects or more with two controllers);
// an event poller a few dozen times a second, against thousands of objects.
constexpr double kWorkerWakeupsPerObject = 0.05;

// What one round of a side cost: each watched process's threads, and the
// client (this thread), for `objects` objects.
struct Round {
  // Per process name, each thread's counter difference over the round, keyed by thread id.
  std::map<std::string, ThreadCounts> processes;
  ThreadCount client;
  // A double, so the per-object divisions are floating point.
  double objects = 0;
};

struct Watched {
  std::string name;
  pid_t pid;
};

std::vector<Watched> SystemProcesses(const RelaySystem& system) {
  std::vector<Watched> watched = {{"kavsnmpd", system.kavsnmpd}, {"kavsim", system.kavsim}};
  // In master mode snmpd is only the yardstick, so it is not watched while the relayed walk runs.
  if (system.snmpd_relays) watched.push_back({"snmpd", system.snmpd});
  return watched;
}

// Runs `objects` requests of the walker, reading the counters of `watched`
// around them (the client's innermost, so that reading the others' does not
// count as the client's work).
Round MeasureRound(const std::vector<Watched>& watched, Walker& walker, int objects) {
  std::map<std::string, ThreadCounts> before;
  // Process counters are read outside the client's reads, so reading them is not charged to the
  // client.
  for (const Watched& w : watched) before[w.name] = ReadProcess(w.pid);
  // Steps run on this calling thread, so its own counters measure the client.
  const pid_t self = gettid();
  const ThreadCount client_before = ReadOwnThread(self);
  for (int i = 0; i < objects; ++i) walker.Step();
  const ThreadCount client_after = ReadOwnThread(self);
  Round round;
  for (const Watched& w : watched)
    round.processes[w.name] = Difference(ReadProcess(w.pid), before[w.name]);
  round.client.cpu_seconds = client_after.cpu_seconds - client_before.cpu_seconds;
  round.client.wakeups = client_after.wakeups - client_before.wakeups;
  round.objects = objects;
  return round;
}

// Of every thread of `name` for which `take` holds, summed, per object, round
// by round.
using Measure = double ThreadCount::*;
// The measure picks cpu_seconds or wakeups, and take picks threads (all by default). A process
// absent from a round still adds a 0 for it, so the values stay aligned round by round. Two
// threads with 0.003 s and 0.001 s over 2000 objects give 2e-6 s.
std::vector<double> PerObject(
    const std::vector<Round>& rounds, const std::string& name, Measure measure,
    const std::function<bool(pid_t)>& take = [](pid_t) { return true; }) {
  std::vector<double> values;
  for (const Round& round : rounds) {
    double sum = 0;
    const auto process = round.processes.find(name);
    if (process != round.processes.end())
      for (const auto& [tid, count] : process->second)
        if (take(tid)) sum += count.*measure;
    values.push_back(sum / round.objects);
  }
  return values;
}

// Element by element over the shorter length; the result keeps a's length.
std::vector<double> Sum(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> sum = a;
  for (size_t i = 0; i < sum.size() && i < b.size(); ++i) sum[i] += b[i];
  return sum;
}

double Median(const std::vector<double>& values) { return SpreadOf(values).median; }

void PrintValue(const std::string& name, double value, const char* unit,
                const char* format = "%.1f") {
  char text[64];
  snprintf(text, sizeof text, format, value);
  printf("%s: %s %s\n", name.c_str(), text, unit);
}

// Wake-ups are summed over every round and compared with the threshold times the total objects:
// with 4 rounds of 5000 objects, a thread needs 1000 wake-ups. The loop thread, whose id is the
// process id, is never counted as a worker.
std::set<pid_t> WorkerThreads(const std::vector<Round>& rounds, pid_t kavsnmpd) {
  std::map<pid_t, double> wakeups;
  double objects = 0;
  for (const Round& round : rounds) {
    objects += round.objects;
    const auto process = round.processes.find("kavsnmpd");
    if (process == round.processes.end()) continue;
    for (const auto& [tid, count] : process->second) wakeups[tid] += count.wakeups;
  }
  std::set<pid_t> workers;
  for (const auto& [tid, count] : wakeups)
    if (tid != kavsnmpd && count >= kWorkerWakeupsPerObject * objects) workers.insert(tid);
  return workers;
}

// Whole walks of each side in turn: `ours` watched while the relayed walk
// runs, snmpd while its own does. The rounds of each side (warm-up left out),
// kavsnmpd's and snmpd's CPU per object by round, and their ratio.
struct Rounds {
  std::vector<Round> ours, theirs;
  std::vector<double> our_cpu, their_cpu;
  Spread ratio;
};

Rounds RunRounds(const std::vector<Watched>& ours, pid_t snmpd, const RelayWalks& walks,
                 const RoundPlan& plan) {
  Walker relayed(walks.relayed_port, walks.relayed_prefix);
  Walker own(walks.own_port, walks.own_prefix);
  const std::vector<Watched> theirs = {{"snmpd", snmpd}};
  // Both sides walk the same number of objects per round, so their per-object figures compare
  // directly.
  const int objects = walks.objects * plan.walks_per_round;
  Rounds rounds;
  // Interleave runs the two lambdas in turn. Each lambda records its round and returns kavsnmpd's
  // or snmpd's CPU per object. It fills our_cpu and their_cpu and returns the spread of their
  // ratio.
  rounds.ratio = Interleave(
      plan.rounds, plan.warmup,
      [&] {
        rounds.ours.push_back(MeasureRound(ours, relayed, objects));
        return Total(rounds.ours.back().processes["kavsnmpd"]).cpu_seconds / objects;
      },
      [&] {
        rounds.theirs.push_back(MeasureRound(theirs, own, objects));
        return Total(rounds.theirs.back().processes["snmpd"]).cpu_seconds / objects;
      },
      &rounds.our_cpu, &rounds.their_cpu);
  // The warm-up rounds ran both sides once each; they are not counted.
  rounds.ours.erase(rounds.ours.begin(), rounds.ours.begin() + plan.warmup);
  // Dropping the warm-up rounds keeps index i of ours and theirs in step with index i of our_cpu
  // and their_cpu, which CompareRelayCpu pairs.
  rounds.theirs.erase(rounds.theirs.begin(), rounds.theirs.begin() + plan.warmup);
  return rounds;
}

// `name`: kavsnmpd's CPU per object; `name`_snmpd_own: snmpd's; and their ratio.
void PrintKavsnmpdCpu(const std::string& name, const Rounds& rounds) {
  // Medians of seconds per object, printed in microseconds.
  printf("%s: %.1f us\n", name.c_str(), Median(rounds.our_cpu) * 1e6);
  printf("%s_snmpd_own: %.1f us\n", name.c_str(), Median(rounds.their_cpu) * 1e6);
  Print((name + "_over_snmpd").c_str(), rounds.ratio, "x", "%.2f");
}

}  // namespace

RelayThreads CompareRelayCpu(const RelaySystem& system, const std::string& kavsnmpd_name,
                             const RelayWalks& walks, const RoundPlan& plan) {
  const Rounds rounds = RunRounds(SystemProcesses(system), system.snmpd, walks, plan);
  PrintKavsnmpdCpu(kavsnmpd_name, rounds);
  const std::vector<Round>& our_rounds = rounds.ours;
  const std::vector<Round>& their_rounds = rounds.theirs;
  const std::vector<double>& their_cpu = rounds.their_cpu;

  RelayThreads threads;
  // Found before the lambdas below, which read threads.workers by reference.
  threads.workers = WorkerThreads(our_rounds, system.kavsnmpd);
  const auto loop = [&](pid_t tid) { return tid == system.kavsnmpd; };
  const auto workers = [&](pid_t tid) { return threads.workers.count(tid) > 0; };
  // Neither the loop nor a worker, such as the agent's event pollers.
  const auto others = [&](pid_t tid) { return !loop(tid) && !workers(tid); };
  const Measure cpu = &ThreadCount::cpu_seconds;
  const Measure wakeups = &ThreadCount::wakeups;

  const std::vector<double> kavsim_cpu = PerObject(our_rounds, "kavsim", cpu);
  // The system's CPU is kavsnmpd's plus kavsim's, plus snmpd's when it relays in AgentX mode.
  std::vector<double> system_cpu = Sum(PerObject(our_rounds, "kavsnmpd", cpu), kavsim_cpu);
  if (system.snmpd_relays) system_cpu = Sum(system_cpu, PerObject(our_rounds, "snmpd", cpu));
  std::vector<double> system_ratios, kavsim_shares;
  for (size_t i = 0; i < system_cpu.size() && i < their_cpu.size(); ++i) {
    // A zero denominator gives 0 rather than a division by zero.
    system_ratios.push_back(their_cpu[i] != 0 ? system_cpu[i] / their_cpu[i] : 0);
    // Percent of the system's CPU: with a 40 us system and a 10 us kavsim, the share is 25.
    kavsim_shares.push_back(system_cpu[i] != 0 ? 100 * kavsim_cpu[i] / system_cpu[i] : 0);
  }
  const std::string cpu_name = "cpu_per_object_" + system.mode;
  PrintValue(cpu_name + "_system", Median(system_cpu) * 1e6, "us");
  Print((cpu_name + "_system_over_snmpd").c_str(), SpreadOf(system_ratios), "x", "%.2f");
  std::vector<double> client_cpu, client_wakeups;
  // The client's CPU and wake-ups are those of this thread, read only during the relayed rounds.
  for (const Round& round : our_rounds) {
    client_cpu.push_back(round.client.cpu_seconds / round.objects);
    client_wakeups.push_back(round.client.wakeups / round.objects);
  }
  PrintValue(cpu_name + "_client", Median(client_cpu) * 1e6, "us");
  if (system.snmpd_relays)
    PrintValue(cpu_name + "_snmpd", Median(PerObject(our_rounds, "snmpd", cpu)) * 1e6, "us");
  PrintValue(cpu_name + "_kavsnmpd_loop",
             Median(PerObject(our_rounds, "kavsnmpd", cpu, loop)) * 1e6, "us");
  PrintValue(cpu_name + "_kavsnmpd_workers",
             Median(PerObject(our_rounds, "kavsnmpd", cpu, workers)) * 1e6, "us");
  PrintValue(cpu_name + "_kavsnmpd_other_threads",
             Median(PerObject(our_rounds, "kavsnmpd", cpu, others)) * 1e6, "us", "%.2f");
  PrintValue(cpu_name + "_kavsim", Median(kavsim_cpu) * 1e6, "us");
  PrintValue("cpu_share_" + system.mode + "_kavsim", Median(kavsim_shares),
             "% of the system's CPU");
  printf("kavsnmpd_worker_threads_%s: %zu threads\n", system.mode.c_str(), threads.workers.size());

  const std::string wakeup_name = "wakeups_per_object_" + system.mode;
  PrintValue(wakeup_name + "_client", Median(client_wakeups), "per object", "%.2f");
  if (system.snmpd_relays)
    PrintValue(wakeup_name + "_snmpd", Median(PerObject(our_rounds, "snmpd", wakeups)),
               "per object", "%.2f");
  PrintValue(wakeup_name + "_kavsnmpd", Median(PerObject(our_rounds, "kavsnmpd", wakeups)),
             "per object", "%.2f");
  PrintValue(wakeup_name + "_kavsnmpd_loop",
             Median(PerObject(our_rounds, "kavsnmpd", wakeups, loop)), "per object", "%.2f");
  PrintValue(wakeup_name + "_kavsnmpd_workers",
             Median(PerObject(our_rounds, "kavsnmpd", wakeups, workers)), "per object", "%.2f");
  PrintValue(wakeup_name + "_kavsim", Median(PerObject(our_rounds, "kavsim", wakeups)),
             "per object", "%.2f");
  // Taken from snmpd's own rounds, the yardstick for the wake-up figures above.
  PrintValue(wakeup_name + "_snmpd_own", Median(PerObject(their_rounds, "snmpd", wakeups)),
             "per object", "%.2f");
  return threads;
}

void CompareHostCpu(pid_t kavsnmpd, pid_t snmpd, const RelayWalks& walks, const RoundPlan& plan,
                    const std::string& name) {
  // Only kavsnmpd is watched, since with this agent no simulator serves the relayed walk.
  const Rounds rounds = RunRounds({{"kavsnmpd", kavsnmpd}}, snmpd, walks, plan);
  PrintKavsnmpdCpu(name, rounds);
  PrintValue(name + "_wakeups", Median(PerObject(rounds.ours, "kavsnmpd", &ThreadCount::wakeups)),
             "per object", "%.2f");
}

void CountRelaySyscalls(const RelaySystem& system, const RelayThreads& threads,
                        const RelayWalks& walks, int walks_counted, const std::string& scratch) {
  const std::string name = "syscalls_per_object_" + system.mode;
  // Without strace, one line says so and nothing is counted.
  if (!CanCountSyscalls()) {
    printf("syscalls_counted_%s: none (strace is not installed)\n", system.mode.c_str());
    return;
  }
  const int objects = walks.objects * walks_counted;
  // The client is traced as this thread alone (no -f), while the other processes are traced with
  // all their threads.
  const TracedProcess client = {"client", gettid(), false};
  std::vector<TracedProcess> traced = {
      client, {"kavsnmpd", system.kavsnmpd, true}, {"kavsim", system.kavsim, true}};
  if (system.snmpd_relays) traced.push_back({"snmpd", system.snmpd, true});
  Walker relayed(walks.relayed_port, walks.relayed_prefix);
  // Two separate traced passes of the same object count, the relayed walk first and snmpd's own
  // second.
  auto counts = CountSyscalls(traced, system.devices, scratch, [&] {
    for (int i = 0; i < objects; ++i) relayed.Step();
  });
  Walker own(walks.own_port, walks.own_prefix);
  auto own_counts =
      CountSyscalls({client, {"snmpd", system.snmpd, true}}, system.devices, scratch, [&] {
        for (int i = 0; i < objects; ++i) own.Step();
      });

  const auto print = [&](const std::string& figure, const SyscallCounts& c, long calls) {
    // A process strace could not attach to prints no figure at all.
    if (c.traced)
      PrintValue(name + "_" + figure, static_cast<double>(calls) / objects, "per object");
  };
  const SyscallCounts& kavsnmpd = counts["kavsnmpd"];
  const SyscallCounts& kavsim = counts["kavsim"];
  CallCount loop, workers;
  // Per-thread calls are split using the worker set found by the CPU rounds; threads in neither
  // group count only in kavsnmpd's total.
  for (const auto& [tid, count] : kavsnmpd.per_thread) {
    if (tid == system.kavsnmpd) loop += count;
    if (threads.workers.count(tid) > 0) workers += count;
  }
  print("client", counts["client"], counts["client"].total.calls);
  if (system.snmpd_relays) print("snmpd", counts["snmpd"], counts["snmpd"].total.calls);
  print("kavsnmpd", kavsnmpd, kavsnmpd.total.calls);
  print("kavsnmpd_loop", kavsnmpd, loop.calls);
  print("kavsnmpd_workers", kavsnmpd, workers.calls);
  print("kavsim", kavsim, kavsim.total.calls);
  // The link's calls: those of the threads that serve requests on the device
  // sockets, and kavsim's on its ends of them.
  if (kavsnmpd.traced && kavsim.traced)
    PrintValue(name + "_link",
               static_cast<double>(loop.link + workers.link + kavsim.total.link) / objects,
               "per object");
  // The system's total leaves out the client and is printed only when every other traced process
  // was attached.
  long system_calls = 0;
  bool whole = true;
  for (const TracedProcess& process : traced) {
    if (process.name == "client") continue;
    whole = whole && counts[process.name].traced;
    system_calls += counts[process.name].total.calls;
  }
  if (whole)
    PrintValue(name + "_system", static_cast<double>(system_calls) / objects, "per object");
  print("snmpd_own", own_counts["snmpd"], own_counts["snmpd"].total.calls);
  printf(
      "syscalls_counted_%s: %d objects a side (strace -f -yy attached to each process, in a pass "
      "of its own after the timed rounds)\n",
      system.mode.c_str(), objects);
}

}  // namespace kavbench
