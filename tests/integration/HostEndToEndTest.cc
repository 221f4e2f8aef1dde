// kavsnmpd with the real agent against simulated controllers, end to end with
// the real Net-SNMP managers, snmptrapd and (for AgentX) snmpd. The query
// tests serve the scenario in-process so they can read and change the model;
// the per-level trap test and the restart test drive a kavsim process with
// kavsimctl, as an operator would.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "sim/Simulator.h"
#include "sim/snmp/MibView.h"
#include "tests/integration/support/Http.h"
#include "tests/integration/support/Processes.h"
#include "tests/integration/support/SnmpTools.h"

namespace kavit {
namespace {

const char kView[] = ".1.3.6.1.4.1.47319";
constexpr int kPorts[] = {2, 9};  // controller numbers 1 and 2

std::string Kavsnmpd() { return BinDir() + "/kavsnmpd"; }
std::string Agent() { return LibDir() + "/libKavSnmpAgent.so"; }
std::string Scenario(const std::string& name) { return SourceDir() + "/sim/scenarios/" + name; }

// The test notification's message, as kavsnmpd composes it on this host.
std::string TestMessage() {
  char host[256] = {};
  gethostname(host, sizeof host - 1);
  return std::string("Test Event: test notification from kavsnmpd on ") + host;
}

// A notification's bindings after sysUpTime.0, whose value differs from one
// sending to the next.
std::string AfterUptime(const std::string& bindings) {
  size_t tab = bindings.find('\t');
  return tab == std::string::npos ? "" : bindings.substr(tab + 1);
}

std::string OidText(const kavsim::OidPath& name) {
  std::string text;
  for (uint32_t id : name) text += "." + std::to_string(id);
  return text;
}

// How snmpwalk -On prints a value of the firmware's MIB; empty when the text
// is printed in a form this test does not reproduce (hex).
std::string Printed(const kavsim::MibObject& object) {
  if (object.is_integer) return "INTEGER: " + std::to_string(object.integer);
  if (object.text.empty()) return "\"\"";
  for (unsigned char c : object.text)
    if (c < 0x20 || c >= 0x7f || c == '"' || c == '\\') return "";
  return "STRING: \"" + object.text + "\"";
}

class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    devices_ = dir_.File("devices");
    ASSERT_EQ(mkdir(devices_.c_str(), 0755), 0);
    ipc_ = dir_.File("ipc");
    ASSERT_EQ(mkdir(ipc_.c_str(), 0755), 0);
    ASSERT_EQ(system(("mkdir -p " + dir_.File("pf/KVADM/SNMP")).c_str()), 0);
    WriteSettings(4, "public");
  }

  void WriteSettings(int level, const std::string& community) {
    // Written whole and renamed, as the tray tool's writer does.
    std::string path = dir_.File("pf/KVADM/SNMP/KavSnmp.ini");
    WriteFile(path + ".new", "[HTTPPROXY]\nPort=81\n[SNMP]\nNoLevel=" + std::to_string(level) +
                                 "\nCommunity=" + community + "\n");
    ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
  }

  void ServeInProcess(const std::string& scenario = "two-controllers.json") {
    std::string error;
    sim_ = kavsim::Simulator::LoadFile(Scenario(scenario), &error);
    ASSERT_TRUE(sim_) << error;
    server_ = std::make_unique<kavsim::DeviceServer>(*sim_, devices_);
    ASSERT_TRUE(server_->Start(&error)) << error;
  }

  void ServeWithKavsim(const std::string& scenario = "two-controllers.json",
                       const std::string& log = "kavsim.log") {
    ASSERT_TRUE(kavsim_.Start(
        {BinDir() + "/kavsim", "--device-dir", devices_, "--scenario", Scenario(scenario)},
        dir_.File(log)));
    ASSERT_TRUE(kavsim_.WaitForLog("kavsim: ready", 10000)) << kavsim_.log();
  }

  // Its own device, settings and IPC directories: the port mutexes are
  // machine-wide, and a test holding one through a silent controller's
  // time-out must not stall the hosts of other tests.
  Env HostEnv() const {
    Env env = {{"KAV_DEVICE_DIR", devices_},
               {"KAV_IPC_DIR", ipc_},
               {"KAV_PROGRAM_FILES", dir_.File("pf")},
               {"KAV_AGENT_TRACE", dir_.File("agent-trace.log")},
               {"KAV_STATE_DIR", dir_.File("state")}};
    env.insert(more_env_.begin(), more_env_.end());
    return env;
  }

  // Set by a test before StartHost: variables of its own for kavsnmpd.
  Env more_env_;

  void StartHost(const std::vector<std::string>& extra = {},
                 const std::string& log = "kavsnmpd.log") {
    // A restarted host keeps its address and its trap receiver.
    if (port_ == 0) port_ = FreeUdpPort();
    if (traps_.port() == 0) ASSERT_TRUE(traps_.Start(dir_.path(), FreeUdpPort()));
    std::vector<std::string> args = {Kavsnmpd(),
                                     "--agent",
                                     Agent(),
                                     "--listen",
                                     "udp:127.0.0.1:" + std::to_string(port_),
                                     "--trap-sink",
                                     "127.0.0.1:" + std::to_string(traps_.port())};
    args.insert(args.end(), extra.begin(), extra.end());
    ASSERT_TRUE(host_.Start(args, dir_.File(log), HostEnv()));
    ASSERT_TRUE(host_.WaitForLog("kavsnmpd: serving", 20000)) << host_.log();
  }

  // The value of one sample on kavsnmpd's metrics endpoint (its whole name
  // with labels), or -1.
  double MetricValue(const std::string& sample) {
    const std::string text = HttpGet(metrics_port_, "/metrics").body;
    const std::string metric = sample.substr(0, sample.find('{'));
    for (const std::string& line : Samples(text, metric)) {
      if (line.rfind(sample + " ", 0) == 0) return std::stod(line.substr(sample.size() + 1));
    }
    return -1;
  }

