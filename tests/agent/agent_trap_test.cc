// The event thread and traps of the loaded agent: levels, messages and trap
// numbers, events logged before start-up, settings changes, event storms,
// bursts up to and beyond the event ring, a controller that restarted.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <set>
#include <thread>
#include <tuple>

#include "tests/agent/agent_host.h"

namespace {

class AgentTraps : public AgentHost {
 protected:
  // Controllers on ports 2 and 9 with a SCSI host bus and device events that
  // name channels.
  void Start(int level, const std::string& events_before = "") {
    std::string extra = "\"host_bus\": \"scsi\", \"kind\": 1";
    if (!events_before.empty()) extra += ", \"events\": " + events_before;
    StartSimulator(ScenarioJson({ControllerJson(2, extra), ControllerJson(9, extra)}));
    WriteSettings(level);
    Load();
    ASSERT_TRUE(Init(GetTickCount() - 5000));
  }
  // KAV_EVENT_POLL_MS for the agent loaded next; set while none is loaded,
  // as the agent's threads read the environment.
  static void SetPollPause(const char* value) { setenv("KAV_EVENT_POLL_MS", value, 1); }
  void TearDown() override {
    AgentHost::TearDown();
    unsetenv("KAV_EVENT_POLL_MS");
  }
  // Composed events show as settings reads on the event thread.
  int Reads() const { return CountTrace("Reading Configuration...."); }
  // Waits until `events` more events than `before` have been composed, and
  // for the pause after the last.
  void WaitComposed(int before, int events, int timeout_ms = 4000) {
    ASSERT_TRUE(WaitForTrace("Reading Configuration....", before + events, timeout_ms));
    Sleep(150);
  }
};

struct LoggedEvent {
  int type, code, byte2;
  const char* name;
  int severity;  // as the agent judges it
  int specific;
  const char* message;  // on controller 2
};

const LoggedEvent kEvents[] = {
    {2, 11, 0, "Vol01", 1, 267, "Controller#2 Vol01 Volume Degraded"},
    {3, 8, 4, "", 2, 392, "Controller#2 IDE Channel # 5 PCI Parity Error"},
    {2, 4, 0, "Vol01", 3, 260, "Controller#2 Vol01 Complete Init"},
    {4, 0, 0, "", 4, 512, "Controller#2 HOST SCSI Bus Reset\n"},
    {5, 39, 0, "", 1, 679, "Controller#2 H/W MONITOR Test Event"},
    {6, 8, 0, "admin", 0, 776, "Controller#2 admin HTTP Log In"},
    {6, 7, 5, "Cage 1", 5, 775, "Controller#2 Cage 1 Offlined"},
    {1, 5, 0, "Raid", 0, 0, nullptr},  // not a known code: skipped, no pause
};

class AgentTrapLevels : public AgentTraps, public ::testing::WithParamInterface<int> {};

// Each level sends the events whose severity is at most the level, in the
// order they were logged, with their trap number and message.
TEST_P(AgentTrapLevels, LevelSelectsTheEventsSent) {
  const int level = GetParam();
  Start(level);
  int before = Reads();
  for (const LoggedEvent& e : kEvents) At(9)->AppendEvent(e.type, e.code, e.byte2, e.name);
  std::vector<const LoggedEvent*> expected;
  for (const LoggedEvent& e : kEvents) {
    if (e.message != nullptr && level != 0 && e.severity <= level) expected.push_back(&e);
  }
  std::vector<Trap> traps = CollectTraps(expected.size(), 4000);
  WaitComposed(before, 7);
  for (Trap& t : DrainTraps()) traps.push_back(t);
  ASSERT_EQ(traps.size(), expected.size());
  for (size_t i = 0; i < traps.size(); ++i) {
    SCOPED_TRACE(expected[i]->message);
    EXPECT_EQ(traps[i].message, expected[i]->message);
    EXPECT_EQ(traps[i].specific, expected[i]->specific);
    EXPECT_EQ(traps[i].generic, SNMP_GENERICTRAP_ENTERSPECIFIC);
    EXPECT_EQ(Dotted(traps[i].enterprise), "1.3.6.1.4.1.47319.1.1");
    EXPECT_EQ(Dotted(traps[i].name), "1.3.6.1.2.1.1.1.0");
    EXPECT_EQ(traps[i].type, ASN_OCTETSTRING);
    EXPECT_GE(traps[i].stamp, 5000u);
  }
  std::vector<std::string> lines = TraceLines();
  auto traced = std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
    return l.rfind("Event Trap: [", 0) == 0;
  });
  EXPECT_EQ(traced, static_cast<long>(expected.size()));
  EXPECT_TRUE(DrainTraps().empty());
}

