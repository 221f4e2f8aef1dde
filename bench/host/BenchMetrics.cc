// Benchmark of kavsnmpd's metrics endpoint with the real agent and kavsim
// (two controllers):
//  - how long one scrape of /metrics takes (the walk of both controllers
//    through the agent), median of 60, and how many samples it returns;
//  - how long an SNMP GET of one object takes while nothing else runs and
//    while scrapes follow each other without pause (median and 99th
//    percentile of 2000):
//    the walk goes one query per turn of kavsnmpd's loop, so a GET waits for
//    at most one of its queries, not for a whole scrape.
// Prints `name: value unit` lines.
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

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

}  // namespace

int main() {
  signal(SIGPIPE, SIG_IGN);
  // kavsim, kavsnmpd and this client on one CPU: the times then measure the
  // work, not where the scheduler lands each hand-over (bench/OneCpu.h).
  kavbench::OneCpu pinned;
  printf("pinned_to_cpu: %d\n", pinned.cpu());
  kavit::TempDir tools;
  for (const auto& [key, value] : kavit::ToolEnv(tools.path())) setenv(key.c_str(), value.c_str(), 1);
  init_snmp("bench_metrics");

  kavit::TempDir dir;
  std::string devices = dir.File("devices");
  if (system(("mkdir -p " + devices + " " + dir.File("pf/KVADM/SNMP") + " " + dir.File("ipc"))
                 .c_str()) != 0)
    Fail("mkdir");
  kavit::WriteFile(dir.File("pf/KVADM/SNMP/KavSnmp.ini"), "[SNMP]\nNoLevel=4\nCommunity=public\n");
  kavit::Daemon kavsim, host;
  if (!kavsim.Start({kavit::BinDir() + "/kavsim", "--device-dir", devices, "--scenario",
                     kavit::SourceDir() + "/sim/scenarios/two-controllers.json"},
                    dir.File("kavsim.log")) ||
      !kavsim.WaitForLog("kavsim: ready", 10000))
    Fail("kavsim did not come up");
  const int port = kavit::FreeUdpPort();
  if (!host.Start({kavit::BinDir() + "/kavsnmpd", "--agent",
                   kavit::LibDir() + "/libKavSnmpAgent.so", "--listen",
                   "udp:127.0.0.1:" + std::to_string(port), "--metrics", "127.0.0.1:0"},
                  dir.File("kavsnmpd.log"),
                  {{"KAV_DEVICE_DIR", devices},
                   {"KAV_IPC_DIR", dir.File("ipc")},
                   {"KAV_PROGRAM_FILES", dir.File("pf")},
                   {"TMPDIR", dir.path()}}) ||
      !host.WaitForLog("kavsnmpd: metrics on", 20000))
    Fail("kavsnmpd did not come up: " + host.log());
  std::string log = host.log();
  const int metrics = std::atoi(log.c_str() + log.find("(port ") + 6);

  std::vector<double> scrapes;
  size_t samples = 0;
  // Ten that only warm up (the first also sets the listener up), then 60.
  for (int i = 0; i < 70; ++i) {
    Clock::time_point start = Clock::now();
    kavit::HttpAnswer answer = kavit::HttpGet(metrics, "/metrics");
    if (answer.status != 200) Fail("a scrape failed");
    if (i < 10) continue;
    scrapes.push_back(Milliseconds(start));
    std::istringstream lines(answer.body);
    std::string line;
    samples = 0;
    while (std::getline(lines, line)) samples += !line.empty() && line[0] != '#';
  }
  printf("scrape of two controllers, median of 60: %.1f ms\n", Median(scrapes));
  printf("samples per scrape: %zu samples\n", samples);

  constexpr int kGets = 2000;
  std::vector<double> quiet = TimeGets(port, kGets);
  std::atomic<bool> scraping{true};
  std::atomic<int> during{0};
  std::thread scraper([&] {
    while (scraping) {
      if (kavit::HttpGet(metrics, "/metrics").status == 200) ++during;
    }
  });
  std::vector<double> busy = TimeGets(port, kGets);
  scraping = false;
  scraper.join();
  printf("GET alone, median: %.2f ms\n", Median(quiet));
  printf("GET alone, 99th percentile: %.2f ms\n", Percentile(quiet, 0.99));
  printf("GET during back-to-back scrapes, median: %.2f ms\n", Median(busy));
  printf("GET during back-to-back scrapes, 99th percentile: %.2f ms\n", Percentile(busy, 0.99));
  printf("scrapes served meanwhile: %d scrapes\n", during.load());
  snmp_shutdown("bench_metrics");
  return 0;
}