  // Every object both controllers' engines serve, named as the host serves
  // them (the ninth sub-identifier is the controller number).
  std::vector<VarLine> ExpectedWalk() {
    std::vector<VarLine> lines;
    for (int number = 1; number <= 2; ++number) {
      std::vector<kavsim::MibObject> view;
      sim_->At(kPorts[number - 1])->WithState([&](kavsim::FirmwareState& s) {
        view = kavsim::BuildMibView(s);
      });
      for (kavsim::MibObject& object : view) {
        object.name[8] = static_cast<uint32_t>(number);
        lines.push_back({OidText(object.name), Printed(object)});
      }
    }
    return lines;
  }

  RunResult Tool(const std::string& tool, const std::string& version,
                 const std::vector<std::string>& args, int timeout_s = 5) {
    return SnmpTool(tool, version, port_, args, dir_.path(), "public", timeout_s);
  }

  // Traps received so far whose binding carries the text.
  int TrapsWith(const std::string& text) const {
    int n = 0;
    for (const ReceivedTrap& t : traps_.Traps()) n += t.bindings.find(text) != std::string::npos;
    return n;
  }

  // Logs an event named `name` on the controllers at `ports` (Volume
  // Degraded, severity 1: sent at every notification level but 0) and waits
  // for their traps. Each controller's events are read, judged and sent in
  // order, so once its marker is in, every trap an event logged there before
  // could bring is in too: a later event's trap, rather than a pause, shows
  // that nothing more comes.
  ::testing::AssertionResult Marker(const std::vector<int>& ports, const std::string& name) {
    for (int port : ports) {
      if (sim_) {
        sim_->At(port)->AppendEvent(2, 11, 0, name);
        continue;
      }
      RunResult r =
          RunProgram({BinDir() + "/kavsimctl", "--device-dir", devices_, "event", "--port",
                      std::to_string(port), "--type", "2", "--code", "11", "--name", name});
      if (r.exit_code != 0) return ::testing::AssertionFailure() << r.all();
    }
    for (int port : ports) {
      const int number = port == kPorts[0] ? 1 : 2;
      const std::string text =
          "\"Controller#" + std::to_string(number) + " " + name + " Volume Degraded\"";
      if (!WaitUntil([&] { return TrapsWith(text) == 1; }, 8000, 50))
        return ::testing::AssertionFailure() << "no trap for the marker event " << text << "\n"
                                             << ReadFile(dir_.File("snmptrapd.log"));
    }
    return ::testing::AssertionSuccess();
  }

  // The traps received so far, less those of marker events (named Marker...).
  std::vector<ReceivedTrap> TrapsBesidesMarkers() const {
    std::vector<ReceivedTrap> traps;
    for (const ReceivedTrap& t : traps_.Traps())
      if (t.bindings.find(" Marker") == std::string::npos) traps.push_back(t);
    return traps;
  }

  // The event pointer kavsnmpd's state file holds for the controller at
  // `port` (served in-process): how far the agent has read its events, sent
  // as traps or not; -1 before it holds one.
  long SavedEventPointer(int port) {
    std::string serial;
    sim_->At(port)->WithState([&](kavsim::FirmwareState& s) { serial = s.serial; });
    std::istringstream lines(ReadFile(dir_.File("state/kavsnmpd-events")));
    std::string line;
    while (std::getline(lines, line)) {
      std::istringstream words(line);
      std::string key;
      long slots = 0, pointer = -1;
      if (words >> key >> slots >> pointer && key == serial) return pointer;
    }
    return -1;
  }

  TempDir dir_;
  std::string devices_;
  std::string ipc_;
  std::unique_ptr<kavsim::Simulator> sim_;
  std::unique_ptr<kavsim::DeviceServer> server_;
  Daemon kavsim_;
  TrapReceiver traps_;
  Daemon host_;
  int port_ = 0;
  int metrics_port_ = 0;
};

void ExpectSameWalk(const std::vector<VarLine>& got, const std::vector<VarLine>& expected) {
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].oid, expected[i].oid) << i;
    if (!expected[i].value.empty()) EXPECT_EQ(got[i].value, expected[i].value) << got[i].oid;
  }
}

std::vector<VarLine> WalkLines(const RunResult& r) {
  std::vector<VarLine> lines = ParseVarLines(r.out);
  if (!lines.empty() && lines.back().value.find("No more variables") != std::string::npos)
    lines.pop_back();
  return lines;
}

TEST_F(EndToEnd, WalksGiveBothControllersObjectsAndGetSeesAStateChange) {
  ASSERT_NO_FATAL_FAILURE(ServeInProcess());
  ASSERT_NO_FATAL_FAILURE(StartHost());
  std::vector<VarLine> expected = ExpectedWalk();
  ASSERT_GT(expected.size(), 20u);
  struct Walk {
    const char* tool;
    const char* version;
  } walks[] = {{"snmpwalk", "1"}, {"snmpwalk", "2c"}, {"snmpbulkwalk", "2c"}};
  for (const Walk& walk : walks) {
    SCOPED_TRACE(std::string(walk.tool) + " v" + walk.version);
    RunResult r = Tool(walk.tool, walk.version, {kView});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    ExpectSameWalk(WalkLines(r), expected);
  }

  // Change controller 2's model and find an object that shows it.
  std::vector<kavsim::MibObject> before, after;
  sim_->At(9)->WithState([&](kavsim::FirmwareState& s) {
    before = kavsim::BuildMibView(s);
    s.disks.at(0).temperature += 7;
    s.model = "KV-1680-X";
    after = kavsim::BuildMibView(s);
  });
  ASSERT_EQ(before.size(), after.size());
  int changed = 0;
  for (size_t i = 0; i < after.size(); ++i) {
    if (Printed(before[i]) == Printed(after[i])) continue;
    kavsim::OidPath name = after[i].name;
    name[8] = 2;
    RunResult r = Tool("snmpget", "2c", {OidText(name)});
    EXPECT_NE(r.out.find(OidText(name) + " = " + Printed(after[i])), std::string::npos) << r.all();
    ++changed;
  }
  EXPECT_GE(changed, 1);
  EXPECT_EQ(host_.Stop(SIGTERM), 0) << host_.log();
}

