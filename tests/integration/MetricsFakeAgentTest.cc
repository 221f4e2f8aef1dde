// kavsnmpd's metrics endpoint against the fake agent: scrapes from several
// HTTP clients at once while managers walk and traps go out, the trap and
// request counters, the command line of --metrics, and a clean stop in the
// middle of it all. Runs under ThreadSanitizer too (the scrapes are served
// on the listener's threads, the walk on the SNMP thread).
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "tests/integration/support/Http.h"
#include "tests/integration/support/Processes.h"
#include "tests/integration/support/SnmpTools.h"

namespace kavit {
namespace {

std::string Kavsnmpd() { return BinDir() + "/kavsnmpd"; }
std::string FakeAgent() { return LibDir() + "/libkav_fake_agent.so"; }

int MetricsPort(const Daemon& host) {
  std::string log = host.log();
  size_t at = log.find("(port ");
  return at == std::string::npos ? 0 : std::atoi(log.c_str() + at + 6);
}

TEST(FakeAgentMetrics, ScrapesWalksAndTrapsAtOnceAndAStopInTheMiddle) {
  TempDir dir;
  std::string fifo = dir.File("traps.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  TrapReceiver traps;
  ASSERT_TRUE(traps.Start(dir.path(), FreeUdpPort()));
  const int port = FreeUdpPort();
  const std::string sink = "127.0.0.1:" + std::to_string(traps.port());
  Daemon host;
  ASSERT_TRUE(host.Start(
      {Kavsnmpd(), "--agent", FakeAgent(), "--listen", "udp:127.0.0.1:" + std::to_string(port),
       "--trap-sink", sink, "--trap2-sink", sink, "--metrics", "127.0.0.1:0"},
      dir.File("kavsnmpd.log"), {{"FAKE_AGENT_FIFO", fifo}, {"TMPDIR", dir.path()}}));
  ASSERT_TRUE(host.WaitForLog("kavsnmpd: metrics on", 10000)) << host.log();
  const int metrics = MetricsPort(host);
  ASSERT_NE(metrics, 0) << host.log();

  std::atomic<int> good{0}, bad{0};
  std::vector<std::thread> scrapers;
  for (int t = 0; t < 3; ++t) {
    scrapers.emplace_back([&] {
      for (int i = 0; i < 15; ++i) {
        HttpAnswer answer = HttpGet(metrics, "/metrics");
        bool ok = answer.status == 200 &&
                  Samples(answer.body, "kav_controller_up", {"controller=\"1\""}) ==
                      std::vector<std::string>{"kav_controller_up{controller=\"1\"} 1"};
        (ok ? good : bad)++;
      }
    });
  }
  for (int i = 0; i < 4; ++i) {
    RunResult walk = SnmpTool("snmpwalk", "2c", port, {".1.3.6.1.4.1.47319"}, dir.path());
    EXPECT_EQ(walk.exit_code, 0) << walk.all();
  }
  WriteFile(fifo, "trap 267 Controller#1 Volume#00 Volume Degraded\n");
  for (std::thread& t : scrapers) t.join();
  EXPECT_EQ(bad.load(), 0);
  EXPECT_EQ(good.load(), 45);

  ASSERT_TRUE(traps.WaitForTraps(2, 1, 10000));
  std::string text = HttpGet(metrics, "/metrics").body;
  for (const char* version : {" v1", " v2c"}) {
    EXPECT_EQ(Samples(text, "kav_traps_sent_total", {sink + version}),
              std::vector<std::string>{"kav_traps_sent_total{sink=\"" + sink + version + "\"} 1"})
        << text;
  }
  // The walks' requests counted for controller 1.
  std::vector<std::string> requests =
      Samples(text, "kav_snmp_requests_total", {"controller=\"1\""});
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_NE(requests[0], "kav_snmp_requests_total{controller=\"1\"} 0");
  EXPECT_EQ(Samples(text, "kav_traps_dropped_total"),
            std::vector<std::string>{"kav_traps_dropped_total 0"});

  // A stop while scrapes are under way ends cleanly.
  std::thread late([&] {
    for (int i = 0; i < 20; ++i) HttpGet(metrics, "/metrics", 5);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(host.Stop(SIGTERM, 10000), 0) << host.log();
  late.join();
}

// Slowness is not silence: a controller whose first answer takes longer than
// a scrape waits, but comes within kavsnmpd's wait bound, is never shown as
// not answering (nor does it lose its series), and a number the agent
// attached no controller for never gets a series, however slowly the agent
// says there is nothing there.
TEST(FakeAgentMetrics, ASlowFirstAnswerIsNoStallAndANumberWithoutControllerHasNoSeries) {
  TempDir dir;
  Daemon host;
  ASSERT_TRUE(host.Start(
      {Kavsnmpd(), "--agent", FakeAgent(), "--listen",
       "udp:127.0.0.1:" + std::to_string(FreeUdpPort()), "--metrics", "127.0.0.1:0", "--max-wait",
       "20"},
      dir.File("kavsnmpd.log"),
      {{"FAKE_AGENT_SLOW_NODES", "1,3"}, {"FAKE_AGENT_SLOW_MS", "6500"}, {"TMPDIR", dir.path()}}));
  ASSERT_TRUE(host.WaitForLog("kavsnmpd: metrics on", 10000)) << host.log();
  const int metrics = MetricsPort(host);
  ASSERT_NE(metrics, 0) << host.log();
  // Scrapes without a time-out of their own wait 5 s for the walk: the
  // first ones end while controller 1, then number 3, keep their first query.
  std::string text;
  bool both_up = false;
  for (int i = 0; i < 5; ++i) {
    text = HttpGet(metrics, "/metrics").body;
    for (const char* line :
         {"kav_controller_up{controller=\"1\"} 0", "kav_controller_up{controller=\"2\"} 0",
          "controller=\"3\"", "controller=\"4\""})
      EXPECT_EQ(text.find(line), std::string::npos) << line << " in scrape " << i << ":\n" << text;
    both_up = Samples(text, "kav_controller_up", {"} 1"}).size() == 2;
  }
  EXPECT_TRUE(both_up) << text << host.log();
  EXPECT_EQ(Samples(text, "kav_exchange_timeouts_total", {"} 0"}).size(), 2u) << text;
  EXPECT_EQ(host.Stop(SIGTERM, 30000), 0) << host.log();
}

// As an AgentX subagent the walk and the figures are the same; traps go to
// the master agent, which is their one receiver.
TEST(FakeAgentMetrics, AnAgentxSubagentServesMetricsToo) {
  TempDir dir;
  std::string fifo = dir.File("traps.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  TrapReceiver traps;
  ASSERT_TRUE(traps.Start(dir.path(), FreeUdpPort()));
  MasterAgent snmpd;
  ASSERT_TRUE(snmpd.Start(dir.path(), FreeUdpPort(), traps.port()))
      << ReadFile(dir.File("snmpd.log"));
  Daemon host;
  ASSERT_TRUE(host.Start({Kavsnmpd(), "--agent", FakeAgent(), "--agentx", snmpd.socket_path(),
                          "--metrics", "127.0.0.1:0"},
                         dir.File("kavsnmpd.log"),
                         {{"FAKE_AGENT_FIFO", fifo}, {"TMPDIR", dir.path()}}));
  ASSERT_TRUE(host.WaitForLog("as an AgentX subagent", 10000)) << host.log();
  // The link comes up while the SNMP side starts, before the metrics listener.
  ASSERT_TRUE(host.WaitForLog("kavsnmpd: metrics on", 10000)) << host.log();
  const int metrics = MetricsPort(host);
  ASSERT_NE(metrics, 0) << host.log();
  RunResult walk = SnmpTool("snmpwalk", "2c", snmpd.port(), {".1.3.6.1.4.1.47319"}, dir.path());
  EXPECT_EQ(walk.exit_code, 0) << walk.all();
  WriteFile(fifo, "trap 391 Controller#1 IDE Channel # 3 Device Failed\n");
  std::string text;
  EXPECT_TRUE(WaitUntil(
      [&] {
        text = HttpGet(metrics, "/metrics").body;
        return Samples(text, "kav_traps_sent_total") ==
               std::vector<std::string>{"kav_traps_sent_total{sink=\"agentx\"} 1"};
      },
      10000, 100))
      << text;
  EXPECT_EQ(Samples(text, "kav_controller_up", {"controller=\"1\""}),
            std::vector<std::string>{"kav_controller_up{controller=\"1\"} 1"});
  std::vector<std::string> requests =
      Samples(text, "kav_snmp_requests_total", {"controller=\"1\""});
  ASSERT_EQ(requests.size(), 1u) << text;
  EXPECT_NE(requests[0], "kav_snmp_requests_total{controller=\"1\"} 0");
  EXPECT_EQ(host.Stop(SIGTERM, 10000), 0) << host.log();
}

TEST(FakeAgentMetrics, TheMetricsAddressMustBeOneIpAndPort) {
  TempDir dir;
  for (const char* bad :
       {"9464", ":9464", "localhost:9464", "127.0.0.1:", "127.0.0.1:99999",
        "127.0.0.1:9464,0.0.0.0:9465", "::1:9464", "[::1]:9464", "127.0.0.1:9464s"}) {
    RunResult r = RunProgram({Kavsnmpd(), "--agent", FakeAgent(), "--metrics", bad});
    EXPECT_EQ(r.exit_code, 2) << bad << ": " << r.all();
    EXPECT_NE(r.err.find("bad metrics address"), std::string::npos) << bad << ": " << r.err;
  }
  // A port someone else holds is a clear start-up failure, not a crash.
  const int taken = FreeTcpPort();
  Daemon holder;
  ASSERT_TRUE(holder.Start({Kavsnmpd(), "--agent", FakeAgent(), "--listen",
                            "udp:127.0.0.1:" + std::to_string(FreeUdpPort()), "--metrics",
                            "127.0.0.1:" + std::to_string(taken)},
                           dir.File("first.log"), {{"TMPDIR", dir.path()}}));
  ASSERT_TRUE(holder.WaitForLog("kavsnmpd: metrics on", 10000)) << holder.log();
  RunResult second = RunProgram({Kavsnmpd(), "--agent", FakeAgent(), "--listen",
                                 "udp:127.0.0.1:" + std::to_string(FreeUdpPort()), "--metrics",
                                 "127.0.0.1:" + std::to_string(taken)},
                                {{"TMPDIR", dir.path()}});
  EXPECT_EQ(second.exit_code, 4) << second.all();
  EXPECT_NE(second.err.find("cannot serve metrics on 127.0.0.1:" + std::to_string(taken)),
            std::string::npos)
      << second.err;
  EXPECT_EQ(holder.Stop(SIGTERM, 10000), 0) << holder.log();
}

}  // namespace
}  // namespace kavit