INSTANTIATE_TEST_SUITE_P(Levels, AgentTrapLevels, ::testing::Values(0, 1, 2, 3, 4, 7, -1));

TEST_F(AgentTraps, EventsLoggedBeforeStartUpAreNeverSent) {
  // Polls 50 ms apart, so that a few of them pass in the quiet time below.
  SetPollPause("50");
  Start(4, "[{\"type\": 2, \"code\": 12, \"name\": \"Old\"}, {\"type\": 5, \"code\": 39}]");
  At(2)->AppendEvent(2, 11, 0, "New");
  std::vector<Trap> traps = CollectTraps(1, 3000);
  ASSERT_EQ(traps.size(), 1u);
  EXPECT_EQ(traps[0].message, "Controller#1 New Volume Degraded");
  EXPECT_TRUE(CollectTraps(1, 400).empty());
}

// The level is re-read for every composed event.
TEST_F(AgentTraps, LevelChangeAppliesToTheNextEvent) {
  Start(0);
  int before = Reads();
  At(2)->AppendEvent(2, 11, 0, "Quiet");
  WaitComposed(before, 1);
  EXPECT_TRUE(DrainTraps().empty());
  WriteSettings(1);
  At(2)->AppendEvent(2, 12, 0, "Loud");
  std::vector<Trap> traps = CollectTraps(1, 3000);
  ASSERT_EQ(traps.size(), 1u);
  EXPECT_EQ(traps[0].message, "Controller#1 Loud Volume Failed");
  EXPECT_EQ(traps[0].specific, 268);
}

// A storm of events that the host collects only afterwards: every trap is
// still handed over, oldest first, one per event.
TEST_F(AgentTraps, EventStormLosesNoTrap) {
  Start(4);
  constexpr int kStorm = 24;
  int before = Reads();
  for (int i = 0; i < kStorm; ++i) {
    At(i % 2 == 0 ? 2 : 9)->AppendEvent(2, i % 22, 0, "V" + std::to_string(i));
  }
  WaitComposed(before, kStorm, 8000);
  std::vector<Trap> traps = DrainTraps();
  ASSERT_EQ(traps.size(), static_cast<size_t>(kStorm));
  // Each controller's events arrive in the order they were logged.
  int next[2] = {0, 1};
  for (const Trap& t : traps) {
    int controller = t.message.rfind("Controller#1 ", 0) == 0 ? 0 : 1;
    int i = next[controller];
    next[controller] += 2;
    EXPECT_EQ(t.specific, 256 + i % 22);
    EXPECT_NE(t.message.find(" V" + std::to_string(i) + " "), std::string::npos) << t.message;
  }
  EXPECT_TRUE(DrainTraps().empty());
}

}  // namespace