TEST_F(EndToEnd, NamesNoControllerServesAreNoSuchObjectsNeverMadeUpValues) {
  ASSERT_NO_FATAL_FAILURE(ServeInProcess());
  ASSERT_NO_FATAL_FAILURE(StartHost());
  const std::vector<std::string> unroutable = {
      ".1.3.6.1.4.1.47319.1.1.99.99.0",  // missing object
      ".1.3.6.1.4.1.47319.1",            // fewer than nine sub-identifiers
      ".1.3.6.1.4.1.47319.1.3.1.1.0",    // controller 3 of 2
      ".1.3.6.1.4.1.47319.1.0.1.1.0",    // controller 0
  };
  for (const std::string& name : unroutable) {
    SCOPED_TRACE(name);
    RunResult v1 = Tool("snmpget", "1", {name});
    EXPECT_NE(v1.all().find("noSuchName"), std::string::npos) << v1.all();
    RunResult v2 = Tool("snmpget", "2c", {name});
    EXPECT_NE(v2.out.find(name + " = No Such Instance"), std::string::npos) << v2.all();
  }
}

TEST_F(EndToEnd, SettingsChangesApplyToTheNextQueryAndEventWithoutARestart) {
  ASSERT_NO_FATAL_FAILURE(ServeInProcess());
  // Controller 1's engine answers only its own community.
  sim_->At(2)->WithState([](kavsim::FirmwareState& s) { s.community = "s3cret"; });
  WriteSettings(0, "public");
  ASSERT_NO_FATAL_FAILURE(StartHost());
  std::vector<VarLine> expected = ExpectedWalk();
  const VarLine& first = expected.front();  // an object of controller 1

  // The engine refuses another community with a status letter: a failed
  // exchange, answered as a failure.
  RunResult refused = Tool("snmpget", "2c", {first.oid});
  EXPECT_NE(refused.all().find("genError"), std::string::npos) << refused.all();
  WriteSettings(0, "s3cret");
  RunResult answered = Tool("snmpget", "2c", {first.oid});
  EXPECT_NE(answered.out.find(first.oid + " = " + first.value), std::string::npos)
      << answered.all();

  // Level 0: the event is composed but not sent; level 4: the next one is.
  // The level changes once the agent has read the first event, which shows
  // when kavsnmpd records the event pointer past it.
  sim_->At(9)->AppendEvent(2, 11, 0, "Quiet");
  const long past_quiet = sim_->At(9)->EventPointer();
  ASSERT_TRUE(WaitUntil([&] { return SavedEventPointer(9) == past_quiet; }, 8000, 50))
      << SavedEventPointer(9) << " " << past_quiet << "\n"
      << host_.log();
  EXPECT_EQ(TrapsWith("Quiet"), 0);
  WriteSettings(4, "s3cret");
  sim_->At(9)->AppendEvent(2, 11, 0, "Loud");
  EXPECT_TRUE(
      WaitUntil([&] { return TrapsWith("\"Controller#2 Loud Volume Degraded\"") == 1; }, 5000))
      << ReadFile(dir_.File("snmptrapd.log"));
  EXPECT_EQ(TrapsWith("Quiet"), 0) << "it came before the next event of its controller";
}

// The host's log says which settings the agent works with, at start-up and
// when they change, with the community masked; traps that are off because
// the file cannot be read come as a warning.
TEST_F(EndToEnd, TheHostLogSaysWhichSettingsAreInForce) {
  ASSERT_NO_FATAL_FAILURE(ServeInProcess());
  WriteSettings(4, "public");
  ASSERT_NO_FATAL_FAILURE(StartHost());
  const std::string file = dir_.File("pf/KVADM/SNMP/KavSnmp.ini");
  EXPECT_TRUE(host_.WaitForLog("kavsnmpd: Settings read from " + file +
                                   ": notification level 4 (all events are sent), community p***",
                               5000))
      << host_.log();
  ASSERT_EQ(remove(dir_.File("pf/KVADM/SNMP/KavSnmp.ini").c_str()), 0);
  Tool("snmpget", "2c", {std::string(kView) + ".1.1.1.1.0"});
  EXPECT_TRUE(host_.WaitForLog("kavsnmpd: warning: Settings file " + file +
                                   " could not be read (not found): using the defaults, "
                                   "notification level 0 (traps are off), community p***",
                               5000))
      << host_.log();
  EXPECT_EQ(host_.log().find("public"), std::string::npos) << host_.log();
}

