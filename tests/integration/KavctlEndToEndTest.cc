// kavctl as an administrator runs it: the built program against a kavsim
// process, in both output forms (JSON compared with golden files whose
// volatile fields are masked), a whole configuration cycle seen through
// `status` and through snmpwalk of a kavsnmpd serving the same controller,
// events --follow with an event injected by kavsimctl, refusals with their
// status texts, bad command lines, no controller, and confirmation.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "tests/integration/support/Http.h"
#include "tests/integration/support/Processes.h"
#include "tests/integration/support/SnmpTools.h"

namespace kavit {
namespace {

using Json = nlohmann::json;

std::string Scenario(const std::string& name) { return SourceDir() + "/sim/scenarios/" + name; }
std::string Golden(const std::string& name) {
  return SourceDir() + "/tests/integration/golden/kavctl/" + name;
}

// One controller with free disks for the configuration cycle.
const char kFreeDisks[] = R"({
  "name": "one controller with free disks",
  "controllers": [{
    "port": 2, "kind": 1, "model": "KV-1220", "init_seconds": 1,
    "disks": [
      {"number": 0, "capacity_mb": 100000}, {"number": 1, "capacity_mb": 100000},
      {"number": 2, "capacity_mb": 100000}, {"number": 3, "capacity_mb": 100000},
      {"number": 4, "capacity_mb": 100000}
    ]
  }]
})";

// Fields that change from run to run: the event time stamps (the simulated
// firmware stamps its start-up events with the time it started). The ISO
// form is masked only when it is one, with its zone.
void Mask(Json& j) {
  static const std::regex kIso(
      "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[+-][0-9]{2}:[0-9]{2}");
  if (j.is_object()) {
    for (auto& [key, value] : j.items()) {
      if (key == "time" || (key == "time_iso8601" && value.is_string() &&
                            std::regex_match(value.get<std::string>(), kIso))) {
        value = "<masked>";
      } else {
        Mask(value);
      }
    }
  } else if (j.is_array()) {
    for (Json& item : j) Mask(item);
  }
}

class Kavctl : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    HostFolders folders;
    ASSERT_TRUE(MakeHostFolders(dir_.path(), "", &folders));
    devices_ = folders.devices;
    ipc_ = folders.ipc;
  }

  void StartSim(const std::string& scenario) {
    ASSERT_TRUE(sim_.Start({BinDir() + "/kavsim", "--device-dir", devices_, "--scenario", scenario},
                           dir_.File("kavsim.log")));
    ASSERT_TRUE(sim_.WaitForLog("kavsim: ready", 10000)) << sim_.log();
  }

  Env ToolEnvironment() const { return {{"KAV_DEVICE_DIR", devices_}, {"KAV_IPC_DIR", ipc_}}; }

  // kavsim with free disks to build on, and kavsnmpd over it on `port` (with
  // its settings file: traps of every level, community public), started with
  // `more` options.
  void StartHostOnFreeDisks(Daemon* host, int port, const std::vector<std::string>& more) {
    const std::string scenario = dir_.File("free-disks.json");
    WriteFile(scenario, kFreeDisks);
    StartSim(scenario);
    if (HasFatalFailure()) return;
    ASSERT_EQ(system(("mkdir -p " + dir_.File("pf/KVADM/SNMP")).c_str()), 0);
    WriteFile(dir_.File("pf/KVADM/SNMP/KavSnmp.ini"), "[SNMP]\nNoLevel=4\nCommunity=public\n");
    Env env = ToolEnvironment();
    env["KAV_PROGRAM_FILES"] = dir_.File("pf");
    std::vector<std::string> argv = {BinDir() + "/kavsnmpd", "--agent",
                                     LibDir() + "/libKavSnmpAgent.so", "--listen",
                                     "udp:127.0.0.1:" + std::to_string(port)};
    argv.insert(argv.end(), more.begin(), more.end());
    ASSERT_TRUE(host->Start(argv, dir_.File("kavsnmpd.log"), env));
  }

  RunResult Run(std::vector<std::string> args) {
    args.insert(args.begin(), BinDir() + "/kavctl");
    return RunProgram(args, ToolEnvironment(), 60000);
  }

  // Runs with --json and parses standard output.
  Json RunJson(std::vector<std::string> args, int expected_exit = 0) {
    args.insert(args.begin(), "--json");
    RunResult r = Run(args);
    EXPECT_EQ(r.exit_code, expected_exit) << r.all();
    Json j = Json::parse(r.out, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << r.out;
    return j;
  }

  // The masked document against its golden file; KAV_UPDATE_GOLDEN=1 writes it.
  void ExpectGolden(Json document, const std::string& name) {
    Mask(document);
    if (std::getenv("KAV_UPDATE_GOLDEN") != nullptr) {
      std::ofstream(Golden(name)) << document.dump(2) << "\n";
    }
    Json golden = Json::parse(ReadFile(Golden(name)), nullptr, false);
    ASSERT_FALSE(golden.is_discarded()) << "no golden file " << Golden(name);
    EXPECT_EQ(document, golden) << document.dump(2);
  }

  TempDir dir_;
  std::string devices_;
  std::string ipc_;
  Daemon sim_;
};

