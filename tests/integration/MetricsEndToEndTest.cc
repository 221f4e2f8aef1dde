// kavsnmpd's metrics endpoint and the monitoring/ folder end to end: kavsim
// with two controllers (the second one degraded), kavsnmpd with --metrics, a
// real Prometheus scraping it with the shipped alert rules, the Net-SNMP tools
// reading controller 2 by name with the shipped MIBs, and Debian's
// snmp_exporter polling kavsnmpd with the shipped module.
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/integration/support/Http.h"
#include "tests/integration/support/Processes.h"
#include "tests/integration/support/SnmpTools.h"

namespace kavit {
namespace {

using Clock = std::chrono::steady_clock;

class Metrics : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    devices_ = dir_.File("devices");
    ASSERT_EQ(mkdir(devices_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir_.File("ipc").c_str(), 0755), 0);
    ASSERT_EQ(system(("mkdir -p " + dir_.File("pf/KVADM/SNMP")).c_str()), 0);
    WriteFile(dir_.File("pf/KVADM/SNMP/KavSnmp.ini"), "[SNMP]\nNoLevel=4\nCommunity=public\n");
    ASSERT_TRUE(kavsim_.Start({BinDir() + "/kavsim", "--device-dir", devices_, "--scenario",
                               SourceDir() + "/sim/scenarios/two-controllers.json"},
                              dir_.File("kavsim.log")));
    ASSERT_TRUE(kavsim_.WaitForLog("kavsim: ready", 10000)) << kavsim_.log();
    snmp_port_ = FreeUdpPort();
    ASSERT_TRUE(
        host_.Start({BinDir() + "/kavsnmpd", "--agent", LibDir() + "/libKavSnmpAgent.so",
                     "--listen", "udp:127.0.0.1:" + std::to_string(snmp_port_), "--metrics",
                     "127.0.0.1:0", "--trap-sink", "127.0.0.1:" + std::to_string(FreeUdpPort())},
                    dir_.File("kavsnmpd.log"),
                    {{"KAV_DEVICE_DIR", devices_},
                     {"KAV_IPC_DIR", dir_.File("ipc")},
                     {"KAV_PROGRAM_FILES", dir_.File("pf")},
                     {"TMPDIR", dir_.path()}}));
    ASSERT_TRUE(host_.WaitForLog("kavsnmpd: metrics on", 20000)) << host_.log();
    std::smatch port;
    std::string log = host_.log();
    ASSERT_TRUE(std::regex_search(log, port, std::regex("metrics on .* \\(port ([0-9]+)\\)")))
        << log;
    metrics_port_ = std::stoi(port[1]);
  }

  RunResult Kavsimctl(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {BinDir() + "/kavsimctl", "--device-dir", devices_};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv);
  }

  // The Net-SNMP tools with every MIB module on the path: Debian's own, ours
  // and the stand-ins for the standard ones (and nothing else a machine may
  // have installed, so the test sees the same modules everywhere).
  RunResult WithAllMibs(const std::string& tool, const std::vector<std::string>& args) {
    std::vector<std::string> argv = {
        tool,
        "-v2c",
        "-c",
        "public",
        "-t",
        "10",
        "-r",
        "0",
        "-M",
        "/usr/share/snmp/mibs:" + SourceDir() + "/mibs:" + SourceDir() + "/mibs/base",
        "-m",
        "ALL",
        "127.0.0.1:" + std::to_string(snmp_port_)};
    argv.insert(argv.end(), args.begin(), args.end());
    Env env = ToolEnv(dir_.path());
    // Made beforehand, so the tools' notice that they created it is not
    // mistaken for a complaint.
    mkdir((env["SNMP_PERSISTENT_DIR"] + "/cert_indexes").c_str(), 0700);
    return RunProgram(argv, env, 60000);
  }

  std::string Scrape() {
    HttpAnswer answer = HttpGet(metrics_port_, "/metrics");
    EXPECT_EQ(answer.status, 200);
    return answer.body;
  }

  TempDir dir_;
  std::string devices_;
  Daemon kavsim_;
  Daemon host_;
  int snmp_port_ = 0;
  int metrics_port_ = 0;
};