namespace {

// Queries and event polls share the controllers: both go on side by side, and
// neither disturbs the other's results.
TEST_F(AgentTraps, QueriesWhileEventsArePolled) {
  Start(4);
  size_t objects = Walk(Enterprise({})).size();
  ASSERT_GT(objects, 0u);
  constexpr int kEvents = 8;
  for (int i = 0; i < kEvents; ++i) At(i % 2 == 0 ? 2 : 9)->AppendEvent(3, 7, i, "");
  std::vector<Trap> traps;
  for (int round = 0; round < 4 && traps.size() < kEvents; ++round) {
    EXPECT_EQ(Walk(Enterprise({})).size(), objects);
    for (Trap& t : DrainTraps()) traps.push_back(t);
  }
  for (Trap& t : CollectTraps(kEvents - traps.size(), 4000)) traps.push_back(t);
  ASSERT_EQ(traps.size(), static_cast<size_t>(kEvents));
  for (const Trap& t : traps) EXPECT_EQ(t.specific, 391);
}

// A controller whose exchanges stall (its driver refuses every write until
// the fault is switched off) holds back nothing of the other controller:
// its queries are answered and its events become traps meanwhile.
TEST_F(AgentTraps, AStalledControllerHoldsBackNothingOfTheOther) {
  Start(4);
  const Oid serial1 = Enterprise({1, 1, 1, 2, 0});
  const Oid serial2 = Enterprise({1, 2, 1, 2, 0});
  const std::string expected1 = Get(serial1).text;
  const std::string expected2 = Get(serial2).text;
  ASSERT_FALSE(expected2.empty());
  ASSERT_TRUE(At(2)->SetFault("refuse-writes", true));
  std::atomic<bool> stalled_answered{false};
  Var stalled;
  std::thread stalled_query([&] {
    stalled = Get(serial1);
    stalled_answered = true;
  });
  Sleep(300);
  for (int i = 0; i < 10; ++i) {
    Var healthy = Get(serial2);
    EXPECT_EQ(healthy.text, expected2);
  }
  At(9)->AppendEvent(3, 7, 1, "");
  std::vector<Trap> traps = CollectTraps(1, 5000);
  ASSERT_EQ(traps.size(), 1u);
  EXPECT_EQ(traps[0].message.rfind("Controller#2 ", 0), 0u) << traps[0].message;
  EXPECT_FALSE(stalled_answered) << "the stall ended before the other controller was served";
  // The stalled exchange completes as soon as the controller takes writes again.
  ASSERT_TRUE(At(2)->SetFault("refuse-writes", false));
  stalled_query.join();
  EXPECT_EQ(stalled.text, expected1);
  EXPECT_EQ(Get(serial1).text, expected1);
}

// KAV_EVENT_POLL_MS shortens the pause between two polls of a controller; a
// value outside 10 to 1000 ms is ignored (said in the trace) for the default.
TEST_F(AgentTraps, ThePollPauseFollowsKavEventPollMsWithinItsRange) {
  SetPollPause("20");
  Start(4);
  // Each event is logged just after the poll that read the one before, so at
  // the default pause each one would wait about a second.
  const auto began = std::chrono::steady_clock::now();
  for (int i = 0; i < 10; ++i) {
    At(2)->AppendEvent(2, 11, 0, "P" + std::to_string(i));
    std::vector<Trap> traps = CollectTraps(1, 3000);
    ASSERT_EQ(traps.size(), 1u) << i;
    EXPECT_EQ(traps[0].message, "Controller#1 P" + std::to_string(i) + " Volume Degraded");
  }
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
  EXPECT_EQ(CountTrace("KAV_EVENT_POLL_MS '20' ignored (10 to 1000): polls 1 s apart"), 0);
  Unload();
  for (const char* value : {"9", "1001", "20ms", "-1"}) {
    SCOPED_TRACE(value);
    SetPollPause(value);
    Load();
    ASSERT_TRUE(Init(GetTickCount() - 5000));
    EXPECT_TRUE(WaitForTrace(
        "KAV_EVENT_POLL_MS '" + std::string(value) + "' ignored (10 to 1000): polls 1 s apart", 1,
        3000));
    Unload();
  }
}

// Several host threads query different controllers at once: every answer is
// the addressed controller's own (each thread keeps its own answer storage).
TEST_F(AgentTraps, ConcurrentQueriesGetTheirOwnAnswers) {
  Start(0);
  const Oid serials[2] = {Enterprise({1, 1, 1, 2, 0}), Enterprise({1, 2, 1, 2, 0})};
  const std::string expected[2] = {Get(serials[0]).text, Get(serials[1]).text};
  ASSERT_NE(expected[0], expected[1]);
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 40; ++i) {
        const int which = (t + i) % 2;
        if (Get(serials[which]).text != expected[which]) ++wrong;
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace

namespace {

// One controller on port 2 with the given ring and community.
class AgentBursts : public AgentTraps {
 protected:
  void StartOne(int slots, int level, const std::string& community = "public") {
    StartSimulator(ScenarioJson(
        {ControllerJson(2, "\"event_slots\": " + std::to_string(slots) +
                               ", \"serial\": \"SER-2\", \"community\": \"" + community + "\"")}));
    WriteSettings(level, community);
    Load();
    ASSERT_TRUE(Init());
  }
  // Traps collected until `count` arrived or nothing came for `quiet_ms`.
  std::vector<Trap> CollectAll(size_t count, int quiet_ms = 2500) {
    std::vector<Trap> traps;
    for (;;) {
      std::vector<Trap> more = CollectTraps(count - traps.size(), quiet_ms);
      if (more.empty()) return traps;
      traps.insert(traps.end(), more.begin(), more.end());
      if (traps.size() >= count) return traps;
    }
  }
  static void ExpectEachOnce(const std::vector<Trap>& traps,
                             const std::vector<std::string>& names) {
    std::set<std::string> expected;
    for (const std::string& n : names) expected.insert("Controller#1 " + n + " Volume Degraded");
    std::set<std::string> seen;
    for (const Trap& t : traps) {
      EXPECT_TRUE(expected.count(t.message)) << t.message;
      EXPECT_TRUE(seen.insert(t.message).second) << "twice: " << t.message;
    }
    EXPECT_EQ(seen.size(), expected.size());
  }
};

// Bursts the ring can hold between two reads arrive whole: reading the new
// records is never held up by the hand-over of their traps.
TEST_F(AgentBursts, BurstsTheRingHoldsArriveWhole) {
  StartOne(128, 4);
  std::vector<std::string> names;
  std::vector<Trap> traps;
  for (int burst = 0; burst < 3; ++burst) {
    if (burst != 0) {
      // 1.2 s apart, the host collecting meanwhile.
      for (Trap& t : CollectTraps(100000, 1200)) traps.push_back(t);
    }
    for (int i = 0; i < 100; ++i) {
      names.push_back("B" + std::to_string(burst) + "-" + std::to_string(i));
      At(2)->AppendEvent(2, 11, 0, names.back());
    }
  }
  for (Trap& t : CollectAll(names.size() - traps.size())) traps.push_back(t);
  EXPECT_EQ(traps.size(), 300u);
  ExpectEachOnce(traps, names);
  EXPECT_TRUE(ReportsStartingWith("W: ").empty());
}

// More records than the ring holds between two reads: every record the ring
// still holds is sent, and the loss of the overwritten ones is reported and
// counted, not silent.
TEST_F(AgentBursts, OverwrittenRecordsAreReported) {
  SetPollPause("50");
  StartOne(128, 4);
  // The controller does not answer while the storm is logged, so no poll
  // reads part of it: a poll that was under way has failed within a few
  // pauses.
  ASSERT_TRUE(At(2)->SetFault("bad-checksum", true));
  Sleep(250);
  std::vector<std::string> names;
  for (int i = 0; i < 200; ++i) {
    names.push_back("S" + std::to_string(i));
    At(2)->AppendEvent(2, 11, 0, names.back());
  }
  ASSERT_TRUE(At(2)->SetFault("bad-checksum", false));
  ASSERT_TRUE(WaitForReport("W: Controller#1: its event log (128 records) was overwritten", 4000));
  EXPECT_EQ(CountTrace("Controller#1: its event log (128 records) was overwritten before it could "
                       "be read: at least 72 events were lost and not reported (more by whole "
                       "laps of 128, which cannot be told); the 128 events it still holds are "
                       "read"),
            1);
  EXPECT_EQ(DroppedTrapsReported(), 72);
  std::vector<Trap> traps = CollectAll(128);
  ExpectEachOnce(traps, std::vector<std::string>(names.end() - 128, names.end()));
}

// One burst between two polls, on rings of 128 and 256 (row: 0, 1, ring - 1,
// ring, ring + 16, 2 x ring + 5, 600 events): a trap for every record the ring
// still holds, oldest first, as the level lets through; a ring that came round
// is said in the log, and the events it overwrote unread, at least as many as
// the records can tell, count as dropped traps.
class AgentBurstTable : public AgentBursts,
                        public ::testing::WithParamInterface<std::tuple<int, int>> {
 protected:
  static int Burst(int slots, int row) {
    const int bursts[] = {0, 1, slots - 1, slots, slots + 16, 2 * slots + 5, 600};
    return bursts[row];
  }
};

TEST_P(AgentBurstTable, EveryRecordTheRingHoldsIsSentAndTheLossIsToldAndCounted) {
  const int slots = std::get<0>(GetParam());
  const int burst = Burst(slots, std::get<1>(GetParam()));
  StartOne(slots, 2);
  // Events the agent has read before the burst.
  for (int i = 0; i < 3; ++i) At(2)->AppendEvent(2, 11, 0, "P" + std::to_string(i));
  ASSERT_EQ(CollectAll(3).size(), 3u);

  // The burst lands between two polls, every record with the same time stamp;
  // every eighth is a severity 3 event that level 2 does not send.
  const uint32_t stamp = kavsim::CalendarStamp(2026, 12, 13, 7, 30, 0);
  At(2)->WithState([&](kavsim::FirmwareState& state) {
    for (int i = 0; i < burst; ++i) {
      state.events.Append(2, i % 8 == 7 ? 4 : 11, 0, stamp, "E" + std::to_string(i));
    }
  });
  std::vector<std::string> expected;
  for (int i = burst - std::min(burst, slots); i < burst; ++i) {
    if (i % 8 != 7) expected.push_back("Controller#1 E" + std::to_string(i) + " Volume Degraded");
  }
  std::vector<Trap> traps = CollectAll(expected.size() + 1, 2000);
  std::vector<std::string> messages;
  for (const Trap& t : traps) messages.push_back(t.message);
  EXPECT_EQ(messages, expected);

  const int lost = burst > slots ? burst % slots : 0;
  const std::string ring =
      "W: Controller#1: its event log (" + std::to_string(slots) + " records) ";
  std::vector<std::string> warnings = ReportsStartingWith("W: ");
  if (lost > 0) {
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], ring + "was overwritten before it could be read: at least " +
                               std::to_string(lost) +
                               " events were lost and not reported (more "
                               "by whole laps of " +
                               std::to_string(slots) + ", which cannot be told); the " +
                               std::to_string(slots) + " events it still holds are read");
  } else if (burst == slots) {
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], ring + "came round since the last poll: the " + std::to_string(slots) +
                               " events it holds are read; any logged before them were "
                               "overwritten unread, which cannot be told");
  } else {
    EXPECT_TRUE(warnings.empty());
  }
  EXPECT_EQ(DroppedTrapsReported(), lost);
  EXPECT_TRUE(ReportsStartingWith("I: Controller#1: its event log started anew").empty());
}