TEST_F(Kavctl, ListStatusAndEventsOfTwoControllers) {
  StartSim(Scenario("two-controllers.json"));
  RunResult list = Run({"list"});
  EXPECT_EQ(list.exit_code, 0) << list.all();
  EXPECT_EQ(
      list.out,
      "controller  port  subsystem  kind  model    serial       firmware          state\n"
      "         1     2  RAID          1  KV-1220  K2026000201  V1.45 2026-03-02  ok\n"
      "         2     9  RAID          1  KV-1680  K2026000902  V1.48 2026-06-11  degraded\n");
  ExpectGolden(RunJson({"list"}), "list-two-controllers.json");
  ExpectGolden(RunJson({"status"}), "status-two-controllers.json");
  ExpectGolden(RunJson({"events"}), "events-two-controllers.json");

  // The human forms name the same things.
  RunResult status = Run({"--controller", "2", "status"});
  EXPECT_EQ(status.exit_code, 0) << status.all();
  EXPECT_NE(status.out.find("Controller #2 (port 9)"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("Archive"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("degraded"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("noReading"), std::string::npos) << status.out;
  EXPECT_EQ(status.out.find("KV-1220"), std::string::npos) << "controller 1 shown too";

  RunResult events = Run({"--port", "9", "events", "--count", "2"});
  EXPECT_EQ(events.exit_code, 0) << events.all();
  EXPECT_EQ(events.out.find("Device Failed"), std::string::npos) << events.out;  // the oldest
  const size_t degraded =
      events.out.find("serious      Controller#2 Raid Set # 00 RaidSet Degraded");
  const size_t volume = events.out.find("serious      Controller#2 Archive Volume Degraded");
  EXPECT_NE(degraded, std::string::npos) << events.out;
  EXPECT_NE(volume, std::string::npos) << events.out;
  EXPECT_LT(degraded, volume) << "oldest first";
}

TEST_F(Kavctl, JbodAndKind3Controllers) {
  StartSim(Scenario("jbod.json"));
  ExpectGolden(RunJson({"list"}), "list-jbod.json");
  // Everything but the commands a JBOD subsystem serves is refused with 72.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"status"}, {"events"}, {"monitor"}}) {
    RunResult r = Run(args);
    EXPECT_EQ(r.exit_code, 1) << r.all();
    EXPECT_NE(r.err.find("status 72: not available on this controller"), std::string::npos)
        << r.err;
  }
  RunResult r = Run({"--yes", "raidset", "create", "--disks", "1", "--name", "X"});
  EXPECT_EQ(r.exit_code, 1) << r.all();
  EXPECT_EQ(r.err,
            "kavctl: controller #1 (port 0): the disk count (kavCtlDiskCount): status 72: not "
            "available on this controller\n");
  Json refused = RunJson({"status"}, 1);
  EXPECT_EQ(refused[0]["status"], 72);
  sim_.Stop(SIGTERM);

  Daemon kind3;
  ASSERT_TRUE(kind3.Start(
      {BinDir() + "/kavsim", "--device-dir", devices_, "--scenario", Scenario("kind3.json")},
      dir_.File("kind3.log")));
  ASSERT_TRUE(kind3.WaitForLog("kavsim: ready", 10000)) << kind3.log();
  ExpectGolden(RunJson({"status"}), "status-kind3.json");
  ExpectGolden(RunJson({"events"}), "events-kind3.json");
  Json monitor = RunJson({"monitor"});
  ASSERT_EQ(monitor[0]["units"].size(), 2u) << monitor.dump(2);  // units 0 and 1
}

TEST_F(Kavctl, ConfigurationCycleSeenByStatusAndBySnmpwalk) {
  const int port = FreeUdpPort();
  Daemon host;
  StartHostOnFreeDisks(&host, port, {});
  if (HasFatalFailure()) return;
  ASSERT_TRUE(host.WaitForLog("kavsnmpd: serving", 20000)) << host.log();
  auto walk = [&](const std::string& oid) {
    RunResult r = SnmpTool("snmpwalk", "2c", port, {oid}, dir_.path(), "public", 5);
    EXPECT_EQ(r.exit_code, 0) << r.all();
    return r.out;
  };
  auto change = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "--yes");
    RunResult r = Run(args);
    EXPECT_EQ(r.exit_code, 0) << r.all();
    EXPECT_NE(r.out.find("controller #1 (port 2): "), std::string::npos) << r.out;
  };
  auto status = [&]() { return RunJson({"status"})[0]; };

  change({"raidset", "create", "--disks", "1-3", "--name", "Data"});
  Json s = status();
  ASSERT_EQ(s["raid_sets"].size(), 1u) << s.dump(2);
  EXPECT_EQ(s["raid_sets"][0]["kavRaidSetName"], "Data");
  EXPECT_EQ(s["raid_sets"][0]["kavRaidSetMemberCount"], 3);
  EXPECT_EQ(s["disks"][0]["kavDiskState"], "raidMember");
  // kavsnmpd sees the same raid set while kavctl works beside it.
  EXPECT_NE(walk(".1.3.6.1.4.1.47319.1.1.3.1.1.2").find("\"Data\""), std::string::npos);

  change({"volume", "create", "--raidset", "1", "--name", "Vol1", "--capacity", "10GB", "--stripe",
          "128"});
  s = status();
  ASSERT_EQ(s["volume_sets"].size(), 1u) << s.dump(2);
  EXPECT_EQ(s["volume_sets"][0]["kavVolumeSetName"], "Vol1");
  EXPECT_EQ(s["volume_sets"][0]["kavVolumeSetCapacity"], 9537);  // 19531250 blocks
  EXPECT_EQ(s["volume_sets"][0]["kavVolumeSetStripeSize"], 128);
  EXPECT_EQ(s["volume_sets"][0]["kavVolumeSetRaidLevel"], 5);

  change({"volume", "modify", "1", "--name", "Vol1b", "--capacity", "20GB"});
  s = status();
  EXPECT_EQ(s["volume_sets"][0]["kavVolumeSetName"], "Vol1b");
  EXPECT_EQ(s["volume_sets"][0]["kavVolumeSetCapacity"], 19074);
  EXPECT_EQ(s["volume_sets"][0]["kavVolumeSetStripeSize"], 128) << "kept";

  change({"raidset", "expand", "1", "--disks", "4"});
  EXPECT_EQ(status()["raid_sets"][0]["kavRaidSetMemberCount"], 4);

  change({"passthrough", "create", "--disk", "5", "--params", "1,1,1,1,1,1"});
  EXPECT_EQ(status()["disks"][4]["kavDiskState"], "passThrough");
  EXPECT_NE(walk(".1.3.6.1.4.1.47319.1.1.5.1.1.8.5").find("INTEGER: 5"), std::string::npos);
  change({"passthrough", "modify", "--disk", "5", "--params", "2,255,255,255,255,255"});
  change({"passthrough", "delete", "--disk", "5"});
  EXPECT_EQ(status()["disks"][4]["kavDiskState"], "free");

  // Refusals, found before sending: a device in use, a number without an
  // object. The JSON keeps the status the controller would have answered.
  RunResult r = Run({"--yes", "raidset", "create", "--disks", "1", "--name", "Again"});
  EXPECT_EQ(r.exit_code, 1) << r.all();
  EXPECT_NE(
      r.err.find("CreateRaidSetEx not sent: disk 1 is a member of a raid set, not a free disk"),
      std::string::npos)
      << r.err;
  r = Run({"--yes", "volume", "delete", "7"});
  EXPECT_EQ(r.exit_code, 1) << r.all();
  EXPECT_NE(r.err.find("DeleteVolumeSet not sent: no volume set 7 (it has volume set(s) 1)"),
            std::string::npos)
      << r.err;
  r = Run({"--yes", "volume", "modify", "7", "--name", "X"});
  EXPECT_EQ(r.exit_code, 1) << r.all();
  EXPECT_NE(r.err.find("ModifyVolumeSet not sent: no volume set 7"), std::string::npos) << r.err;
  Json refused = RunJson({"--yes", "raidset", "delete", "1"}, 1);  // still holds a volume set
  EXPECT_EQ(refused["operation"], "DeleteRaidSet");
  EXPECT_EQ(refused["status"], 74);
  EXPECT_EQ(refused["sent"], false);
  EXPECT_EQ(refused["error"], "raid set 1 still holds volume set(s) 1; delete them first");

  change({"volume", "delete", "1"});
  change({"raidset", "delete", "1"});
  s = status();
  EXPECT_TRUE(s["raid_sets"].empty()) << s.dump(2);
  EXPECT_TRUE(s["volume_sets"].empty()) << s.dump(2);
  EXPECT_EQ(walk(".1.3.6.1.4.1.47319.1.1.3").find("\"Data\""), std::string::npos);

  // The log shows the cycle with the agent's texts.
  Json events = RunJson({"events"});
  std::vector<std::string> messages;
  for (const Json& e : events) messages.push_back(e["message"]);
  for (const char* text :
       {"Controller#1 Data Create RaidSet", "Controller#1 Vol1 Create Volume",
        "Controller#1 Vol1b Modify Volume", "Controller#1 Data Expand RaidSet",
        "Controller#1 IDE Channel # 5 PassThrough Disk Created", "Controller#1 Vol1b Delete Volume",
        "Controller#1 Data Delete RaidSet"}) {
    EXPECT_NE(std::find(messages.begin(), messages.end(), text), messages.end()) << text << "\n"
                                                                                 << events.dump(2);
  }
  host.Stop(SIGTERM);
}

