// A flood of large and malformed requests costs kavsnmpd a bounded amount of
// memory, and a manager asking beside the flood keeps getting its answers:
// the work waiting for the controllers is bounded per controller, in all and
// per source address (ControllerWorkers), and what does not fit is answered at once
// with genErr and counted.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <algorithm>
#include <fstream>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "sim/Simulator.h"
#include "sim/snmp/MibView.h"
#include "tests/integration/support/Http.h"
#include "tests/integration/support/Processes.h"
#include "tests/integration/support/SnmpFlood.h"
#include "tests/integration/support/SnmpTools.h"

namespace kavit {
namespace {

using Clock = std::chrono::steady_clock;

// What the flood may add to kavsnmpd's resident memory. Unbounded, the 100
// requests of 1000 bindings alone took it from 13 MB to over 200 MB.
constexpr long kMostGrowthKb = 64 * 1024;

long ResidentKb(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

TEST(Flood, MemoryStaysBoundedAndAnotherManagerKeepsItsAnswers) {
  TempDir dir;
  HostFolders folders;
  ASSERT_TRUE(MakeHostFolders(dir.path(), "[SNMP]\nNoLevel=0\nCommunity=public\n", &folders));
  std::string error;
  auto sim =
      kavsim::Simulator::LoadFile(SourceDir() + "/sim/scenarios/two-controllers.json", &error);
  ASSERT_TRUE(sim) << error;
  kavsim::DeviceServer server(*sim, folders.devices);
  ASSERT_TRUE(server.Start(&error)) << error;

  const int port = FreeUdpPort();
  const int metrics_port = FreeTcpPort();
  Env env = folders.Environment();
  // Under AddressSanitizer freed memory is held back for a while; a small
  // quarantine keeps the figure about kavsnmpd's own memory.
  env["ASAN_OPTIONS"] = "detect_leaks=1:abort_on_error=1:quarantine_size_mb=8";
  Daemon host;
  ASSERT_TRUE(host.Start({BinDir() + "/kavsnmpd", "--agent", LibDir() + "/libKavSnmpAgent.so",
                          "--listen", "udp:127.0.0.1:" + std::to_string(port), "--metrics",
                          "127.0.0.1:" + std::to_string(metrics_port)},
                         dir.File("kavsnmpd.log"), env));
  ASSERT_TRUE(host.WaitForLog("kavsnmpd: serving", 20000)) << host.log();

  // Controller 1's objects, as the host names them.
  std::vector<Oid> names;
  sim->At(2)->WithState([&](kavsim::FirmwareState& s) {
    for (const kavsim::MibObject& object : kavsim::BuildMibView(s)) names.push_back(object.name);
  });
  ASSERT_FALSE(names.empty());
  std::string asked;
  for (uint32_t id : names.front()) asked += "." + std::to_string(id);

  std::vector<std::string> large;
  for (int i = 0; i < 100; ++i) {
    std::vector<Oid> many;
    for (int b = 0; b < 1000; ++b) many.push_back(names[(i + b) % names.size()]);
    large.push_back(EncodeRequest(1, "public", 1000 + i, i % 2 == 0 ? 0xA0 : 0xA1, many));
  }
  ASSERT_GT(large.front().size(), 15000u);
  std::vector<std::string> malformed = MalformedVariants(large, 20000, 7);

  // The settled figure before the flood.
  SnmpTool("snmpwalk", "2c", port, {".1.3.6.1.4.1.47319"}, dir.path());
  const long before_kb = ResidentKb(host.pid());
  ASSERT_GT(before_kb, 0);

  std::atomic<bool> flooding{true};
  std::atomic<long> peak_kb{before_kb};
  std::thread watcher([&] {
    while (flooding) {
      const long now = ResidentKb(host.pid());
      if (now > peak_kb) peak_kb = now;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  // From another address than the manager's, as a flood from elsewhere comes:
  // the large requests and the malformed ones mixed, 2000 datagrams a second
  // (40 MB/s), for as long as the manager asks.
  std::vector<std::string> mixed;
  for (size_t i = 0; i < malformed.size(); ++i) {
    if (i % 200 == 0) mixed.push_back(large[(i / 200) % large.size()]);
    mixed.push_back(malformed[i]);
  }
  size_t flood_sent = 0;
  std::thread flood([&] {
    UdpFlooder flooder("127.0.0.2", port);
    ASSERT_TRUE(flooder.ok());
    const auto until = Clock::now() + std::chrono::seconds(8);
    constexpr size_t kChunk = 50;
    for (size_t at = 0; Clock::now() < until; at = (at + kChunk) % mixed.size()) {
      const size_t end = std::min(at + kChunk, mixed.size());
      flood_sent += flooder.Send(std::vector<std::string>(mixed.begin() + at, mixed.begin() + end));
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
  });

  // The manager asks once every 200 ms through the flood.
  int asked_count = 0;
  int answered = 0;
  std::string last_miss;
  const auto end = Clock::now() + std::chrono::seconds(8);
  while (Clock::now() < end) {
    // As a manager asks: a second's wait, then again, three times at most.
    RunResult r = RunProgram({"snmpget", "-v", "2c", "-c", "public", "-On", "-t", "1", "-r", "3",
                              "udp:127.0.0.1:" + std::to_string(port), asked},
                             ToolEnv(dir.path()), 10000);
    ++asked_count;
    std::vector<VarLine> lines = ParseVarLines(r.out);
    if (lines.size() == 1 && lines[0].oid == asked && lines[0].value.find("STRING") == 0) {
      ++answered;
    } else {
      last_miss = r.all();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  flood.join();
  flooding = false;
  watcher.join();

  const long growth_kb = peak_kb - before_kb;
  RecordProperty("rss_before_kb", std::to_string(before_kb));
  RecordProperty("rss_peak_kb", std::to_string(peak_kb.load()));
  RecordProperty("manager_answered", std::to_string(answered) + "/" + std::to_string(asked_count));
  std::printf(
      "flood: %zu datagrams; resident memory %ld kB before, %ld kB at the peak; the "
      "manager's GETs answered %d of %d\n",
      flood_sent, before_kb, peak_kb.load(), answered, asked_count);
  EXPECT_LE(growth_kb, kMostGrowthKb);
  ASSERT_GE(asked_count, 4);
  EXPECT_GE(answered, asked_count * 9 / 10) << "last miss:\n" << last_miss;

  // What did not fit was refused and counted; kavsnmpd still serves.
  HttpAnswer metrics = HttpGet(metrics_port, "/metrics");
  bool refused = false;
  for (const std::string& line : Samples(metrics.body, "kav_snmp_requests_refused_total"))
    refused = refused || line.substr(line.rfind(' ') + 1) != "0";
  EXPECT_TRUE(refused) << metrics.body.substr(0, 4000);
  RunResult after = SnmpTool("snmpget", "2c", port, {asked}, dir.path(), "public", 2);
  EXPECT_NE(after.out.find(asked + " = STRING"), std::string::npos) << after.all();
  EXPECT_EQ(host.Stop(SIGTERM, 30000), 0) << host.log();
}

}  // namespace
}  // namespace kavit