std::string BurstRowName(const ::testing::TestParamInfo<std::tuple<int, int>>& info) {
  const char* rows[] = {"none",       "one",           "ringLess1", "ring",
                        "ringPlus16", "twoRingsPlus5", "sixHundred"};
  return "ring" + std::to_string(std::get<0>(info.param)) + "_" + rows[std::get<1>(info.param)];
}

INSTANTIATE_TEST_SUITE_P(Bursts, AgentBurstTable,
                         ::testing::Combine(::testing::Values(128, 256), ::testing::Range(0, 7)),
                         BurstRowName);

// A restarted controller (the simulator started again) has a new ring: not an
// overwritten one. Its events are read as new and the log says it started anew.
TEST_F(AgentBursts, ARestartedControllerHasANewLogNotAnOverwrittenOne) {
  StartOne(128, 4);
  for (int i = 0; i < 5; ++i) At(2)->AppendEvent(2, 11, 0, "R" + std::to_string(i));
  ASSERT_EQ(CollectAll(5).size(), 5u);

  server_->Stop();
  server_.reset();
  sim_.reset();
  StartSimulator(ScenarioJson(
      {ControllerJson(2,
                      "\"event_slots\": 128, \"serial\": \"SER-2\", \"community\": \"public\", "
                      "\"events\": [{\"type\": 5, \"code\": 38}]")}));
  At(2)->AppendEvent(2, 11, 0, "After");
  std::vector<Trap> traps = CollectAll(3);
  ASSERT_EQ(traps.size(), 2u);
  EXPECT_EQ(traps[0].message, "Controller#1 H/W MONITOR Raid Powered On");
  EXPECT_EQ(traps[1].message, "Controller#1 After Volume Degraded");
  EXPECT_FALSE(ReportsStartingWith("I: Controller#1: its event log started anew since the last "
                                   "poll (the controller restarted or its log was cleared); the ")
                   .empty());
  EXPECT_TRUE(ReportsStartingWith("W: ").empty());
  EXPECT_EQ(DroppedTrapsReported(), 0);
}