TEST_F(Kavctl, FollowPrintsAnInjectedEvent) {
  StartSim(Scenario("two-controllers.json"));
  Daemon follow;
  ASSERT_TRUE(follow.Start({BinDir() + "/kavctl", "--port", "9", "events", "--follow"},
                           dir_.File("follow.log"), ToolEnvironment()));
  ASSERT_TRUE(follow.WaitForLog("Archive Volume Degraded", 20000)) << follow.log();
  RunResult inject =
      RunProgram({BinDir() + "/kavsimctl", "--device-dir", devices_, "event", "--port", "9",
                  "--type", "2", "--code", "12", "--name", "Archive"});
  ASSERT_EQ(inject.exit_code, 0) << inject.all();
  ASSERT_TRUE(follow.WaitForLog("Controller#2 Archive Volume Failed", 10000)) << follow.log();
  EXPECT_EQ(follow.Stop(SIGINT), 0) << follow.log();
  // The line that came later stands under the table's columns.
  std::istringstream lines(follow.log());
  std::string header, later;
  for (std::string text; std::getline(lines, text);) {
    if (text.find("controller  time") != std::string::npos) header = text;
    if (text.find("Archive Volume Failed") != std::string::npos) later = text;
  }
  ASSERT_FALSE(header.empty()) << follow.log();
  EXPECT_EQ(later.find("serious"), header.find("severity")) << header << "\n" << later;
  EXPECT_EQ(later.find("Controller#2"), header.find("message")) << header << "\n" << later;

  // The JSON form prints one object per line once following.
  Daemon json;
  ASSERT_TRUE(json.Start(
      {BinDir() + "/kavctl", "--json", "--port", "2", "events", "--follow", "--count", "0"},
      dir_.File("json.log"), ToolEnvironment()));
  ASSERT_TRUE(WaitUntil(
      [&] {
        return RunProgram({BinDir() + "/kavsimctl", "--device-dir", devices_, "event", "--port",
                           "2", "--type", "5", "--code", "39"})
                       .exit_code == 0 &&
               json.log().find("Test Event") != std::string::npos;
      },
      15000, 1000))
      << json.log();
  EXPECT_EQ(json.Stop(SIGTERM), 0);
  const std::string line = json.log().substr(0, json.log().find('\n'));
  Json event = Json::parse(line, nullptr, false);
  ASSERT_FALSE(event.is_discarded()) << json.log();
  EXPECT_EQ(event["message"], "Controller#1 H/W MONITOR Test Event");
  EXPECT_EQ(event["trap"], 679);
  EXPECT_EQ(event["severity_name"], "serious");
}