// A private Prometheus that scrapes kavsnmpd every second and evaluates the
// shipped alert rules.
class Prometheus {
 public:
  bool Start(const TempDir& dir, int target_port) {
    port_ = FreeTcpPort();
    WriteFile(dir.File("prometheus.yml"),
              "global:\n"
              "  scrape_interval: 1s\n"
              "  scrape_timeout: 1s\n"
              "  evaluation_interval: 1s\n"
              "rule_files:\n"
              "  - " +
                  SourceDir() +
                  "/monitoring/kavor-rules.yml\n"
                  "scrape_configs:\n"
                  "  - job_name: kavsnmpd\n"
                  "    static_configs:\n"
                  "      - targets: ['127.0.0.1:" +
                  std::to_string(target_port) + "']\n");
    // A scrape waits up to 5 s for a stalled controller; this test's
    // controllers answer, and the short interval shows a change quickly.
    if (!daemon_.Start({"prometheus", "--config.file=" + dir.File("prometheus.yml"),
                        "--storage.tsdb.path=" + dir.File("prometheus-data"),
                        "--web.listen-address=127.0.0.1:" + std::to_string(port_)},
                       dir.File("prometheus.log")))
      return false;
    return WaitUntil([&] { return HttpGet(port_, "/-/ready", 2).status == 200; }, 30000, 100);
  }

  // The result vector of an instant query, or null when the query failed.
  nlohmann::json Query(const std::string& promql) {
    HttpAnswer answer = HttpGet(port_, "/api/v1/query?query=" + UrlEncode(promql));
    if (answer.status != 200) return nullptr;
    nlohmann::json reply = nlohmann::json::parse(answer.body, nullptr, false);
    if (reply.is_discarded() || reply.value("status", "") != "success") return nullptr;
    return reply["data"]["result"];
  }

  // Polls the query until some result satisfies the condition.
  bool WaitFor(const std::string& promql,
               const std::function<bool(const nlohmann::json&)>& condition, int timeout_ms) {
    return WaitUntil(
        [&] {
          nlohmann::json result = Query(promql);
          if (!result.is_array()) return false;
          for (const nlohmann::json& sample : result)
            if (condition(sample)) return true;
          return false;
        },
        timeout_ms, 250);
  }

  Daemon& daemon() { return daemon_; }

 private:
  Daemon daemon_;
  int port_ = 0;
};

std::string Label(const nlohmann::json& sample, const char* name) {
  return sample["metric"].value(name, "");
}
double Value(const nlohmann::json& sample) {
  return std::stod(sample["value"][1].get<std::string>());
}