// A host that collects nothing for a while still gets every trap of a burst a
// ring holds; when even the queue overflows, the loss is reported.
TEST_F(AgentBursts, TrapQueueHoldsFullRingsAndReportsDrops) {
  StartOne(128, 1);
  std::vector<std::string> names;
  for (int i = 0; i < 100; ++i) {
    names.push_back("Q" + std::to_string(i));
    At(2)->AppendEvent(2, 11, 0, names.back());
  }
  ASSERT_TRUE(WaitForTrace("Reading Configuration....", 100, 5000));
  Sleep(200);
  std::vector<Trap> traps = DrainTraps();
  EXPECT_EQ(traps.size(), 100u);
  ExpectEachOnce(traps, names);

  // Four rings of 128 fit the queue; a fifth ring's worth pushes the oldest
  // out, and the host's log says so.
  int composed = CountTrace("Reading Configuration....");
  for (int ring = 0; ring < 5; ++ring) {
    for (int i = 0; i < 120; ++i) At(2)->AppendEvent(2, 12, 0, "F");
    composed += 120;
    ASSERT_TRUE(WaitForTrace("Reading Configuration....", composed, 5000));
  }
  ASSERT_TRUE(WaitForReport("W: Trap queue full (512 traps)", 1000));
  // One report per poll that dropped traps; a ring read in two polls gives two.
  const std::string head =
      "W: Trap queue full (512 traps): the host did not collect them in time; ";
  int dropped = 0;
  for (const std::string& r : ReportsStartingWith(head)) {
    dropped += std::stoi(r.substr(head.size()));
    EXPECT_NE(r.find(" oldest traps dropped, the last of them [268] Controller#1 F Volume Failed"),
              std::string::npos)
        << r;
  }
  EXPECT_EQ(dropped, 5 * 120 - 512);
  EXPECT_EQ(DroppedTrapsReported(), 5 * 120 - 512);
  EXPECT_EQ(DrainTraps().size(), 512u);
}