// The drill an administrator runs with kavsimctl, seen through kavctl: a disk
// of the RAID 5 raid set on port 2 fails, the hot spare is rebuilt, the
// failed disk is replaced; status and the event log follow every step.
TEST_F(Kavctl, DiskFailureDrillSeenByStatusAndEvents) {
  StartSim(Scenario("two-controllers.json"));
  auto kavsimctl = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {BinDir() + "/kavsimctl", "--device-dir", devices_});
    return RunProgram(args);
  };
  RunResult r = kavsimctl({"disk", "--port", "2", "--disk", "2", "fail", "--rebuild-seconds", "4"});
  ASSERT_EQ(r.exit_code, 0) << r.all();
  Json s = RunJson({"--port", "2", "status"})[0];
  EXPECT_EQ(s["raid_sets"][0]["kavRaidSetState"], "rebuilding") << s.dump(2);
  EXPECT_EQ(s["volume_sets"][0]["kavVolumeSetState"], "rebuilding") << s.dump(2);
  EXPECT_LT(s["volume_sets"][0]["kavVolumeSetProgress"].get<int>(), 100) << s.dump(2);
  EXPECT_EQ(s["disks"][1]["kavDiskState"], "failed") << s.dump(2);
  EXPECT_EQ(s["disks"][4]["kavDiskState"], "raidMember") << s.dump(2);
  auto raid_set_state = [&] {
    return RunJson({"--port", "2", "status"})[0]["raid_sets"][0]["kavRaidSetState"];
  };
  ASSERT_TRUE(WaitUntil([&] { return raid_set_state() == "normal"; }, 15000, 500));
  s = RunJson({"--port", "2", "status"})[0];
  EXPECT_EQ(s["volume_sets"][1]["kavVolumeSetState"], "normal") << s.dump(2);
  r = kavsimctl({"disk", "--port", "2", "--disk", "2", "replace"});
  ASSERT_EQ(r.exit_code, 0) << r.all();
  EXPECT_EQ(RunJson({"--port", "2", "status"})[0]["disks"][1]["kavDiskState"], "free");

  // The events as the agent turns them into traps, oldest first.
  Json events = RunJson({"--port", "2", "events"});
  std::vector<std::string> messages;
  for (const Json& e : events) messages.push_back(e["message"].get<std::string>());
  const std::vector<std::string> drill = {
      "Controller#1 IDE Channel # 2 Device Failed", "Controller#1 Raid Set # 00 RaidSet Degraded",
      "Controller#1 Volume#00 Volume Degraded",     "Controller#1 Volume#01 Volume Degraded",
      "Controller#1 Raid Set # 00 Rebuild RaidSet", "Controller#1 Volume#00 Start Rebuilding",
      "Controller#1 Volume#01 Start Rebuilding",    "Controller#1 Volume#00 Complete Rebuild",
      "Controller#1 Volume#01 Complete Rebuild",    "Controller#1 IDE Channel # 2 Device Inserted"};
  ASSERT_GE(messages.size(), drill.size()) << events.dump(2);
  EXPECT_EQ(
      std::vector<std::string>(messages.end() - static_cast<long>(drill.size()), messages.end()),
      drill)
      << events.dump(2);
  EXPECT_EQ(events[events.size() - drill.size()]["trap"], 391);  // 3 x 128 + 7
}

// What the controller would refuse, kavctl refuses before sending, in words
// naming the object, with or without --dry-run: the controller's
// configuration and its event log stay as they were.
TEST_F(Kavctl, RefusalsCheckedBeforeSendingNameTheObject) {
  StartSim(Scenario("two-controllers.json"));
  const Json before = RunJson({"--port", "2", "status"});
  const size_t events_before = RunJson({"--port", "2", "events"}).size();
  struct Case {
    std::vector<std::string> args;
    int status;  // the status the controller would answer: its letter
    const char* text;
  };
  const Case cases[] = {
      {{"raidset", "create", "--disks", "5", "--name", "X"},
       'G',
       "CreateRaidSetEx not sent: disk 5 is a hot spare, not a free disk"},
      {{"raidset", "expand", "1", "--disks", "5"},
       'G',
       "ExpandRaidSetEx not sent: disk 5 is a hot spare"},
      {{"volume", "create", "--raidset", "1", "--name", "V", "--capacity", "1.5TiB"},
       'I',
       "CreateVolumeSet not sent: raid set 1 has 796.4 GiB free, less than the 1.5 TiB asked for"},
      {{"volume", "create", "--raidset", "2", "--name", "V", "--capacity", "1G"},
       'F',
       "CreateVolumeSet not sent: no raid set 2 (it has raid set(s) 1)"},
      {{"volume", "create", "--raidsets", "1,3", "--name", "V", "--capacity", "1G"},
       'F',
       "CreateVolumeSetOnRaidSets not sent: no raid set 3 (it has raid set(s) 1)"},
      {{"raidset", "delete", "1"},
       'J',
       "DeleteRaidSet not sent: raid set 1 still holds volume set(s) 1, 2; delete them first"},
      {{"raidset", "expand", "4", "--disks", "5"}, 'F', "ExpandRaidSetEx not sent: no raid set 4"},
      {{"volume", "delete", "3"},
       'F',
       "DeleteVolumeSet not sent: no volume set 3 (it has volume set(s) 1, 2)"},
      {{"passthrough", "create", "--disk", "2"}, 'G', "not sent: disk 2 is a member of a raid set"},
  };
  for (const Case& c : cases) {
    for (const char* mode : {"--yes", "--dry-run"}) {
      std::vector<std::string> args = {"--port", "2", mode};
      args.insert(args.end(), c.args.begin(), c.args.end());
      RunResult r = Run(args);
      EXPECT_EQ(r.exit_code, 1) << r.all();
      EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
      EXPECT_TRUE(r.out.empty()) << r.out;
      Json j = RunJson(args, 1);
      EXPECT_EQ(j["status"], c.status) << j.dump(2);
      EXPECT_EQ(j["sent"], false) << j.dump(2);
    }
  }
  EXPECT_EQ(RunJson({"--port", "2", "status"}), before);
  EXPECT_EQ(RunJson({"--port", "2", "events"}).size(), events_before)
      << "a command reached the controller";
}