TEST_F(Metrics, PrometheusSeesBothControllersTheDegradedVolumeAndAChange) {
  Prometheus prometheus;
  ASSERT_TRUE(prometheus.Start(dir_, metrics_port_)) << prometheus.daemon().log();

  for (const char* controller : {"1", "2"}) {
    EXPECT_TRUE(prometheus.WaitFor(
        "kav_controller_up",
        [&](const nlohmann::json& s) {
          return Label(s, "controller") == controller && Value(s) == 1;
        },
        20000))
        << controller << "\n"
        << prometheus.Query("kav_controller_up").dump() << "\n"
        << host_.log();
  }
  nlohmann::json degraded = prometheus.Query("kav_volume_set_state{controller=\"2\"}");
  ASSERT_TRUE(degraded.is_array() && degraded.size() == 1) << degraded.dump();
  EXPECT_EQ(Label(degraded[0], "state"), "degraded");
  EXPECT_EQ(Label(degraded[0], "volume_set_index"), "1");
  EXPECT_EQ(Value(degraded[0]), 2);
  nlohmann::json names = prometheus.Query("kav_volume_set_name_info{controller=\"2\"}");
  ASSERT_TRUE(names.is_array() && names.size() == 1) << names.dump();
  EXPECT_EQ(Label(names[0], "volume_set_name"), "Archive");
  nlohmann::json normal =
      prometheus.Query("kav_volume_set_state{controller=\"1\",state=\"normal\"}");
  EXPECT_TRUE(normal.is_array() && normal.size() == 2) << normal.dump();
  // The settings in force: level 4, read from the file.
  for (const char* settings : {"kav_trap_notification_level == 4", "kav_settings_file_read == 1"}) {
    nlohmann::json in_force = prometheus.Query(settings);
    EXPECT_TRUE(in_force.is_array() && in_force.size() == 1) << settings << in_force.dump();
  }

  // The shipped rules see it too: the degraded volume and raid set and the
  // failed disk of controller 2, and nothing of controller 1.
  for (const char* alert : {"KavorVolumeSetDegraded", "KavorRaidSetDegraded", "KavorDiskFailed"}) {
    EXPECT_TRUE(prometheus.WaitFor(
        std::string("ALERTS{alertname=\"") + alert + "\"}",
        [](const nlohmann::json& s) { return Label(s, "controller") == "2"; }, 20000))
        << alert;
    nlohmann::json on_first =
        prometheus.Query(std::string("ALERTS{alertname=\"") + alert + "\",controller=\"1\"}");
    EXPECT_TRUE(on_first.is_array() && on_first.empty()) << on_first.dump();
  }

  // An event moves controller 2's event pointer; the next scrapes show it.
  nlohmann::json pointer = prometheus.Query("kav_ctl_event_pointer{controller=\"2\"}");
  ASSERT_TRUE(pointer.is_array() && pointer.size() == 1) << pointer.dump();
  const double before = Value(pointer[0]);
  RunResult event =
      Kavsimctl({"event", "--port", "9", "--type", "2", "--code", "12", "--name", "Archive"});
  ASSERT_EQ(event.exit_code, 0) << event.all();
  EXPECT_TRUE(prometheus.WaitFor(
      "kav_ctl_event_pointer{controller=\"2\"}",
      [&](const nlohmann::json& s) { return Value(s) == before + 1; }, 15000))
      << prometheus.Query("kav_ctl_event_pointer").dump();
  // The event became a trap, which kavsnmpd counts for its receiver.
  EXPECT_TRUE(prometheus.WaitFor(
      "kav_traps_sent_total", [](const nlohmann::json& s) { return Value(s) >= 1; }, 15000));
  // Every query of the shipped dashboard is one Prometheus takes, and those
  // about the controllers' state find it.
  std::ifstream dashboard_file(SourceDir() + "/monitoring/grafana/kavor-raid.json");
  nlohmann::json dashboard = nlohmann::json::parse(dashboard_file, nullptr, false);
  ASSERT_FALSE(dashboard.is_discarded());
  int queries = 0;
  for (const nlohmann::json& panel : dashboard["panels"]) {
    for (const nlohmann::json& target : panel["targets"]) {
      std::string expr =
          std::regex_replace(target["expr"].get<std::string>(), std::regex("\\$instance"), ".*");
      nlohmann::json result = prometheus.Query(expr);
      EXPECT_TRUE(result.is_array()) << panel["title"] << ": " << expr;
      const std::string title = panel["title"];
      if (title == "Volume sets" || title == "Raid sets" || title == "Disks" ||
          title == "Controller temperature") {
        EXPECT_FALSE(result.empty()) << title << ": " << expr;
      }
      ++queries;
    }
  }
  EXPECT_GT(queries, 10);

  // Prometheus's own scrapes went through the agent, not as SNMP requests.
  EXPECT_TRUE(prometheus.WaitFor(
      "kav_snmp_requests_total{controller=\"2\"}",
      [](const nlohmann::json& s) { return Value(s) == 0; }, 5000));
}