// Another program rewrites the settings file in place (truncate, then write)
// a hundred times a second while events and queries run: no event is judged
// against a half-read file, no query goes out with the wrong community.
TEST_F(AgentBursts, SettingsRewrittenInPlaceLoseNothing) {
  StartOne(128, 4, "secret");
  const std::string content = "[HTTPPROXY]\nPort=81\n[SNMP]\nNoLevel=4\nCommunity=secret\n";
  std::atomic<bool> stop{false};
  std::thread rewriter([&] {
    while (!stop) {
      RewriteSettingsInPlace(content);
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  });
  const Oid serial = Enterprise({1, 1, 1, 2, 0});
  std::vector<std::string> names;
  std::vector<Trap> traps;
  int asked = 0;
  int answered = 0;
  for (int i = 0; i < 30; ++i) {
    names.push_back("W" + std::to_string(i));
    At(2)->AppendEvent(2, 11, 0, names.back());
    for (int q = 0; q < 10; ++q) {
      ++asked;
      answered += Get(serial).text == "SER-2";
    }
    for (Trap& t : DrainTraps()) traps.push_back(t);
  }
  for (Trap& t : CollectAll(names.size() - traps.size())) traps.push_back(t);
  stop = true;
  rewriter.join();
  EXPECT_EQ(answered, asked);
  EXPECT_EQ(traps.size(), names.size());
  ExpectEachOnce(traps, names);
}

// A program that rewrites the settings file in place and stalls for 300 ms
// half-way (cut mid-line, or between lines before a key is written) never
// makes the agent leave the settings read before: 100 events logged
// meanwhile all come as traps, every query keeps its community, and once a
// complete new file is there it is in force.
TEST_F(AgentBursts, SettingsWriterStallingMidWriteLosesNothing) {
  StartOne(128, 4, "secret");
  const std::string content = "[HTTPPROXY]\nPort=81\n[SNMP]\nNoLevel=4\nCommunity=secret\n";
  const size_t cuts[] = {
      content.find("NoL") + 3,         // [SNMP]\nNoL
      content.find("NoLevel"),         // [SNMP]\n, no level yet
      content.find("Community"),       // a level, no community yet
      content.find("Community") + 13,  // Community=sec
      content.size() / 2,
  };
  std::atomic<bool> stop{false};
  std::atomic<int> stalls{0};
  std::thread rewriter([&] {
    for (size_t i = 0; !stop; ++i) {
      RewriteSettingsInPlacePausing(content, cuts[i % std::size(cuts)], 300);
      ++stalls;
      std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
  });
  const Oid serial = Enterprise({1, 1, 1, 2, 0});
  std::vector<std::string> names;
  std::vector<Trap> traps;
  int asked = 0;
  int answered = 0;
  for (int i = 0; i < 100; ++i) {
    names.push_back("P" + std::to_string(i));
    At(2)->AppendEvent(2, 11, 0, names.back());
    if (i % 5 == 0) {
      ++asked;
      answered += Get(serial).text == "SER-2";
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    for (Trap& t : DrainTraps()) traps.push_back(t);
  }
  // Every kind of stall has been gone through at least once.
  while (stalls < static_cast<int>(std::size(cuts)) + 1) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  for (Trap& t : CollectAll(names.size() - traps.size())) traps.push_back(t);
  stop = true;
  rewriter.join();
  EXPECT_EQ(answered, asked);
  EXPECT_EQ(traps.size(), names.size());
  ExpectEachOnce(traps, names);

  // The writer's next file, level 1, stalls as well; once it is complete it
  // is in force: a warning (severity 3) is no longer sent, a degraded volume is.
  RewriteSettingsInPlacePausing("[HTTPPROXY]\nPort=81\n[SNMP]\nNoLevel=1\nCommunity=secret\n",
                                content.find("NoL") + 3, 300);
  EXPECT_EQ(Get(serial).text, "SER-2");
  At(2)->AppendEvent(2, 0, 0, "Warned");
  At(2)->AppendEvent(2, 11, 0, "Last");
  std::vector<Trap> last = CollectAll(2);
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0].message, "Controller#1 Last Volume Degraded");
}

}  // namespace
