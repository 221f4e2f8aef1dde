// Start-up, discovery, settings and unload of the loaded agent.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>

#include "platform/testing.h"
#include "tests/agent/agent_host.h"

namespace {

// The serial number object of controller `number` (the engine's
// 1.3.6.1.4.1.47319.1.1.1.2.0 as the agent shows it).
Oid Serial(UINT number) { return Enterprise({1, number, 1, 2, 0}); }

std::string SerialOf(int port) { return "SER-PORT-" + std::to_string(port); }

std::string Controllers(std::initializer_list<int> ports) {
  std::vector<std::string> list;
  for (int port : ports) {
    list.push_back(ControllerJson(port, "\"serial\": \"" + SerialOf(port) + "\""));
  }
  return ScenarioJson(list);
}

bool Connected(int port) {
  std::string line = "scsi" + std::to_string(port) + ": connected";
  for (const std::string& l : AgentHost::ServerLog()) {
    if (l == line) return true;
  }
  return false;
}

using AgentLifecycle = AgentHost;

TEST_F(AgentLifecycle, ControllersNumberedInPortOrder) {
  StartSimulator(Controllers({2, 9}));
  Load();
  ASSERT_TRUE(Init());
  ASSERT_NE(trap_event_, nullptr);
  EXPECT_EQ(Dotted(Oid(view_.ids, view_.ids + view_.idLength)), "1.3.6.1.4.1.47319");
  EXPECT_EQ(CountTrace("[2] devices found."), 1);
  EXPECT_EQ(Get(Serial(1)).text, SerialOf(2));
  EXPECT_EQ(Get(Serial(2)).text, SerialOf(9));
  Var third = Get(Serial(3));
  EXPECT_EQ(third.name, Serial(3));
  EXPECT_EQ(third.type, ASN_NULL);
  // The table is filled once: a second start-up is refused and changes nothing.
  EXPECT_FALSE(Init());
  EXPECT_EQ(Get(Serial(2)).text, SerialOf(9));
}

// A JBOD subsystem takes a number; its engine is not reachable, so queries and
// walks pass over it.
TEST_F(AgentLifecycle, JbodSubsystemTakesANumberAndAnswersNothing) {
  StartSimulator(ScenarioJson({ControllerJson(2, "\"subsystem\": \"jbod\""),
                               ControllerJson(9, "\"serial\": \"" + SerialOf(9) + "\"")}));
  Load();
  ASSERT_TRUE(Init());
  EXPECT_EQ(CountTrace("[2] devices found."), 1);
  EXPECT_EQ(Get(Serial(1)).type, ASN_NULL);
  EXPECT_EQ(Get(Serial(2)).text, SerialOf(9));
  Var first = GetNext(Enterprise({}));
  ASSERT_GE(first.name.size(), 9u);
  EXPECT_EQ(first.name[8], 2u);
  EXPECT_GE(CountTrace("Failed to KavSnmp, state = 0x48"), 1);
}

TEST_F(AgentLifecycle, FiveControllersUseTheFourOnTheLowestPorts) {
  StartSimulator(Controllers({0, 1, 3, 5, 7}));
  Load();
  ASSERT_TRUE(Init());
  EXPECT_EQ(CountTrace("[4] devices found."), 1);
  EXPECT_EQ(Get(Serial(4)).text, SerialOf(5));
  EXPECT_EQ(Get(Serial(5)).type, ASN_NULL);
  // Discovery ended with the fourth: port 7 was never opened.
  EXPECT_TRUE(Connected(5));
  EXPECT_FALSE(Connected(7));
}

TEST_F(AgentLifecycle, NoControllerStartsNothingAndUnloadsWithoutWaiting) {
  StartSimulator(ScenarioJson({}));
  Load();
  trap_event_ = reinterpret_cast<HANDLE>(0x1);
  EXPECT_FALSE(Init());
  EXPECT_EQ(trap_event_, reinterpret_cast<HANDLE>(0x1));  // not written
  EXPECT_EQ(CountTrace("[0] devices found."), 1);
  Unload();
  std::vector<std::string> lines = TraceLines();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "Event_Thread exited!!"), 0);
  ASSERT_GE(lines.size(), 3u);
  EXPECT_EQ(lines.back(), "DLL_PROCESS_DETACH.");
}