TEST_F(Metrics, OwnFiguresCountRequestsPerController) {
  RunResult walk = WithAllMibs("snmpwalk", {"1.3.6.1.4.1.47319"});
  ASSERT_EQ(walk.exit_code, 0) << walk.all();
  std::string text = Scrape();
  for (const char* controller : {"1", "2"}) {
    std::vector<std::string> requests = Samples(text, "kav_snmp_requests_total",
                                                {std::string("controller=\"") + controller + "\""});
    ASSERT_EQ(requests.size(), 1u) << text;
    EXPECT_NE(requests[0].substr(requests[0].rfind(' ') + 1), "0") << requests[0];
    EXPECT_EQ(Samples(text, "kav_snmp_request_duration_seconds_count",
                      {std::string("controller=\"") + controller + "\""})
                  .size(),
              1u);
  }
  EXPECT_EQ(Samples(text, "kav_snmp_request_errors_total", {"controller=\"1\""}),
            std::vector<std::string>{"kav_snmp_request_errors_total{controller=\"1\"} 0"});
  // A GET of an object the controller does not have is an error of its own.
  RunResult missing = WithAllMibs("snmpget", {"1.3.6.1.4.1.47319.1.2.4.1.1.2.9"});
  EXPECT_NE(missing.out.find("No Such Instance"), std::string::npos) << missing.all();
  EXPECT_EQ(Samples(Scrape(), "kav_snmp_request_errors_total", {"controller=\"2\""}),
            std::vector<std::string>{"kav_snmp_request_errors_total{controller=\"2\"} 1"});
  EXPECT_EQ(host_.Stop(SIGTERM, 10000), 0) << host_.log();
}

// promtool's linter finds nothing wrong with a scrape, and the answer names
// the exposition format's version, as Prometheus expects.
TEST_F(Metrics, PromtoolFindsTheExpositionValid) {
  HttpAnswer answer = HttpGet(metrics_port_, "/metrics");
  ASSERT_EQ(answer.status, 200);
  EXPECT_NE(answer.head.find("Content-Type: text/plain; version=0.0.4; charset=utf-8"),
            std::string::npos)
      << answer.head;
  WriteFile(dir_.File("scrape.txt"), answer.body);
  RunResult lint = RunProgram({"sh", "-c", "promtool check metrics < " + dir_.File("scrape.txt")});
  EXPECT_EQ(lint.exit_code, 0) << lint.all();
  EXPECT_EQ(lint.out + lint.err, "");
  // Only /metrics is served, and only to GET (and HEAD).
  EXPECT_EQ(HttpGet(metrics_port_, "/").status, 404);
  EXPECT_EQ(HttpGet(metrics_port_, "/metrics/../x").status, 404);
}

// A controller that refuses every command (a status letter) is passed over at
// once; it shows as not answering until it answers again, with the state it
// last reported.
TEST_F(Metrics, ARefusingControllerIsShownAsNotAnsweringUntilItAnswers) {
  ASSERT_EQ(Samples(Scrape(), "kav_controller_up", {"controller=\"2\""}),
            std::vector<std::string>{"kav_controller_up{controller=\"2\"} 1"});
  ASSERT_EQ(Kavsimctl({"fault", "--port", "9", "status-letter", "on"}).exit_code, 0);
  std::string refusing = Scrape();
  EXPECT_EQ(Samples(refusing, "kav_controller_up", {"controller=\"2\""}),
            std::vector<std::string>{"kav_controller_up{controller=\"2\"} 0"})
      << refusing;
  EXPECT_EQ(Samples(refusing, "kav_disk_state", {"controller=\"2\""}).size(), 3u);
  EXPECT_EQ(Samples(refusing, "kav_disk_state", {"controller=\"1\""}).size(), 5u);
  // Controllers 3 and 4 do not exist and have no series at all.
  EXPECT_TRUE(Samples(refusing, "kav_controller_up", {"controller=\"3\""}).empty());
  ASSERT_EQ(Kavsimctl({"fault", "--port", "9", "status-letter", "off"}).exit_code, 0);
  std::string back = Scrape();
  EXPECT_EQ(Samples(back, "kav_controller_up", {"controller=\"2\""}),
            std::vector<std::string>{"kav_controller_up{controller=\"2\"} 1"});
  EXPECT_EQ(Samples(back, "kav_disk_state", {"controller=\"2\"", "state=\"failed\""}),
            std::vector<std::string>{
                "kav_disk_state{controller=\"2\",disk_index=\"2\",state=\"failed\"} 4"});
}