TEST_F(EndToEnd, EventsFromKavsimctlArriveOncePerLevelWithCodeAndMessage) {
  ASSERT_NO_FATAL_FAILURE(ServeWithKavsim());
  ASSERT_NO_FATAL_FAILURE(StartHost());
  struct Event {
    int port, type, code, byte2;
    const char* name;
    int severity;
    int specific;
    const char* message;
  } events[] = {
      {9, 2, 11, 0, "Archive", 1, 267, "Controller#2 Archive Volume Degraded"},
      {2, 5, 20, 0, "", 2, 660, "Controller#1 H/W MONITOR Controller Over Temperature Recovered"},
      {2, 1, 0, 0, "Raid Set # 01", 3, 128, "Controller#1 Raid Set # 01 Create RaidSet"},
      {9, 3, 10, 2, "", 4, 394, "Controller#2 IDE Channel # 3 PassThrough Disk Created"},
  };
  size_t received = 0;
  int markers = 0;
  for (int level = 1; level <= 4; ++level) {
    SCOPED_TRACE("level " + std::to_string(level));
    WriteSettings(level, "public");
    for (const Event& e : events) {
      std::vector<std::string> argv = {BinDir() + "/kavsimctl",
                                       "--device-dir",
                                       devices_,
                                       "event",
                                       "--port",
                                       std::to_string(e.port),
                                       "--type",
                                       std::to_string(e.type),
                                       "--code",
                                       std::to_string(e.code),
                                       "--byte2",
                                       std::to_string(e.byte2)};
      if (*e.name) {
        argv.push_back("--name");
        argv.push_back(e.name);
      }
      RunResult r = RunProgram(argv);
      ASSERT_EQ(r.exit_code, 0) << r.all();
    }
    received += static_cast<size_t>(level);  // severities up to the level
    ASSERT_TRUE(traps_.WaitForTraps(1, received + markers, 8000)) << traps_.Traps().size();
    // The agent judges each event against the level when it reads it: a
    // marker event on each controller shows it has finished this round (and
    // that anything that should not come would have come) before the level
    // changes.
    ASSERT_TRUE(Marker({kPorts[0], kPorts[1]}, "Marker" + std::to_string(level)));
    markers += 2;
    ASSERT_EQ(TrapsBesidesMarkers().size(), received);
  }
  std::vector<ReceivedTrap> got = TrapsBesidesMarkers();
  EXPECT_EQ(got.size(), 10u);
  for (const Event& e : events) {
    SCOPED_TRACE(e.message);
    int count = 0;
    for (const ReceivedTrap& t : got) {
      if (t.specific != e.specific) continue;
      ++count;
      EXPECT_EQ(t.enterprise, ".1.3.6.1.4.1.47319.1.1");
      EXPECT_EQ(t.generic, 6);
      EXPECT_NE(t.bindings.find(std::string(".1.3.6.1.2.1.1.1.0 = STRING: \"") + e.message),
                std::string::npos)
          << t.bindings;
    }
    EXPECT_EQ(count, 5 - e.severity) << "one trap per level that lets it through";
  }
}

// A kavsim that restarts serves new event logs (its scenario's events only):
// kavsnmpd's log says they started anew, never that they were overwritten,
// and the events logged since arrive once.
TEST_F(EndToEnd, AKavsimRestartStartsNewEventLogsNotOverwrittenOnes) {
  ASSERT_NO_FATAL_FAILURE(ServeWithKavsim());
  ASSERT_NO_FATAL_FAILURE(StartHost());
  auto log_event = [&](const std::string& name) {
    RunResult r = RunProgram({BinDir() + "/kavsimctl", "--device-dir", devices_, "event", "--port",
                              "2", "--type", "2", "--code", "11", "--name", name});
    ASSERT_EQ(r.exit_code, 0) << r.all();
  };
  for (int i = 0; i < 5; ++i) ASSERT_NO_FATAL_FAILURE(log_event("Before" + std::to_string(i)));
  ASSERT_TRUE(traps_.WaitForTraps(1, 5, 8000)) << traps_.Traps().size();

  ASSERT_EQ(kavsim_.Stop(SIGTERM), 0);
  ASSERT_NO_FATAL_FAILURE(ServeWithKavsim("two-controllers.json", "kavsim-again.log"));
  ASSERT_NO_FATAL_FAILURE(log_event("After"));
  ASSERT_TRUE(
      host_.WaitForLog("Controller#1: its event log started anew since the last poll", 10000))
      << host_.log();
  ASSERT_TRUE(WaitUntil([&] { return TrapsWith("\"Controller#1 After Volume Degraded\"") == 1; },
                        8000, 100));
  ASSERT_TRUE(Marker({2}, "Marker"));
  EXPECT_EQ(TrapsWith("\"Controller#1 After Volume Degraded\""), 1);
  const std::string log = host_.log();
  EXPECT_EQ(log.find("was overwritten"), std::string::npos) << log;
  EXPECT_EQ(log.find("came round"), std::string::npos) << log;
}

// Events logged while kavsnmpd is stopped arrive as traps when it starts
// again, oldest first and before the events logged after the start, none
// twice; at the first start, and with --no-replay, none is sent.
TEST_F(EndToEnd, EventsLoggedWhileStoppedArriveAfterTheRestartInOrderOnce) {
  ASSERT_NO_FATAL_FAILURE(ServeWithKavsim());
  auto log_event = [&](const std::string& name) {
    RunResult r = RunProgram({BinDir() + "/kavsimctl", "--device-dir", devices_, "event", "--port",
                              "2", "--type", "2", "--code", "11", "--name", name});
    ASSERT_EQ(r.exit_code, 0) << r.all();
  };
  auto names_in_order = [&] {
    std::vector<std::string> names;
    for (const ReceivedTrap& t : traps_.Traps()) {
      const size_t at = t.bindings.find("Controller#1 ");
      if (at != std::string::npos)
        names.push_back(t.bindings.substr(at + 13, t.bindings.find(' ', at + 13) - at - 13));
      if (!names.empty() && names.back().rfind("Marker", 0) == 0) names.pop_back();
    }
    return names;
  };

  ASSERT_NO_FATAL_FAILURE(StartHost());
  EXPECT_TRUE(host_.WaitForLog("first start with this controller", 5000)) << host_.log();
  ASSERT_NO_FATAL_FAILURE(log_event("Live"));
  ASSERT_TRUE(traps_.WaitForTraps(1, 1, 8000));
  ASSERT_TRUE(Marker({2}, "Marker1"));
  ASSERT_EQ(names_in_order(), std::vector<std::string>{"Live"})
      << "the scenario's own events are not sent";
  ASSERT_EQ(host_.Stop(SIGTERM, 10000), 0) << host_.log();

  for (const char* name : {"Missed1", "Missed2", "Missed3"})
    ASSERT_NO_FATAL_FAILURE(log_event(name));
  ASSERT_NO_FATAL_FAILURE(StartHost({}, "kavsnmpd-again.log"));
  ASSERT_NO_FATAL_FAILURE(log_event("After"));
  ASSERT_TRUE(traps_.WaitForTraps(1, 6, 8000)) << host_.log();
  ASSERT_TRUE(Marker({2}, "Marker2"));
  EXPECT_EQ(names_in_order(),
            (std::vector<std::string>{"Live", "Missed1", "Missed2", "Missed3", "After"}))
      << host_.log();
  EXPECT_NE(
      host_.log().find("Controller#1 (serial K2026000201): 3 events logged while kavsnmpd was "
                       "stopped: 3 sent as traps"),
      std::string::npos)
      << host_.log();
  ASSERT_EQ(host_.Stop(SIGTERM, 10000), 0) << host_.log();

  ASSERT_NO_FATAL_FAILURE(log_event("Skipped"));
  ASSERT_NO_FATAL_FAILURE(StartHost({"--no-replay"}, "kavsnmpd-third.log"));
  EXPECT_TRUE(host_.WaitForLog("are not sent (--no-replay)", 5000)) << host_.log();
  ASSERT_TRUE(Marker({2}, "Marker3"));
  EXPECT_EQ(names_in_order().size(), 5u) << host_.log();
}