TEST_F(AgentLifecycle, UnloadStopsTheRunningEventThreadFirst) {
  StartSimulator(Controllers({2, 9}));
  WriteSettings(4);
  Load();
  ASSERT_TRUE(Init());
  // Let the thread get into its polls, with an event in flight.
  At(9)->AppendEvent(2, 11, 0, "Vol01");
  ASSERT_TRUE(WaitForTrace("Reading Configuration....", 2, 3000));
  Unload();
  std::vector<std::string> lines = TraceLines();
  auto at = [&lines](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) - lines.begin();
  };
  EXPECT_EQ(at("DLL_PROCESS_ATTACH."), 0);
  EXPECT_EQ(lines.at(1), "Kavor SNMP agent started.");
  EXPECT_LT(at("CleanUp(...) starting..."), at("CleanUp(...) done."));
  EXPECT_LT(at("CleanUp(...) done."), at("Event_Thread exited!!"));
  EXPECT_LT(at("Event_Thread exited!!"), at("DLL_PROCESS_DETACH."));
  EXPECT_EQ(lines.back(), "DLL_PROCESS_DETACH.");
  // The library loads and starts again from scratch.
  Load();
  ASSERT_TRUE(Init());
  EXPECT_EQ(Get(Serial(2)).text, SerialOf(9));
}

// A controller that answers the probe but whose Attach fails keeps its number
// and is left alone afterwards, even once it answers again.
TEST_F(AgentLifecycle, ControllerWhoseAttachFailedKeepsItsNumberAndIsSkipped) {
  StartSimulator(Controllers({2, 9}));
  WriteSettings(4);
  ASSERT_TRUE(At(2)->SetFault("bad-checksum", true));
  Load();
  ASSERT_TRUE(Init());
  ASSERT_TRUE(At(2)->SetFault("bad-checksum", false));
  EXPECT_EQ(CountTrace("[2] devices found."), 1);
  EXPECT_EQ(Get(Serial(1)).type, ASN_NULL);
  EXPECT_EQ(Get(Serial(2)).text, SerialOf(9));
  // A walk passes over it to the next controller.
  Var first = GetNext(Enterprise({}));
  ASSERT_GE(first.name.size(), 9u);
  EXPECT_EQ(first.name[8], 2u);
  // Its events are never polled; the attached controller's are.
  At(2)->AppendEvent(2, 12, 0, "Lost");
  At(9)->AppendEvent(2, 11, 0, "Vol01");
  std::vector<Trap> traps = CollectTraps(1, 3000);
  ASSERT_EQ(traps.size(), 1u);
  EXPECT_EQ(traps[0].message, "Controller#2 Vol01 Volume Degraded");
  EXPECT_TRUE(CollectTraps(1, 1300).empty());
}

TEST_F(AgentLifecycle, SettingsAsReadAtStartUp) {
  StartSimulator(Controllers({2}));
  const std::string long_community(200, 'c');
  struct {
    std::string file, port, level, community;
  } cases[] = {
      {"", "81", "0", "public"},
      {"[HTTPPROXY]\nPort=0\n[SNMP]\nNoLevel=7\nCommunity=abc def\n", "0", "7", "abc def"},
      {"[SNMP]\nNoLevel=-2\nCommunity=" + long_community + "\n", "81", "-2",
       long_community.substr(0, 127)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    WriteSettingsFile(c.file);
    std::filesystem::remove(trace_file_);
    Load();
    ASSERT_TRUE(Init());
    std::vector<std::string> lines = TraceLines();
    auto read = std::find(lines.begin(), lines.end(), "Reading Configuration....");
    ASSERT_LT(read + 3, lines.end());
    EXPECT_EQ(read[1], "1. Starting of Http Port = [" + c.port + "].");
    EXPECT_EQ(read[2], "2. SNMP Notification Level = [" + c.level + "].");
    EXPECT_EQ(read[3], "3. SNMP Community String = [" + c.community + "].");
    Unload();
  }
}

}  // namespace

namespace {

// Without a usable program files folder the path is never built from an
// unknown folder text: the agent reads the defaults.
TEST_F(AgentLifecycle, SettingsFallBackToDefaultsWithoutTheFolder) {
  StartSimulator(Controllers({2}));
  WriteSettings(3, "private");
  const std::string too_long = "/" + std::string(250, 'p');
  struct {
    KavShellFault fault;
    std::string folder;
  } cases[] = {
      {KAV_SHELL_LOAD_FAILS, ""},
      {KAV_SHELL_PROC_MISSING, ""},
      {KAV_SHELL_LOOKUP_FAILS, ""},
      {KAV_SHELL_OK, too_long},  // folder and file name exceed MAX_PATH
  };
  Load();
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.fault));
    KavTestSetShellFault(c.fault);
    if (!c.folder.empty()) setenv("KAV_PROGRAM_FILES", c.folder.c_str(), 1);
    Reply r = Query(SNMP_PDU_GET, {});
    KavTestSetShellFault(KAV_SHELL_OK);
    setenv("KAV_PROGRAM_FILES", program_files_.c_str(), 1);
    std::vector<std::string> lines = TraceLines();
    ASSERT_GE(lines.size(), 4u);
    auto last = lines.end() - 5;  // the read's four lines, then the binding count
    EXPECT_EQ(last[0], "Reading Configuration....");
    EXPECT_EQ(last[2], "2. SNMP Notification Level = [0].");
    EXPECT_EQ(last[3], "3. SNMP Community String = [public].");
    EXPECT_EQ(CountTrace("Program files folder not available, using defaults."),
              static_cast<int>(&c - cases) + 1);
  }
  Query(SNMP_PDU_GET, {});
  EXPECT_EQ(TraceLines().end()[-3], "2. SNMP Notification Level = [3].");
}

}  // namespace