// The shipped MIB files with -m ALL: controller 2's objects by name, as a
// table, and not one warning about a missing module or type.
TEST_F(Metrics, NetSnmpToolsNameControllerTwosObjects) {
  RunResult walk = WithAllMibs("snmpwalk", {"1.3.6.1.4.1.47319"});
  ASSERT_EQ(walk.exit_code, 0) << walk.all();
  EXPECT_EQ(walk.err, "");
  EXPECT_NE(walk.out.find("KAVOR-RAID-C2-MIB::kavC2VolumeSetState.1 = INTEGER: degraded(2)"),
            std::string::npos)
      << walk.out;
  EXPECT_NE(walk.out.find("KAVOR-RAID-MIB::kavVolumeSetState.2 = INTEGER: normal(1)"),
            std::string::npos);
  EXPECT_EQ(walk.out.find("kavorProducts."), std::string::npos) << "objects without a name";
  RunResult table =
      WithAllMibs("snmptable", {"-Cf", ",", "KAVOR-RAID-C2-MIB::kavC2VolumeSetTable"});
  ASSERT_EQ(table.exit_code, 0) << table.all();
  EXPECT_EQ(table.err, "");
  EXPECT_NE(table.out.find("Archive,1,5,1907738 MB,64 KB,degraded,0 percent"), std::string::npos)
      << table.out;
}

TEST_F(Metrics, SnmpExporterWithTheShippedModuleReturnsControllerTwo) {
  Daemon exporter;
  const int port = FreeTcpPort();
  ASSERT_TRUE(exporter.Start({"prometheus-snmp-exporter",
                              "--config.file=" + SourceDir() + "/monitoring/snmp-exporter/snmp.yml",
                              "--web.listen-address=127.0.0.1:" + std::to_string(port)},
                             dir_.File("snmp-exporter.log")));
  ASSERT_TRUE(WaitUntil([&] { return HttpGet(port, "/", 2).status == 200; }, 20000, 100))
      << exporter.log();
  HttpAnswer answer =
      HttpGet(port, "/snmp?module=kavor_raid&target=127.0.0.1:" + std::to_string(snmp_port_), 60);
  ASSERT_EQ(answer.status, 200) << answer.body << exporter.log();
  EXPECT_EQ(Samples(answer.body, "kavC2VolumeSetState"),
            std::vector<std::string>{
                "kavC2VolumeSetState{kavC2VolumeSetIndex=\"1\",kavC2VolumeSetName=\"Archive\"} 2"})
      << answer.body;
  EXPECT_EQ(Samples(answer.body, "kavC2DiskState", {"kavC2DiskIndex=\"2\""}),
            std::vector<std::string>{"kavC2DiskState{kavC2DiskIndex=\"2\"} 4"});
  EXPECT_EQ(Samples(answer.body, "kavVolumeSetState").size(), 2u) << answer.body;
  EXPECT_EQ(Samples(answer.body, "snmp_scrape_pdus_returned").size(), 1u);
}

