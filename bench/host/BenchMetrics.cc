// Benchmark of kavsnmpd's metrics endpoint with the real agent and kavsim
// (two controllers), each a comparison in interleaved rounds:
//  - one scrape of /metrics (the walk of both controllers through the agent)
//    against one SNMP walk of the same controllers' objects through kavsnmpd;
//  - an SNMP GET of one object while nothing else runs and while scrapes
//    follow each other without pause: the walk goes one query per turn of
//    kavsnmpd's loop, so a GET waits for at most one of its queries, not for a
//    whole scrape.
// The times themselves are printed too; they follow the machine's speed, the
// ratios are what holds from run to run. Prints `name: value unit` lines.
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <signal.h>

#include <algorithm>
#include <condition_variable>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/Interleaved.h"
#include "bench/OneCpu.h"
#include "bench/host/ClientSession.h"
#include "tests/integration/support/Http.h"
#include "tests/integration/support/Processes.h"
#include "tests/integration/support/SnmpTools.h"

namespace {

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double Percentile(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0 : values[static_cast<size_t>(fraction * (values.size() - 1))];
}

double Median(const std::vector<double>& values) { return Percentile(values, 0.5); }

[[noreturn]] void Fail(const std::string& why) {
  fprintf(stderr, "bench_metrics: %s\n", why.c_str());
  exit(1);
}

// Times of n GETs of one object of controller 2, in milliseconds.
std::vector<double> TimeGets(int port, int n) {
  netsnmp_session* session = OpenClientSession(port, 10000000);
  if (session == nullptr) Fail("cannot open a client session");
  // kavVolumeSetState.1 of controller 2.
  const oid name[] = {1, 3, 6, 1, 4, 1, 47319, 1, 2, 4, 1, 1, 7, 1};
  std::vector<double> times;
  for (int i = 0; i < n; ++i) {
    netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_GET);
    snmp_add_null_var(pdu, name, sizeof name / sizeof name[0]);
    netsnmp_pdu* response = nullptr;
    Clock::time_point start = Clock::now();
    int status = snmp_synch_response(session, pdu, &response);
    times.push_back(Milliseconds(start));
    bool ok = status == STAT_SUCCESS && response != nullptr &&
              response->errstat == SNMP_ERR_NOERROR && response->variables != nullptr &&
              response->variables->type == ASN_INTEGER;
    if (response != nullptr) snmp_free_pdu(response);
    if (!ok) Fail("a GET was not answered");
  }
  snmp_close(session);
  return times;
}

// Scrapes /metrics back to back while switched on, on a thread of its own.
class Scraper {
 public:
  explicit Scraper(int port) : thread_([this, port] { Run(port); }) {}
  ~Scraper() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  Scraper(const Scraper&) = delete;
  Scraper& operator=(const Scraper&) = delete;

  void On() {
    std::lock_guard<std::mutex> lock(mutex_);
    on_ = true;
    changed_.notify_all();
  }
  // Returns once the scrape in flight, if any, is done.
  void Off() {
    std::unique_lock<std::mutex> lock(mutex_);
    on_ = false;
    changed_.wait(lock, [&] { return !busy_; });
  }
  int served() {
    std::lock_guard<std::mutex> lock(mutex_);
    return served_;
  }

 private:
  void Run(int port) {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      busy_ = false;
      changed_.notify_all();
      changed_.wait(lock, [&] { return on_ || stop_; });
      if (stop_) return;
      busy_ = true;
      lock.unlock();
      const bool ok = kavit::HttpGet(port, "/metrics").status == 200;
      lock.lock();
      if (ok) ++served_;
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  bool on_ = false, busy_ = false, stop_ = false;
  int served_ = 0;
  std::thread thread_;
};

}  // namespace