TEST_F(EndToEnd, AStormOf200EventsLosesNoTrap) {
  ASSERT_NO_FATAL_FAILURE(ServeInProcess());
  ASSERT_NO_FATAL_FAILURE(StartHost());
  for (int i = 0; i < 200; ++i) {
    char name[17];
    snprintf(name, sizeof name, "Storm%03d", i);
    sim_->At(9)->AppendEvent(2, 8, 0, name);  // Create Volume, a warning
  }
  ASSERT_TRUE(traps_.WaitForTraps(1, 200, 60000)) << traps_.Traps().size();
  ASSERT_TRUE(Marker({9}, "Marker"));
  std::string log = ReadFile(dir_.File("snmptrapd.log"));
  for (int i = 0; i < 200; ++i) {
    char text[64];
    snprintf(text, sizeof text, "\"Controller#2 Storm%03d Create Volume\"", i);
    size_t at = log.find(text);
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_EQ(log.find(text, at + 1), std::string::npos) << text << " arrived twice";
  }
}

// A controller that answers garbage fails its requests with genErr, so it
// never looks like a controller without objects; the other one is unharmed.
TEST_F(EndToEnd, AControllerAnsweringGarbageFailsItsRequestsAndDoesNotHideTheOtherOne) {
  ASSERT_NO_FATAL_FAILURE(ServeInProcess());
  metrics_port_ = FreeTcpPort();
  ASSERT_NO_FATAL_FAILURE(StartHost({"--metrics", "127.0.0.1:" + std::to_string(metrics_port_)}));
  std::vector<VarLine> expected = ExpectedWalk();
  const VarLine& of_first = expected.front();
  const VarLine& of_second = expected.back();
  int n = 0;
  double failures_before = 0;
  for (const char* fault : {"status-letter", "bad-checksum", "bad-header", "oversize-reply"}) {
    SCOPED_TRACE(fault);
    ASSERT_TRUE(sim_->At(2)->SetFault(fault, true));
    RunResult dead = Tool("snmpget", "2c", {of_first.oid});
    EXPECT_NE(dead.all().find("genError"), std::string::npos) << dead.all();
    RunResult dead_v1 = Tool("snmpget", "1", {of_first.oid});
    EXPECT_NE(dead_v1.all().find("genError"), std::string::npos) << dead_v1.all();
    RunResult alive = Tool("snmpget", "2c", {of_second.oid});
    EXPECT_NE(alive.out.find(of_second.oid + " = " + of_second.value), std::string::npos)
        << alive.all();
    // A walk into the broken controller ends with the failure, never as if
    // the view ended there; a walk of the other gives all of it.
    RunResult into = Tool("snmpwalk", "2c", {kView});
    EXPECT_NE(into.all().find("genError"), std::string::npos) << into.all();
    std::vector<VarLine> of_second_all;
    for (const VarLine& line : ExpectedWalk())
      if (line.oid.rfind(".1.3.6.1.4.1.47319.1.2.", 0) == 0) of_second_all.push_back(line);
    std::vector<VarLine> walked = WalkLines(Tool("snmpbulkwalk", "2c", {".1.3.6.1.4.1.47319.1.2"}));
    ASSERT_EQ(walked.size(), of_second_all.size());
    for (size_t i = 0; i < walked.size(); ++i) {
      EXPECT_EQ(walked[i].oid, of_second_all[i].oid);
      EXPECT_EQ(walked[i].value, of_second_all[i].value);
    }
    const double failures = MetricValue("kav_exchange_failures_total{controller=\"1\"}");
    EXPECT_GE(failures, failures_before + 3) << "one per failed GET and walk";
    failures_before = failures;
    std::string name = "StillHere" + std::to_string(++n);
    sim_->At(9)->AppendEvent(2, 12, 0, name);
    EXPECT_TRUE(WaitUntil([&] { return TrapsWith(name + " Volume Failed") == 1; }, 8000));
    ASSERT_TRUE(sim_->At(2)->SetFault(fault, false));
  }
  RunResult back = Tool("snmpget", "2c", {of_first.oid});
  EXPECT_NE(back.out.find(of_first.oid + " = " + of_first.value), std::string::npos) << back.all();
}