// A controller that stops answering holds the walk's query until kavsnmpd's
// wait bound (5 s) gives it up, which counts as a time-out. No scrape waits
// longer than the scraper allows, and every one of them, before, during and
// after the stall, shows the stalled controller's state series with the
// values it last reported (so the alerts on them carry on), with
// kav_controller_up 0 and the time of its last answer standing still while it
// stalls. Controllers 3 and 4 do not exist: no scrape shows any series of
// theirs, however long the stall.
TEST_F(Metrics, AStalledControllerKeepsItsSeriesAndNoOtherControllerAppears) {
  const std::string scraper_timeout = "X-Prometheus-Scrape-Timeout-Seconds: 1.5\r\n";
  auto scrape = [&] {
    auto started = Clock::now();
    HttpAnswer answer = HttpGet(metrics_port_, "/metrics", 30, scraper_timeout);
    EXPECT_EQ(answer.status, 200);
    EXPECT_LT(Clock::now() - started, std::chrono::milliseconds(1500))
        << "past the scraper's time-out";
    for (const char* other : {"controller=\"3\"", "controller=\"4\""}) {
      std::istringstream lines(answer.body);
      std::string line;
      while (std::getline(lines, line))
        EXPECT_TRUE(line.empty() || line[0] == '#' || line.find(other) == std::string::npos)
            << "a controller that does not exist: " << line;
    }
    return answer.body;
  };
  const std::vector<std::string> degraded = {
      "kav_volume_set_state{controller=\"2\",volume_set_index=\"1\",state=\"degraded\"} 2"};
  std::string healthy = scrape();
  ASSERT_EQ(Samples(healthy, "kav_volume_set_state", {"controller=\"2\""}), degraded) << healthy;
  std::vector<std::string> last_answer;

  ASSERT_EQ(Kavsimctl({"fault", "--port", "9", "no-answer", "on"}).exit_code, 0);
  int stalled_scrapes = 0;
  std::string during;
  // Scrapes for the time-out and beyond, as Prometheus would.
  const auto until = Clock::now() + std::chrono::seconds(14);
  while (Clock::now() < until) {
    during = scrape();
    EXPECT_EQ(Samples(during, "kav_volume_set_state", {"controller=\"2\""}), degraded) << during;
    EXPECT_EQ(Samples(during, "kav_volume_set_state", {"controller=\"1\""}).size(), 2u);
    if (Samples(during, "kav_controller_up", {"controller=\"2\""}) ==
        std::vector<std::string>{"kav_controller_up{controller=\"2\"} 0"}) {
      std::vector<std::string> now =
          Samples(during, "kav_controller_last_answer_timestamp_seconds", {"controller=\"2\""});
      EXPECT_EQ(now.size(), 1u) << during;
      if (stalled_scrapes++ == 0) last_answer = now;
      EXPECT_EQ(now, last_answer) << "the last answer's time moves during a stall";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  EXPECT_GT(stalled_scrapes, 3) << during << host_.log();
  EXPECT_NE(Samples(during, "kav_exchange_timeouts_total", {"controller=\"2\""}),
            std::vector<std::string>{"kav_exchange_timeouts_total{controller=\"2\"} 0"});

  ASSERT_EQ(Kavsimctl({"fault", "--port", "9", "no-answer", "off"}).exit_code, 0);
  std::string recovered;
  EXPECT_TRUE(WaitUntil(
      [&] {
        recovered = scrape();
        return Samples(recovered, "kav_controller_up", {"controller=\"2\""}) ==
               std::vector<std::string>{"kav_controller_up{controller=\"2\"} 1"};
      },
      30000, 500))
      << recovered << host_.log();
  EXPECT_EQ(Samples(recovered, "kav_volume_set_state", {"controller=\"2\""}), degraded);
  EXPECT_NE(
      Samples(recovered, "kav_controller_last_answer_timestamp_seconds", {"controller=\"2\""}),
      last_answer);
}

}  // namespace
}  // namespace kavit