namespace {

// Start-up fails whole, with a trace line, when one of its events, the event
// thread or the security descriptor cannot be created; the library then
// unloads cleanly. Each resource call of SnmpExtensionInit is failed in turn
// until a start-up makes no more calls than the one armed.
TEST_F(AgentLifecycle, StartUpFailsWholeWhenAResourceCannotBeCreated) {
  StartSimulator(Controllers({2}));
  WriteSettings(4);
  struct {
    KavCallFault call;
    const char* name;
  } calls[] = {{KAV_FAULT_CREATE_EVENT, "CreateEventA"},
               {KAV_FAULT_CREATE_THREAD, "CreateThread"},
               {KAV_FAULT_LOCAL_ALLOC, "LocalAlloc"}};
  for (const auto& c : calls) {
    for (int k = 1;; ++k) {
      SCOPED_TRACE(std::string(c.name) + " call " + std::to_string(k));
      ASSERT_LT(k, 50);
      std::filesystem::remove(trace_file_);
      Load();
      trap_event_ = reinterpret_cast<HANDLE>(0x1);
      KavTestFailCall(c.call, k);
      BOOL started = Init();
      bool failed_one = !KavTestCallFaultArmed(c.call);
      KavTestFailCall(c.call, 0);
      if (!started) {
        EXPECT_TRUE(failed_one);
        EXPECT_EQ(trap_event_, reinterpret_cast<HANDLE>(0x1));  // not written
        // Said in the trace; a probe that failed shows as no controller.
        EXPECT_EQ(CountTrace("SnmpExtensionInit failed: the event thread cannot run.") +
                      CountTrace("LocalAlloc(security descriptor) failed.") +
                      CountTrace("[0] devices found."),
                  1);
      } else {
        // Either the failed call was not one start-up depends on, or the
        // sweep has passed the last call: the agent must work in full.
        ASSERT_NE(trap_event_, reinterpret_cast<HANDLE>(0x1));
        EXPECT_EQ(Get(Serial(1)).text, SerialOf(2));
        At(2)->AppendEvent(2, 11, 0, "K" + std::to_string(k));
        std::vector<Trap> traps = CollectTraps(1, 3000);
        ASSERT_EQ(traps.size(), 1u);
        EXPECT_EQ(traps[0].message, "Controller#1 K" + std::to_string(k) + " Volume Degraded");
      }
      Unload();
      std::vector<std::string> lines = TraceLines();
      ASSERT_FALSE(lines.empty());
      EXPECT_EQ(lines.back(), "DLL_PROCESS_DETACH.");
      EXPECT_EQ(CountTrace("Event_Thread did not stop in time."), 0);
      if (!failed_one) break;  // the start-up made fewer than k such calls
    }
  }
}

// What the agent works with is reported to the host's log at start-up and
// whenever it changes, the community masked; traps that are off because the
// file could not be read, or because it sets no level, come as warnings. The
// path is shown as this system writes it, with '/' throughout. Each report
// carries the level and whether the file was read, for kavsnmpd's metrics.
TEST_F(AgentLifecycle, SettingsInForceAreReportedWhenTheyChange) {
  StartSimulator(Controllers({2}));
  WriteSettings(4, "secret");
  Load();
  ASSERT_TRUE(Init());
  const std::string file = program_files_ + "/KVADM/SNMP/KavSnmp.ini";
  struct Step {
    std::string content;    // "" removes the file
    std::string report;     // expected after the next query; "" for none
    SettingsReported data;  // the report's binary data
    // A file without a level is believed once it has been left alone for a
    // second: until then the settings in force stay, and nothing is reported.
    bool settles = false;
  } steps[] = {
      {"[SNMP]\nNoLevel=4\nCommunity=secret\n", "", {}},
      {"[SNMP]\nNoLevel=1\nCommunity=secret\n",
       "I: Settings read from " + file +
           ": notification level 1 (serious events are sent), community s***",
       {1, 1}},
      {"[SNMP]\nNoLevel=1\nCommunity=other\n",
       "I: Settings read from " + file +
           ": notification level 1 (serious events are sent), community o***",
       {1, 1}},
      {"",
       "W: Settings file " + file +
           " could not be read (not found): using the defaults, notification level 0 "
           "(traps are off), community p***",
       {0, 0}},
      {"garbage \x01\x02\n=\n[\n",
       "W: Settings file " + file +
           " sets no notification level ([SNMP] NoLevel): traps are off, community p***",
       {0, 1},
       true},
      {"[SNMP]\nNoLevel=0\nCommunity=ab\n",
       "I: Settings read from " + file + ": notification level 0 (traps are off), community ***",
       {0, 1}},
      {"[SNMP]\nNoLevel=-2\nCommunity=ab\n",
       "I: Settings read from " + file + ": notification level -2 (traps are off), community ***",
       {-2, 1}},
  };
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_EQ(Reports()[0], "I: Settings read from " + file +
                              ": notification level 4 (all events are sent), community s***");
  EXPECT_EQ(SettingsReports(), (std::vector<SettingsReported>{{4, 1}}));
  for (const Step& step : steps) {
    SCOPED_TRACE(step.content);
    size_t before = Reports().size();
    WriteSettingsFile(step.content);
    Query(SNMP_PDU_GET, {});
    Query(SNMP_PDU_GET, {});
    if (step.settles) {
      EXPECT_EQ(Reports().size(), before);
      Sleep(1100);
      Query(SNMP_PDU_GET, {});
    }
    std::vector<std::string> reports = Reports();
    if (step.report.empty()) {
      EXPECT_EQ(reports.size(), before);
    } else {
      ASSERT_EQ(reports.size(), before + 1);
      EXPECT_EQ(reports.back(), step.report);
      ASSERT_EQ(SettingsReports().size(), reports.size());
      EXPECT_EQ(SettingsReports().back(), step.data);
    }
  }
}

// Only a regular file of bounded size is read, without blocking: a FIFO, a
// device or an oversized file at the path is unreadable. The settings read
// before stay in force (traps keep flowing, queries keep their community),
// and nothing hangs, even after the FIFO is gone.
TEST_F(AgentLifecycle, SettingsPathThatIsNoReadableFileKeepsTheLastSettings) {
  StartSimulator(ScenarioJson(
      {ControllerJson(2, "\"serial\": \"" + SerialOf(2) + "\", \"community\": \"secret\"")}));
  WriteSettings(4, "secret");
  Load();
  ASSERT_TRUE(Init());
  ASSERT_EQ(Get(Serial(1)).text, SerialOf(2));
  const std::string file = SettingsFilePath();
  const std::string shown = program_files_ + "/KVADM/SNMP/KavSnmp.ini";
  struct {
    const char* what;
    std::function<void()> make;
    const char* reason;
  } cases[] = {
      {"FIFO", [&] { ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); }, "not a regular file"},
      {"link to /dev/zero", [&] { ASSERT_EQ(symlink("/dev/zero", file.c_str()), 0); },
       "not a regular file"},
      {"oversized file",
       [&] {
         WriteSettingsFile("[SNMP]\nNoLevel=1\nCommunity=public\n;" +
                           std::string(KAV_PROFILE_MAX_BYTES, 'x') + "\n");
       },
       "too large"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(file);
    c.make();
    EXPECT_EQ(Get(Serial(1)).text, SerialOf(2));
    EXPECT_EQ(ReportsStartingWith("W: Settings file " + shown + " could not be read (" + c.reason +
                                  "): keeping the settings read before, notification level 4 "
                                  "(all events are sent), community s***")
                  .size(),
              1u);
    // What is in force was read from the file, before.
    EXPECT_EQ(SettingsReports().back(), (SettingsReported{4, 1}));
    At(2)->AppendEvent(2, 0, 0, "D" + std::to_string(n));  // severity 3: not sent at level 1
    std::vector<Trap> traps = CollectTraps(1, 3000);
    ASSERT_EQ(traps.size(), 1u);
    EXPECT_EQ(traps[0].message, "Controller#1 D" + std::to_string(n) + " Start Initialize");
    ++n;
  }
  std::filesystem::remove(file);
  EXPECT_EQ(Get(Serial(1)).type, ASN_NULL);  // no file: the defaults, community public
  EXPECT_EQ(SettingsReports().back(), (SettingsReported{0, 0}));
  WriteSettings(4, "secret");
  EXPECT_EQ(Get(Serial(1)).text, SerialOf(2));
}

}  // namespace