int main() {
  signal(SIGPIPE, SIG_IGN);
  // kavsim, kavsnmpd and this client on one CPU: the times then measure the
  // work, not where the scheduler lands each hand-over (bench/OneCpu.h).
  kavbench::OneCpu pinned;
  printf("pinned_to_cpu: %d\n", pinned.cpu());
  kavit::TempDir tools;
  for (const auto& [key, value] : kavit::ToolEnv(tools.path()))
    setenv(key.c_str(), value.c_str(), 1);
  init_snmp("bench_metrics");

  kavit::TempDir dir;
  kavit::HostFolders folders;
  if (!kavit::MakeHostFolders(dir.path(), "[SNMP]\nNoLevel=4\nCommunity=public\n", &folders))
    Fail("cannot make the controllers' folders in " + dir.path());
  const std::string& devices = folders.devices;
  kavit::Daemon kavsim, host;
  if (!kavsim.Start({kavit::BinDir() + "/kavsim", "--device-dir", devices, "--scenario",
                     kavit::SourceDir() + "/sim/scenarios/two-controllers.json"},
                    dir.File("kavsim.log")) ||
      !kavsim.WaitForLog("kavsim: ready", 10000))
    Fail("kavsim did not come up");
  const int port = kavit::FreeUdpPort();
  kavit::Env env = folders.Environment();
  env["TMPDIR"] = dir.path();
  if (!host.Start(
          {kavit::BinDir() + "/kavsnmpd", "--agent", kavit::LibDir() + "/libKavSnmpAgent.so",
           "--listen", "udp:127.0.0.1:" + std::to_string(port), "--metrics", "127.0.0.1:0"},
          dir.File("kavsnmpd.log"), env) ||
      !host.WaitForLog("kavsnmpd: metrics on", 20000))
    Fail("kavsnmpd did not come up: " + host.log());
  std::string log = host.log();
  const int metrics = std::atoi(log.c_str() + log.find("(port ") + 6);

  // A scrape against an SNMP walk of the same controllers' objects.
  const std::vector<oid> view = {1, 3, 6, 1, 4, 1, 47319};
  std::vector<double> scrapes, walks;
  size_t samples = 0;
  int walked = 0;
  const kavbench::Spread scrape_ratio = kavbench::Interleave(
      41, 10,
      [&] {
        const Clock::time_point start = Clock::now();
        const kavit::HttpAnswer answer = kavit::HttpGet(metrics, "/metrics");
        const double ms = Milliseconds(start);
        if (answer.status != 200) Fail("a scrape failed");
        std::istringstream lines(answer.body);
        std::string line;
        samples = 0;
        while (std::getline(lines, line)) samples += !line.empty() && line[0] != '#';
        return ms;
      },
      [&] {
        double seconds = 0;
        walked = WalkSubtree(port, view, &seconds);
        if (walked < 10) Fail("the SNMP walk gave only " + std::to_string(walked) + " objects");
        return seconds * 1000;
      },
      &scrapes, &walks);
  printf("scrape of two controllers, median of %d: %.1f ms\n", scrape_ratio.rounds,
         Median(scrapes));
  printf("samples per scrape: %zu samples\n", samples);
  printf("SNMP walk of the same controllers (%d objects), median: %.1f ms\n", walked,
         Median(walks));
  kavbench::Print("scrape_over_snmp_walk", scrape_ratio, "x", "%.2f");

  // GETs alone against GETs during back-to-back scrapes, in rounds of 100.
  constexpr int kGetRounds = 20, kGetsPerRound = 100, kGetWarmupRounds = 2;
  Scraper scraper(metrics);
  std::vector<double> quiet, busy;
  int busy_rounds = 0, quiet_rounds = 0;  // the warm-up rounds' times are not kept
  const kavbench::Spread get_ratio = kavbench::Interleave(
      kGetRounds, kGetWarmupRounds,
      [&] {
        scraper.On();
        std::vector<double> times = TimeGets(port, kGetsPerRound);
        scraper.Off();
        if (++busy_rounds > kGetWarmupRounds) busy.insert(busy.end(), times.begin(), times.end());
        return Median(times);
      },
      [&] {
        std::vector<double> times = TimeGets(port, kGetsPerRound);
        if (++quiet_rounds > kGetWarmupRounds)
          quiet.insert(quiet.end(), times.begin(), times.end());
        return Median(times);
      });
  printf("GET alone, median: %.2f ms\n", Median(quiet));
  printf("GET alone, 99th percentile: %.2f ms\n", Percentile(quiet, 0.99));
  printf("GET during back-to-back scrapes, median: %.2f ms\n", Median(busy));
  printf("GET during back-to-back scrapes, 99th percentile: %.2f ms\n", Percentile(busy, 0.99));
  kavbench::Print("get_during_scrapes_over_alone", get_ratio, "x", "%.2f");
  printf("scrapes served meanwhile: %d scrapes\n", scraper.served());
  snmp_shutdown("bench_metrics");
  return 0;
}