TEST_F(EndToEnd, AgentxModeBehindAPrivateSnmpdGivesTheSameWalkAndTraps) {
  ASSERT_NO_FATAL_FAILURE(ServeInProcess());
  ASSERT_TRUE(traps_.Start(dir_.path(), FreeUdpPort()));
  MasterAgent snmpd;
  ASSERT_TRUE(snmpd.Start(dir_.path(), FreeUdpPort(), traps_.port()))
      << ReadFile(dir_.File("snmpd.log"));
  ASSERT_TRUE(host_.Start({Kavsnmpd(), "--agent", Agent(), "--agentx", snmpd.socket_path()},
                          dir_.File("kavsnmpd.log"), HostEnv()));
  ASSERT_TRUE(host_.WaitForLog("as an AgentX subagent", 20000)) << host_.log();
  port_ = snmpd.port();
  for (const char* version : {"1", "2c"}) {
    SCOPED_TRACE(version);
    RunResult r = Tool("snmpwalk", version, {kView});
    ExpectSameWalk(WalkLines(r), ExpectedWalk());
  }
  sim_->At(2)->AppendEvent(3, 7, 1, "");
  EXPECT_TRUE(WaitUntil(
      [&] { return TrapsWith("\"Controller#1 IDE Channel # 2 Device Failed\"") == 1; }, 8000))
      << ReadFile(dir_.File("snmptrapd.log"));
  for (const ReceivedTrap& t : traps_.Traps()) {
    if (t.bindings.find("Device Failed") == std::string::npos) continue;
    EXPECT_EQ(t.specific, 391);
    EXPECT_EQ(t.enterprise, ".1.3.6.1.4.1.47319.1.1");
  }
  EXPECT_EQ(host_.Stop(SIGTERM, 3000), 0) << host_.log();
}

// The inform tests' pace (KAV_INFORM_ATTEMPT_MS): an attempt waits half a
// second for its acknowledgement, still far beyond a loopback receiver's
// answer, and the back-off steps by a third of that.
constexpr std::chrono::milliseconds kShortInformAttempt{500};
constexpr std::chrono::milliseconds kShortInformStep{kShortInformAttempt / 3};

// An inform sent while its receiver is down is sent again until the receiver,
// started later, acknowledges it: it arrives once, with the bindings a v2c
// trap sink gets, and the metrics follow it from pending to acknowledged.
TEST_F(EndToEnd, AnInformSentWhileTheReceiverIsDownArrivesOnceItStartsAndOnlyOnce) {
  ASSERT_NO_FATAL_FAILURE(ServeInProcess());
  more_env_["KAV_INFORM_ATTEMPT_MS"] = std::to_string(kShortInformAttempt.count());
  metrics_port_ = FreeTcpPort();
  const int inform_port = FreeUdpPort();
  const std::string sink = "127.0.0.1:" + std::to_string(inform_port) + " inform";
  ASSERT_NO_FATAL_FAILURE(StartHost({"--inform-sink", "127.0.0.1:" + std::to_string(inform_port),
                                     "--metrics", "127.0.0.1:" + std::to_string(metrics_port_)}));
  sim_->At(9)->AppendEvent(2, 11, 0, "Informed");
  ASSERT_TRUE(traps_.WaitForTraps(1, 1, 8000));
  EXPECT_TRUE(WaitUntil(
      [&] { return MetricValue("kav_informs_pending{sink=\"" + sink + "\"}") == 1; }, 3000));
  // Let at least one attempt go unanswered.
  std::this_thread::sleep_for(2 * kShortInformAttempt + kShortInformStep);
  EXPECT_EQ(MetricValue("kav_informs_acknowledged_total{sink=\"" + sink + "\"}"), 0);

  const std::string receiver_dir = dir_.File("informs");
  ASSERT_EQ(mkdir(receiver_dir.c_str(), 0755), 0);
  TrapReceiver informs;
  ASSERT_TRUE(informs.Start(receiver_dir, inform_port));
  ASSERT_TRUE(informs.WaitForTraps(2, 1, 40000)) << host_.log();
  EXPECT_TRUE(WaitUntil(
      [&] { return MetricValue("kav_informs_acknowledged_total{sink=\"" + sink + "\"}") == 1; },
      3000));
  EXPECT_EQ(MetricValue("kav_informs_pending{sink=\"" + sink + "\"}"), 0);
  EXPECT_EQ(MetricValue("kav_informs_given_up_total{sink=\"" + sink + "\"}"), 0);
  // Well beyond an attempt's wait and the back-off after it: nothing more.
  std::this_thread::sleep_for(3 * (kShortInformAttempt + kShortInformStep));
  std::vector<ReceivedTrap> got = informs.Traps();
  ASSERT_EQ(got.size(), 1u) << ReadFile(receiver_dir + "/snmptrapd.log");
  EXPECT_EQ(AfterUptime(got[0].bindings),
            ".1.3.6.1.6.3.1.1.4.1.0 = OID: .1.3.6.1.4.1.47319.1.1.0.267\t"
            ".1.3.6.1.2.1.1.1.0 = STRING: \"Controller#2 Informed Volume Degraded\"\t"
            ".1.3.6.1.6.3.1.1.4.3.0 = OID: .1.3.6.1.4.1.47319.1.1");
  EXPECT_EQ(host_.log().find("given up"), std::string::npos) << host_.log();
}

// An inform nobody acknowledges is given up when its window is over: logged
// with the trap it carried, and counted.
TEST_F(EndToEnd, AnInformNobodyAcknowledgesIsGivenUpAfterItsWindowLoggedAndCounted) {
  ASSERT_NO_FATAL_FAILURE(ServeInProcess());
  more_env_["KAV_INFORM_ATTEMPT_MS"] = std::to_string(kShortInformAttempt.count());
  metrics_port_ = FreeTcpPort();
  const std::string address = "127.0.0.1:" + std::to_string(FreeUdpPort());
  const std::string sink = address + " inform";
  ASSERT_NO_FATAL_FAILURE(StartHost({"--inform-sink", address, "--inform-retry-seconds", "2",
                                     "--metrics", "127.0.0.1:" + std::to_string(metrics_port_)}));
  sim_->At(9)->AppendEvent(2, 12, 0, "Unheard");
  ASSERT_TRUE(
      host_.WaitForLog("inform to " + address + " given up: not acknowledged within 2 s", 15000))
      << host_.log();
  EXPECT_NE(host_.log().find("\"Controller#2 Unheard Volume Failed\""), std::string::npos)
      << host_.log();
  EXPECT_EQ(MetricValue("kav_informs_given_up_total{sink=\"" + sink + "\"}"), 1);
  EXPECT_EQ(MetricValue("kav_informs_pending{sink=\"" + sink + "\"}"), 0);
  EXPECT_EQ(MetricValue("kav_informs_acknowledged_total{sink=\"" + sink + "\"}"), 0);
}