// A change says what now exists, by the numbers kavctl shows; sizes in the
// tables carry their true unit, the JSON their exact bytes.
TEST_F(Kavctl, SuccessLinesAndSizesWithTheirUnits) {
  StartSim(Scenario("two-controllers.json"));
  RunResult r = Run({"--port", "2", "--yes", "volume", "create", "--raidset", "1", "--name",
                     "Scratch", "--capacity", "100GB"});
  EXPECT_EQ(r.exit_code, 0) << r.all();
  EXPECT_EQ(r.out,
            "controller #1 (port 2): created volume set 3 \"Scratch\" (100.0 GB) on raid set 1\n");
  r = Run({"--port", "2", "--yes", "volume", "modify", "3", "--capacity", "200G"});
  EXPECT_EQ(r.out, "controller #1 (port 2): changed volume set 3: capacity 200.0 GiB\n") << r.all();

  const Json s = RunJson({"--port", "2", "status"})[0];
  EXPECT_EQ(s["disks"][0]["kavDiskCapacity"], 953869) << "the field scripts read stays";
  EXPECT_EQ(s["disks"][0]["kavDiskCapacity_bytes"], 953869ull << 20);
  EXPECT_EQ(s["volume_sets"][2]["kavVolumeSetCapacity_bytes"],
            s["volume_sets"][2]["kavVolumeSetCapacity"].get<uint64_t>() << 20);
  r = Run({"--port", "2", "status"});
  EXPECT_NE(r.out.find("capacity       free"), std::string::npos) << r.out;  // no "(MB)"
  EXPECT_EQ(r.out.find("(MB)"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("931.5 GiB"), std::string::npos) << r.out;  // a disk of 953869 MB
  EXPECT_NE(r.out.find("3.6 TiB"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("200.0 GiB"), std::string::npos) << r.out;

  r = Run({"--port", "2", "--yes", "volume", "delete", "3"});
  EXPECT_EQ(r.out, "controller #1 (port 2): deleted volume set 3\n") << r.all();
}

TEST_F(Kavctl, ExitStatusesOfTheCommandLineAndTheControllers) {
  // No controller: 3, naming the directory searched.
  RunResult none = Run({"list"});
  EXPECT_EQ(none.exit_code, 3) << none.all();
  EXPECT_EQ(none.err, "kavctl: no controller found (device directory " + devices_ + ")\n");

  StartSim(Scenario("two-controllers.json"));
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    const char* text;  // in standard error
  };
  const Case cases[] = {
      {{}, 2, "no command given"},
      {{"lsit"}, 2, "unknown command 'lsit'"},
      {{"--port", "99", "list"}, 2, "not a port from 0 to 15"},
      {{"volume", "create", "--raidset", "1", "--name", "V", "--capacity", "12"},
       2,
       "needs a unit"},
      {{"raidset", "delete", "1", "--yes"}, 2, "2 controllers found; name the one to change"},
      {{"--controller", "3", "list"}, 3, "no controller #3: 2 found"},
      {{"--port", "5", "status"}, 3, "no controller on port 5"},
  };
  for (const Case& c : cases) {
    RunResult r = Run(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.all();
    EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }

  // With --json the same failures leave one JSON document on standard
  // output, the message still on standard error.
  const Case json_cases[] = {
      {{"--json", "lsit"}, 2, "unknown command 'lsit'"},
      {{"--json", "--controller", "3", "list"}, 3, "no controller #3: 2 found"},
      {{"--json", "--port", "5", "status"}, 3, "no controller on port 5"},
      {{"--json", "--port", "2", "events", "clear"},
       2,
       "not changed: standard input is not a terminal"},
  };
  for (const Case& c : json_cases) {
    RunResult r = Run(c.args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.all();
    EXPECT_NE(r.err.find(c.text), std::string::npos) << r.err;
    Json error = Json::parse(r.out, nullptr, false);
    ASSERT_TRUE(error.is_object()) << r.out;
    EXPECT_NE(error.value("error", "").find(c.text), std::string::npos) << r.out;
    EXPECT_EQ(error["exit_status"], c.exit_code) << r.out;
    EXPECT_TRUE(error.contains("controller") && error.contains("port")) << r.out;
  }
  Json refused = Json::parse(Run({"--json", "--port", "2", "events", "clear"}).out, nullptr, false);
  EXPECT_EQ(refused["controller"], 1) << refused;
  EXPECT_EQ(refused["port"], 2) << refused;
  EXPECT_EQ(Json::parse(Run({"--json", "--controller", "3", "list"}).out)["controller"], 3);

  // Without a terminal a change is refused unless --yes; --dry-run only
  // describes it. The log still holds its three events afterwards.
  RunResult r = Run({"--port", "2", "events", "clear"});
  EXPECT_EQ(r.exit_code, 2) << r.all();
  EXPECT_NE(r.err.find("not changed: standard input is not a terminal"), std::string::npos)
      << r.err;
  Json dry = RunJson({"--port", "2", "--dry-run", "volume", "create", "--raidset", "1", "--name",
                      "V", "--capacity", "500GiB"});
  EXPECT_EQ(dry, Json::parse(R"({"controller": 1, "port": 2, "operation": "CreateVolumeSet",
    "arguments": {"name": "V", "capacity_bytes": 536870912000, "level": 5, "stripe_kb": 64, "raid_set": 1},
    "dry_run": true})"));
  EXPECT_EQ(RunJson({"--port", "2", "events"}).size(), 3u);
  EXPECT_EQ(RunJson({"--port", "2", "status"})[0]["volume_sets"].size(), 2u);

  // With --yes it happens.
  r = Run({"--port", "2", "--yes", "events", "clear"});
  EXPECT_EQ(r.exit_code, 0) << r.all();
  EXPECT_EQ(r.out, "controller #1 (port 2): ClearEventLog done\n");
  EXPECT_TRUE(RunJson({"--port", "2", "events"}).empty());

  // --quiet (-q): a change done says nothing; an error is still told.
  ASSERT_FALSE(RunJson({"-p", "9", "events"}).empty());
  r = Run({"-p", "9", "-qy", "events", "clear"});
  EXPECT_EQ(r.exit_code, 0) << r.all();
  EXPECT_EQ(r.all(), "");
  EXPECT_TRUE(RunJson({"-p", "9", "events"}).empty());
  r = Run({"-q", "-y", "-p", "5", "events", "clear"});
  EXPECT_EQ(r.exit_code, 3) << r.all();
  EXPECT_NE(r.err.find("no controller on port 5"), std::string::npos) << r.err;

  // Help and version.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"--version"}, {"volume", "create", "--help"}}) {
    r = Run(args);
    EXPECT_EQ(r.exit_code, 0) << r.all();
    EXPECT_FALSE(r.out.empty());
  }
}

// A user who may not use the controllers' lock folder (outside the group
// kavor) is told so, not that there is no controller. Root passes every
// permission check, so as root kavctl runs as nobody against a folder of
// root's of mode 0700; otherwise the folder is closed to its owner too.
TEST_F(Kavctl, AUserOutsideTheGroupIsToldWhy) {
  StartSim(Scenario("two-controllers.json"));
  const std::string locks = dir_.path() + "/closed-ipc";
  ASSERT_EQ(mkdir(locks.c_str(), 0700), 0);
  std::vector<std::string> prefix;
  if (geteuid() == 0) {
    if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "setpriv is not installed";
    // nobody must reach the program and the folders above the lock folder.
    ASSERT_EQ(chmod(dir_.path().c_str(), 0755), 0);
    prefix = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  } else {
    ASSERT_EQ(chmod(locks.c_str(), 0), 0);
  }
  const std::string expected = "cannot open the controllers' lock folder " + locks +
                               ": permission denied (add the user to group kavor)";
  struct Case {
    std::vector<std::string> args;
    int exit_code;
  };
  const Case cases[] = {
      {{"list"}, 3},
      {{"--port", "2", "status"}, 3},
      {{"--controller", "1", "events"}, 3},
      {{"check"}, 3},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = prefix;
    argv.push_back(BinDir() + "/kavctl");
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    RunResult r = RunProgram(argv, {{"KAV_DEVICE_DIR", devices_}, {"KAV_IPC_DIR", locks}}, 60000);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.all();
    EXPECT_NE(r.err.find(expected), std::string::npos) << r.all();
    EXPECT_EQ(r.all().find("no controller found"), std::string::npos) << r.all();
  }
  // --json says it too.
  std::vector<std::string> argv = prefix;
  argv.insert(argv.end(), {BinDir() + "/kavctl", "--json", "list"});
  RunResult r = RunProgram(argv, {{"KAV_DEVICE_DIR", devices_}, {"KAV_IPC_DIR", locks}}, 60000);
  EXPECT_EQ(Json::parse(r.out, nullptr, false).value("error", ""), expected) << r.all();
  // A folder open to the user: the controllers as ever.
  EXPECT_EQ(Run({"list"}).exit_code, 0);
}

TEST_F(Kavctl, StatusSendsTheAgentsCommunity) {
  const std::string scenario = dir_.File("community.json");
  WriteFile(scenario, R"({"controllers": [{"port": 3, "community": "s3cret"}]})");
  StartSim(scenario);
  // No settings file: "public", which this engine refuses with its letter K.
  RunResult r = Run({"status"});
  EXPECT_EQ(r.exit_code, 1) << r.all();
  EXPECT_NE(r.err.find("QueryMib: status 75"), std::string::npos) << r.err;
  EXPECT_EQ(Run({"--community", "s3cret", "status"}).exit_code, 0);
  // The agent's settings file names the community the agent and kavctl send.
  ASSERT_EQ(system(("mkdir -p " + dir_.File("pf/KVADM/SNMP")).c_str()), 0);
  WriteFile(dir_.File("pf/KVADM/SNMP/KavSnmp.ini"), "[SNMP]\nNoLevel=4\nCommunity=s3cret\n");
  Env env = ToolEnvironment();
  env["KAV_PROGRAM_FILES"] = dir_.File("pf");
  r = RunProgram({BinDir() + "/kavctl", "status"}, env);
  EXPECT_EQ(r.exit_code, 0) << r.all();
  EXPECT_NE(r.out.find("Controller #1 (port 3)"), std::string::npos) << r.out;
}

TEST_F(Kavctl, ParametersAndClock) {
  StartSim(Scenario("parameters.json"));
  Json all = RunJson({"--controller", "1", "param", "get", "all"});
  ASSERT_EQ(all.size(), 1u);
  ASSERT_FALSE(all[0]["parameters"].empty()) << all.dump(2);
  RunResult r = Run({"--controller", "1", "--yes", "param", "set", "73", "7"});
  EXPECT_EQ(r.exit_code, 0) << r.all();
  Json one = RunJson({"--controller", "1", "param", "get", "73"});
  ASSERT_EQ(one[0]["parameters"].size(), 1u) << one.dump(2);
  EXPECT_EQ(one[0]["parameters"][0]["value"], 7);
  EXPECT_EQ(one[0]["parameters"][0]["bytes"], "07");
  // The library's own check: parameter 73 takes at most 12.
  r = Run({"--controller", "1", "--yes", "param", "set", "73", "13"});
  EXPECT_EQ(r.exit_code, 1) << r.all();
  EXPECT_NE(r.err.find("SetParam73: status 6: invalid argument"), std::string::npos) << r.err;
  r = Run({"--controller", "1", "--yes", "clock", "sync"});
  EXPECT_EQ(r.exit_code, 0) << r.all();

  // A parameter file goes over in chunks; the controller reports its size.
  WriteFile(dir_.File("params.bin"), std::string(1300, 'p'));
  r = Run({"--controller", "1", "--yes", "param", "write-file", dir_.File("params.bin")});
  EXPECT_EQ(r.exit_code, 0) << r.all();
  RunResult show =
      RunProgram({BinDir() + "/kavsimctl", "--device-dir", devices_, "show", "--port", "0"});
  EXPECT_NE(show.out.find("parameter data: 1300 bytes"), std::string::npos) << show.all();
  r = Run({"--controller", "1", "--yes", "param", "write-file", dir_.File("missing.bin")});
  EXPECT_EQ(r.exit_code, 1) << r.all();
  EXPECT_NE(r.err.find("WriteParameterFile: status 7: the file cannot be examined or opened"),
            std::string::npos)
      << r.err;
  // A controller without a parameter block.
  r = Run({"--port", "3", "param", "get", "73"});
  EXPECT_EQ(r.exit_code, 1) << r.all();
  EXPECT_NE(r.err.find("status 72: not available on this controller"), std::string::npos) << r.err;
}

}  // namespace
// The summary of the shipped alert rule about a degraded volume set, with its
// labels filled in as Prometheus fills them in; the value's wording (after
// "is") is left out.
std::string DegradedVolumeAlert(const std::map<std::string, std::string>& labels) {
  std::smatch m;
  const std::string rules = ReadFile(SourceDir() + "/monitoring/kavor-rules.yml");
  const std::regex summary(
      "summary: \"(Volume set \\{\\{ \\$labels\\.volume_set_index \\}\\}[^\"]*) is \\{\\{ if");
  if (!std::regex_search(rules, m, summary)) return "no such rule";
  std::string text = m[1];
  for (const auto& [label, value] : labels) {
    const std::string field = "{{ $labels." + label + " }}";
    for (size_t at = text.find(field); at != std::string::npos; at = text.find(field))
      text.replace(at, field.size(), value);
  }
  return text;
}

// One number for each raid set, volume set and disk: the one an administrator
// types and reads in kavctl is the one SNMP managers, the metrics and the
// alerts show, also after a set in the middle was deleted.
TEST_F(Kavctl, OneNumberForEachSetAndDiskInKavctlSnmpMetricsAndAlerts) {
  const int port = FreeUdpPort();
  Daemon host;
  StartHostOnFreeDisks(&host, port, {"--metrics", "127.0.0.1:0"});
  if (HasFatalFailure()) return;
  ASSERT_TRUE(host.WaitForLog("kavsnmpd: metrics on", 20000)) << host.log();
  std::smatch found;
  const std::string log = host.log();
  ASSERT_TRUE(std::regex_search(log, found, std::regex("metrics on .* \\(port ([0-9]+)\\)")))
      << log;
  const int metrics_port = std::stoi(found[1]);

  auto change = [&](std::vector<std::string> args) {
    args.insert(args.begin(), "--yes");
    RunResult r = Run(args);
    EXPECT_EQ(r.exit_code, 0) << r.all();
  };
  // Volume set names by index: walked through kavsnmpd (controller 1).
  auto walked_names = [&]() {
    const std::string column = ".1.3.6.1.4.1.47319.1.1.4.1.1.2";
    RunResult r = SnmpTool("snmpwalk", "2c", port, {column}, dir_.path(), "public", 5);
    EXPECT_EQ(r.exit_code, 0) << r.all();
    std::map<int, std::string> names;
    for (const VarLine& line : ParseVarLines(r.out)) {
      if (line.oid.rfind(column + ".", 0) != 0) continue;
      std::string value = line.value.substr(line.value.find(": ") + 2);
      names[std::stoi(line.oid.substr(column.size() + 1))] = value.substr(1, value.size() - 2);
    }
    return names;
  };
  // The same from the metrics: volume_set_index and volume_set_name labels.
  auto metric_names = [&]() {
    std::map<int, std::string> names;
    const std::regex sample(
        "volume_set_index=\"([0-9]+)\".*volume_set_name=\"([^\"]*)\"|"
        "volume_set_name=\"([^\"]*)\".*volume_set_index=\"([0-9]+)\"");
    for (const std::string& line :
         Samples(HttpGet(metrics_port, "/metrics").body, "kav_volume_set_name_info")) {
      std::smatch m;
      if (!std::regex_search(line, m, sample)) continue;
      if (m[1].matched) names[std::stoi(m[1])] = m[2];
      if (m[4].matched) names[std::stoi(m[4])] = m[3];
    }
    return names;
  };
  // kavctl's JSON and table.
  auto kavctl_names = [&]() {
    std::map<int, std::string> names;
    const Json status = RunJson({"status"});
    for (const Json& row : status[0]["volume_sets"]) {
      names[row["number"].get<int>()] = row["kavVolumeSetName"].get<std::string>();
    }
    return names;
  };
  auto table_names = [&]() {
    std::map<int, std::string> names;
    RunResult r = Run({"status"});
    const std::string text = r.out.substr(r.out.find("  Volume sets"));
    const std::regex row("\n +([0-9]+) +(Vol[A-Z])");
    for (std::sregex_iterator it(text.begin(), text.end(), row), end; it != end; ++it) {
      names[std::stoi((*it)[1])] = (*it)[2];
    }
    return names;
  };

  // Disks by their number: 2 to 4 become the raid set, disk 1 (slot 0) stays free.
  change({"raidset", "create", "--disks", "2-4", "--name", "Data"});
  Json s = RunJson({"status"})[0];
  ASSERT_EQ(s["disks"].size(), 5u) << s.dump(2);
  for (int disk = 1; disk <= 5; ++disk) {
    const Json& row = s["disks"][static_cast<size_t>(disk - 1)];
    EXPECT_EQ(row["number"], disk);
    EXPECT_EQ(row["kavDiskSlot"], disk - 1);
    EXPECT_EQ(row["kavDiskState"], disk >= 2 && disk <= 4 ? "raidMember" : "free") << disk;
    EXPECT_EQ(row["kavDiskRaidSet"], disk >= 2 && disk <= 4 ? 1 : 0) << disk;
  }
  ASSERT_EQ(s["raid_sets"].size(), 1u);
  EXPECT_EQ(s["raid_sets"][0]["number"], 1);

  for (const char* name : {"VolA", "VolB", "VolC"}) {
    change({"volume", "create", "--raidset", "1", "--name", name, "--capacity", "10GB"});
  }
  const std::map<int, std::string> three = {{1, "VolA"}, {2, "VolB"}, {3, "VolC"}};
  EXPECT_EQ(kavctl_names(), three);
  EXPECT_EQ(table_names(), three);
  EXPECT_EQ(walked_names(), three);
  EXPECT_TRUE(WaitUntil([&] { return metric_names() == three; }, 20000))
      << HttpGet(metrics_port, "/metrics").body;

  // The set in the middle goes: the others keep their numbers everywhere, and
  // the alert about the last one names the number kavctl takes for it.
  change({"volume", "delete", "2"});
  const std::map<int, std::string> two = {{1, "VolA"}, {3, "VolC"}};
  EXPECT_EQ(kavctl_names(), two);
  EXPECT_EQ(table_names(), two);
  EXPECT_EQ(walked_names(), two);
  EXPECT_TRUE(WaitUntil([&] { return metric_names() == two; }, 20000))
      << HttpGet(metrics_port, "/metrics").body;
  const std::vector<std::string> samples =
      Samples(HttpGet(metrics_port, "/metrics").body, "kav_volume_set_name_info",
              {"volume_set_name=\"VolC\""});
  ASSERT_EQ(samples.size(), 1u);
  std::smatch index;
  ASSERT_TRUE(std::regex_search(samples[0], index, std::regex("volume_set_index=\"([0-9]+)\"")));
  EXPECT_EQ(DegradedVolumeAlert(
                {{"volume_set_index", index[1]}, {"controller", "1"}, {"instance", "host"}}),
            "Volume set 3 of controller 1 on host");

  // Deleting by that number deletes that set and no other.
  change({"volume", "delete", index[1]});
  EXPECT_EQ(kavctl_names(), (std::map<int, std::string>{{1, "VolA"}}));
  EXPECT_EQ(walked_names(), (std::map<int, std::string>{{1, "VolA"}}));
}

// Numbers outside the range are refused before anything is sent, with the
// range; a disk beyond the controller's disks once the controller was asked.
TEST_F(Kavctl, NumbersOutOfRangeAreRefusedWithTheRange) {
  const std::string scenario = dir_.File("free-disks.json");
  WriteFile(scenario, kFreeDisks);
  StartSim(scenario);
  const struct {
    std::vector<std::string> args;
    std::string message;
  } cases[] = {
      {{"volume", "delete", "0"}, "volume sets are numbered 1 to 16"},
      {{"raidset", "delete", "17"}, "raid sets are numbered 1 to 16"},
      {{"volume", "create", "--raidset", "0", "--name", "V", "--capacity", "1GB"},
       "raid sets are numbered 1 to 16"},
      {{"raidset", "create", "--disks", "0,1", "--name", "D"}, "disks are numbered from 1"},
      {{"raidset", "create", "--disks", "5,6", "--name", "D"},
       "no disk 6: its disks are numbered 1 to 5"},
      {{"passthrough", "create", "--disk", "9"}, "no disk 9: its disks are numbered 1 to 5"},
      {{"raidset", "create", "--devices", "0,1", "--name", "D"}, "--devices is gone"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--yes"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    RunResult r = Run(args);
    EXPECT_EQ(r.exit_code, 2) << r.all();
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  EXPECT_EQ(RunJson({"status"})[0]["raid_sets"].size(), 0u);
}

}  // namespace kavit
