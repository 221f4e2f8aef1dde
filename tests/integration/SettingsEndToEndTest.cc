// The agent's settings file as kavsnmpd shows it: kavsim with two controllers,
// kavsnmpd with its metrics endpoint, and the settings file written, changed,
// replaced by something that cannot be read, or missing. The metrics say which
// notification level the agent works with and whether it came from the file;
// the log names the file as this system writes its path.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "tests/integration/support/Http.h"
#include "tests/integration/support/Processes.h"
#include "tests/integration/support/SnmpTools.h"

namespace kavit {
namespace {

class SettingsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    ASSERT_TRUE(MakeHostFolders(dir_.path(), "", &folders_));
    ASSERT_EQ(system(("mkdir -p '" + folders_.program_files + "/KVADM/SNMP'").c_str()), 0);
    ASSERT_TRUE(kavsim_.Start({BinDir() + "/kavsim", "--device-dir", folders_.devices, "--scenario",
                               SourceDir() + "/sim/scenarios/two-controllers.json"},
                              dir_.File("kavsim.log")));
    ASSERT_TRUE(kavsim_.WaitForLog("kavsim: ready", 10000)) << kavsim_.log();
  }

  // The settings file as the platform finds it, with '/' throughout.
  std::string SettingsFile() const { return folders_.program_files + "/KVADM/SNMP/KavSnmp.ini"; }

  // A kavsnmpd of its own for each start, with a log of its own.
  void StartHost() {
    ++starts_;
    host_ = std::make_unique<Daemon>();
    snmp_port_ = FreeUdpPort();
    const std::string log = dir_.File("kavsnmpd-" + std::to_string(starts_) + ".log");
    Env env = folders_.Environment();
    env["TMPDIR"] = dir_.path();
    ASSERT_TRUE(host_->Start(
        {BinDir() + "/kavsnmpd", "--agent", LibDir() + "/libKavSnmpAgent.so", "--listen",
         "udp:127.0.0.1:" + std::to_string(snmp_port_), "--metrics", "127.0.0.1:0"},
        log, env));
    ASSERT_TRUE(host_->WaitForLog("kavsnmpd: metrics on", 20000)) << host_->log();
    std::smatch port;
    const std::string text = host_->log();
    ASSERT_TRUE(std::regex_search(text, port, std::regex("metrics on .* \\(port ([0-9]+)\\)")))
        << text;
    metrics_port_ = std::stoi(port[1]);
  }

  void StopHost() {
    ASSERT_NE(host_, nullptr);
    EXPECT_EQ(host_->Stop(SIGTERM, 10000), 0) << host_->log();
    host_.reset();
  }

  // "level read" from the two gauges, or "absent" for one without a sample.
  std::string Gauges() {
    const std::string text = HttpGet(metrics_port_, "/metrics").body;
    std::string shown;
    for (const char* metric : {"kav_trap_notification_level", "kav_settings_file_read"}) {
      std::vector<std::string> samples = Samples(text, metric);
      if (!shown.empty()) shown += " ";
      shown += samples.size() == 1 ? samples[0].substr(samples[0].rfind(' ') + 1) : "absent";
    }
    return shown;
  }

  // Waits until the gauges read `expected`; each scrape walks the agent's
  // view, so the agent reads its settings again for it. Returns what they
  // read last.
  std::string WaitForGauges(const std::string& expected) {
    std::string last;
    WaitUntil([&] { return (last = Gauges()) == expected; }, 15000, 200);
    return last;
  }

  TempDir dir_;
  HostFolders folders_;
  Daemon kavsim_;
  std::unique_ptr<Daemon> host_;
  int starts_ = 0;
  int snmp_port_ = 0;
  int metrics_port_ = 0;
};

// The level in force and whether it was read from the file, through a start
// with a file, a change, a file that can no longer be read (the agent keeps
// the settings it read), a start with only that unreadable file (the
// defaults), and a start without any file (the defaults).
TEST_F(SettingsEndToEnd, MetricsShowTheLevelInForceAndWhetherTheFileWasRead) {
  const std::string file = SettingsFile();
  WriteFile(file, "[SNMP]\nNoLevel=2\nCommunity=public\n");
  ASSERT_NO_FATAL_FAILURE(StartHost());
  EXPECT_TRUE(host_->WaitForLog("kavsnmpd: Settings read from " + file +
                                    ": notification level 2 (serious and error events are sent), "
                                    "community p***",
                                5000))
      << host_->log();
  EXPECT_EQ(WaitForGauges("2 1"), "2 1") << host_->log();

  // A change applies at the next read, without a restart.
  WriteFile(file, "[SNMP]\nNoLevel=4\nCommunity=public\n");
  EXPECT_EQ(WaitForGauges("4 1"), "4 1") << host_->log();

  // Something at the file's name that cannot be read: what was read stays in
  // force, and says so.
  ASSERT_EQ(unlink(file.c_str()), 0);
  ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);
  RunResult get =
      SnmpTool("snmpget", "2c", snmp_port_, {".1.3.6.1.4.1.47319.1.1.1.1.0"}, dir_.path());
  EXPECT_TRUE(host_->WaitForLog("kavsnmpd: warning: Settings file " + file +
                                    " could not be read (not a regular file): keeping the settings "
                                    "read before, notification level 4",
                                5000))
      << host_->log() << get.all();
  EXPECT_EQ(Gauges(), "4 1");
  ASSERT_NO_FATAL_FAILURE(StopHost());

  // Started with only that: the defaults, traps off.
  ASSERT_NO_FATAL_FAILURE(StartHost());
  EXPECT_TRUE(host_->WaitForLog("kavsnmpd: warning: Settings file " + file +
                                    " could not be read (not a regular file): using the defaults, "
                                    "notification level 0 (traps are off)",
                                5000))
      << host_->log();
  EXPECT_EQ(WaitForGauges("0 0"), "0 0") << host_->log();
  ASSERT_NO_FATAL_FAILURE(StopHost());

  ASSERT_EQ(unlink(file.c_str()), 0);
  ASSERT_NO_FATAL_FAILURE(StartHost());
  EXPECT_TRUE(host_->WaitForLog("kavsnmpd: warning: Settings file " + file +
                                    " could not be read (not found): using the defaults",
                                5000))
      << host_->log();
  EXPECT_EQ(WaitForGauges("0 0"), "0 0") << host_->log();
  // A file written while it runs is read at the next query.
  WriteFile(file, "[SNMP]\nNoLevel=3\nCommunity=public\n");
  EXPECT_EQ(WaitForGauges("3 1"), "3 1") << host_->log();
  ASSERT_NO_FATAL_FAILURE(StopHost());
}

// Every line that names the settings file names it as a shell would take it:
// the start-up line and the agent's report of the settings in force.
TEST_F(SettingsEndToEnd, TheLogShowsTheSettingsFileWithSlashes) {
  WriteFile(SettingsFile(), "[SNMP]\nNoLevel=1\nCommunity=public\n");
  ASSERT_NO_FATAL_FAILURE(StartHost());
  const std::string log = host_->log();
  EXPECT_NE(log.find(", settings file " + SettingsFile() + ", log level info"), std::string::npos)
      << log;
  EXPECT_NE(log.find("kavsnmpd: Settings read from " + SettingsFile() + ": notification level 1"),
            std::string::npos)
      << log;
  EXPECT_EQ(log.find('\\'), std::string::npos) << log;
  ASSERT_NO_FATAL_FAILURE(StopHost());
}

}  // namespace
}  // namespace kavit