// SIGUSR1 sends the Test Event through every kind of sink at once, counted
// like any trap and logged.
TEST_F(EndToEnd, SigusrOneSendsTheTestNotificationToEverySink) {
  ASSERT_NO_FATAL_FAILURE(ServeInProcess());
  metrics_port_ = FreeTcpPort();
  const std::string receiver_dir = dir_.File("informs");
  ASSERT_EQ(mkdir(receiver_dir.c_str(), 0755), 0);
  TrapReceiver informs;
  ASSERT_TRUE(informs.Start(receiver_dir, FreeUdpPort()));
  const std::string inform_sink = "127.0.0.1:" + std::to_string(informs.port());
  // traps_ is started by StartHost on a port of its own: it gets v1 traps,
  // and the inform receiver v2c notifications and informs.
  ASSERT_NO_FATAL_FAILURE(StartHost({"--trap2-sink", inform_sink, "--inform-sink", inform_sink,
                                     "--metrics", "127.0.0.1:" + std::to_string(metrics_port_)}));
  ASSERT_EQ(kill(host_.pid(), SIGUSR1), 0);
  ASSERT_TRUE(traps_.WaitForTraps(1, 1, 8000)) << host_.log();
  ASSERT_TRUE(informs.WaitForTraps(2, 2, 8000)) << host_.log();
  const std::string binding = ".1.3.6.1.2.1.1.1.0 = STRING: \"" + TestMessage() + "\"";
  std::vector<ReceivedTrap> v1 = traps_.Traps();
  ASSERT_EQ(v1.size(), 1u);
  EXPECT_EQ(v1[0].enterprise, ".1.3.6.1.4.1.47319.1.1");
  EXPECT_EQ(v1[0].generic, 6);
  EXPECT_EQ(v1[0].specific, 679);
  EXPECT_EQ(v1[0].bindings, binding);
  const std::string v2 = ".1.3.6.1.6.3.1.1.4.1.0 = OID: .1.3.6.1.4.1.47319.1.1.0.679\t" + binding +
                         "\t.1.3.6.1.6.3.1.1.4.3.0 = OID: .1.3.6.1.4.1.47319.1.1";
  for (const ReceivedTrap& t : informs.Traps()) EXPECT_EQ(AfterUptime(t.bindings), v2);
  EXPECT_TRUE(host_.WaitForLog("test notification sent (trap 679", 3000)) << host_.log();
  for (const std::string& sink : {"127.0.0.1:" + std::to_string(traps_.port()) + " v1",
                                  inform_sink + " v2c", inform_sink + " inform"}) {
    EXPECT_EQ(MetricValue("kav_traps_sent_total{sink=\"" + sink + "\"}"), 1) << sink;
  }
  EXPECT_TRUE(WaitUntil(
      [&] {
        return MetricValue("kav_informs_acknowledged_total{sink=\"" + inform_sink + " inform\"}") ==
               1;
      },
      3000));
}

// A manager sees the same SNMPv1 trap from kavsnmpd as master agent and
// through snmpd: enterprise, generic and specific type, agent address and the
// one binding. (Through snmpd, a v2c notification lacks the
// snmpTrapEnterprise.0 that master mode's conversion appends: snmpd makes
// both of its forms from the one notification the subagent sends, and keeps
// every binding of it in the v1 trap.)
TEST_F(EndToEnd, AgentxTrapsLookLikeMasterModeTraps) {
  ASSERT_NO_FATAL_FAILURE(ServeInProcess());
  struct Received {
    std::vector<ReceivedTrap> v1, v2;
  };
  // A controller's event, then the test notification; snmpd's own traps
  // (its coldStart) are not compared.
  const std::string event = "Device Failed";
  auto send_both = [&](Daemon& host, TrapReceiver& receiver, Received* out) {
    auto ours = [&](const ReceivedTrap& t) {
      return t.bindings.find(event) != std::string::npos ||
             t.bindings.find(TestMessage()) != std::string::npos;
    };
    auto count = [&](int version) {
      size_t n = 0;
      for (const ReceivedTrap& t : receiver.Traps()) n += t.version == version && ours(t);
      return n;
    };
    sim_->At(2)->AppendEvent(3, 7, 1, "");
    ASSERT_TRUE(WaitUntil([&] { return count(1) == 1; }, 8000)) << host.log();
    ASSERT_EQ(kill(host.pid(), SIGUSR1), 0);
    ASSERT_TRUE(WaitUntil([&] { return count(1) == 2 && count(2) == 2; }, 8000)) << host.log();
    for (const ReceivedTrap& t : receiver.Traps()) {
      if (ours(t)) (t.version == 1 ? out->v1 : out->v2).push_back(t);
    }
  };

  Received master;
  {
    port_ = FreeUdpPort();
    ASSERT_TRUE(traps_.Start(dir_.path(), FreeUdpPort()));
    const std::string sink = "127.0.0.1:" + std::to_string(traps_.port());
    ASSERT_TRUE(host_.Start(
        {Kavsnmpd(), "--agent", Agent(), "--listen", "udp:127.0.0.1:" + std::to_string(port_),
         "--trap-sink", sink, "--trap2-sink", sink},
        dir_.File("kavsnmpd.log"), HostEnv()));
    ASSERT_TRUE(host_.WaitForLog("kavsnmpd: serving", 20000)) << host_.log();
    ASSERT_NO_FATAL_FAILURE(send_both(host_, traps_, &master));
    ASSERT_EQ(host_.Stop(SIGTERM), 0);
  }
  Received agentx;
  {
    const std::string dir = dir_.File("agentx");
    ASSERT_EQ(mkdir(dir.c_str(), 0755), 0);
    TrapReceiver receiver;
    ASSERT_TRUE(receiver.Start(dir, FreeUdpPort()));
    MasterAgent snmpd;
    ASSERT_TRUE(snmpd.Start(dir, FreeUdpPort(), receiver.port(),
                            "trap2sink 127.0.0.1:" + std::to_string(receiver.port()) + " public\n"))
        << ReadFile(dir + "/snmpd.log");
    Daemon host;
    ASSERT_TRUE(host.Start({Kavsnmpd(), "--agent", Agent(), "--agentx", snmpd.socket_path()},
                           dir + "/kavsnmpd.log", HostEnv()));
    ASSERT_TRUE(host.WaitForLog("as an AgentX subagent", 20000)) << host.log();
    ASSERT_NO_FATAL_FAILURE(send_both(host, receiver, &agentx));
    EXPECT_EQ(host.Stop(SIGTERM, 3000), 0) << host.log();
  }

  ASSERT_EQ(master.v1.size(), 2u);
  ASSERT_EQ(agentx.v1.size(), 2u);
  ASSERT_EQ(agentx.v2.size(), 2u);
  ASSERT_EQ(master.v2.size(), 2u);
  const std::string expected[] = {
      ".1.3.6.1.2.1.1.1.0 = STRING: \"Controller#1 IDE Channel # 2 Device Failed\"",
      ".1.3.6.1.2.1.1.1.0 = STRING: \"" + TestMessage() + "\""};
  const int specific[] = {391, 679};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(expected[i]);
    for (const ReceivedTrap* t : {&master.v1[i], &agentx.v1[i]}) {
      EXPECT_EQ(t->enterprise, ".1.3.6.1.4.1.47319.1.1");
      EXPECT_EQ(t->generic, 6);
      EXPECT_EQ(t->specific, specific[i]);
      EXPECT_EQ(t->agent_address, "127.0.0.1");
      EXPECT_EQ(t->bindings, expected[i]);
    }
    const std::string trap_oid =
        ".1.3.6.1.6.3.1.1.4.1.0 = OID: .1.3.6.1.4.1.47319.1.1.0." + std::to_string(specific[i]);
    EXPECT_EQ(AfterUptime(agentx.v2[i].bindings), trap_oid + "\t" + expected[i]);
    EXPECT_EQ(
        AfterUptime(master.v2[i].bindings),
        trap_oid + "\t" + expected[i] + "\t.1.3.6.1.6.3.1.1.4.3.0 = OID: .1.3.6.1.4.1.47319.1.1");
  }
}

TEST_F(EndToEnd, SigtermUnloadsTheAgentInOrderAndExitsZeroWithin3s) {
  ASSERT_NO_FATAL_FAILURE(ServeInProcess());
  ASSERT_NO_FATAL_FAILURE(StartHost());
  ASSERT_EQ(Tool("snmpget", "2c", {ExpectedWalk().front().oid}).exit_code, 0);
  int elapsed_ms = 0;
  EXPECT_EQ(host_.Stop(SIGTERM, 3000, &elapsed_ms), 0) << host_.log();
  EXPECT_LT(elapsed_ms, 3000);
  std::string trace = ReadFile(dir_.File("agent-trace.log"));
  size_t cleanup = trace.find("CleanUp(...) starting...");
  size_t thread_exit = trace.find("Event_Thread exited!!");
  size_t detach = trace.find("DLL_PROCESS_DETACH.");
  ASSERT_NE(cleanup, std::string::npos) << trace;
  ASSERT_NE(thread_exit, std::string::npos) << trace;
  ASSERT_NE(detach, std::string::npos) << trace;
  EXPECT_LT(cleanup, thread_exit);
  EXPECT_LT(thread_exit, detach);
  EXPECT_NE(host_.log().find("agent unloaded"), std::string::npos) << host_.log();
}

// The agent polls each controller's events once a second. Right after a
// poll (its trap has just arrived) the pollers have a whole second of pause
// ahead of them: a stop that sat it out would take a second or more. The stop
// waits for no such period; it takes about a tenth of a second, most of it
// the agent's own pause at unload (0.11 to 0.2 s in the sanitizer build on a
// busy 2-core machine). The bound of 0.9 s leaves that more than four times
// over and still stays under a second.
TEST_F(EndToEnd, SigtermRightAfterAnEventPollDoesNotWaitForTheNextPoll) {
  ASSERT_NO_FATAL_FAILURE(ServeInProcess());
  ASSERT_NO_FATAL_FAILURE(StartHost());
  sim_->At(9)->AppendEvent(2, 12, 0, "StopNow");
  ASSERT_TRUE(WaitUntil([&] { return TrapsWith("StopNow Volume Failed") == 1; }, 8000, 5))
      << ReadFile(dir_.File("snmptrapd.log"));
  int elapsed_ms = 0;
  EXPECT_EQ(host_.Stop(SIGTERM, 5000, &elapsed_ms), 0) << host_.log();
  EXPECT_LT(elapsed_ms, 900) << host_.log();
  EXPECT_NE(host_.log().find("agent unloaded"), std::string::npos) << host_.log();
}

TEST_F(EndToEnd, NoControllerMeansAClearMessageAndANonzeroExit) {
  ASSERT_NO_FATAL_FAILURE(ServeInProcess("none.json"));
  RunResult r = RunProgram({Kavsnmpd(), "--agent", Agent(), "--listen",
                            "udp:127.0.0.1:" + std::to_string(FreeUdpPort())},
                           HostEnv(), 20000);
  EXPECT_EQ(r.exit_code, 3) << r.all();  // the status of "no controller found"
  EXPECT_NE(r.err.find("no controller"), std::string::npos) << r.all();
}

}  // namespace
}  // namespace kavit
