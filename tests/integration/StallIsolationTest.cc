// A controller that stops answering costs the other controllers nothing:
// kavsnmpd with the real agent against two simulated controllers, one of them
// made to stall, watched with the real snmpget and snmptrapd. The healthy
// controller's GETs and traps keep flowing, the stalled controller's requests
// are answered with genErr within kavsnmpd's wait bound, and both answer again
// once the fault is gone, without a restart.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <thread>

#include <gtest/gtest.h>

#include "sim/Simulator.h"
#include "sim/snmp/MibView.h"
#include "tests/integration/support/Processes.h"
#include "tests/integration/support/SnmpTools.h"

namespace kavit {
namespace {

using Clock = std::chrono::steady_clock;

// Controller 1 is the simulated controller on port 2, controller 2 the one on 9.
constexpr int kStalledPort = 2;
constexpr int kHealthyPort = 9;
const char kStalledSerial[] = ".1.3.6.1.4.1.47319.1.1.1.2.0";
const char kHealthySerial[] = ".1.3.6.1.4.1.47319.1.2.1.2.0";
// kavsnmpd's wait bound in these tests (--max-wait).
constexpr auto kBound = std::chrono::seconds(2);
// What the requests' answers may take beyond their bound: the loop looks at
// deadlines ten times a second, and snmpget has to start.
constexpr auto kSlack = std::chrono::milliseconds(700);

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

class StallIsolation : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    ASSERT_TRUE(MakeHostFolders(dir_.path(), "[SNMP]\nNoLevel=4\nCommunity=public\n", &folders_));
    std::string error;
    sim_ = kavsim::Simulator::LoadFile(SourceDir() + "/sim/scenarios/two-controllers.json", &error);
    ASSERT_TRUE(sim_) << error;
    server_ = std::make_unique<kavsim::DeviceServer>(*sim_, folders_.devices);
    ASSERT_TRUE(server_->Start(&error)) << error;

    port_ = FreeUdpPort();
    ASSERT_TRUE(traps_.Start(dir_.path(), FreeUdpPort()));
    ASSERT_TRUE(host_.Start({BinDir() + "/kavsnmpd", "--agent", LibDir() + "/libKavSnmpAgent.so",
                             "--listen", "udp:127.0.0.1:" + std::to_string(port_), "--trap-sink",
                             "127.0.0.1:" + std::to_string(traps_.port()), "--max-wait", "2"},
                            dir_.File("kavsnmpd.log"), folders_.Environment()));
    ASSERT_TRUE(host_.WaitForLog("kavsnmpd: serving", 20000)) << host_.log();
    stalled_value_ = ValueOf(kStalledSerial);
    healthy_value_ = ValueOf(kHealthySerial);
    ASSERT_FALSE(stalled_value_.empty());
    ASSERT_FALSE(healthy_value_.empty());
  }

  void TearDown() override {
    if (host_.running()) EXPECT_EQ(host_.Stop(SIGTERM, 90000), 0) << host_.log();
  }

  RunResult Get(const std::string& oid, int timeout_s = 5) {
    return SnmpTool("snmpget", "2c", port_, {oid}, dir_.path(), "public", timeout_s);
  }

  // The value snmpget prints for the object, or "" when it got none.
  std::string ValueOf(const std::string& oid) {
    std::vector<VarLine> lines = ParseVarLines(Get(oid).out);
    return lines.size() == 1 && lines[0].oid == oid ? lines[0].value : "";
  }

  int TrapsWith(const std::string& text) const {
    int n = 0;
    for (const ReceivedTrap& t : traps_.Traps()) n += t.bindings.find(text) != std::string::npos;
    return n;
  }

  // While controller 1 stalls: the stalled controller's GETs (one after the
  // other) are answered with genErr within the bound; GETs to controller 2
  // every 100 ms are answered with its value within 0.5 s; an event of
  // controller 2 becomes a trap within 2 s.
  void ExpectOnlyTheStalledControllerSuffers(const std::string& event_name) {
    std::atomic<bool> stop{false};
    std::vector<std::pair<double, std::string>> stalled_answers;
    std::thread stalled([&] {
      while (!stop) {
        auto start = Clock::now();
        RunResult r = Get(kStalledSerial, 6);
        stalled_answers.emplace_back(Seconds(Clock::now() - start), r.all());
      }
    });
    int healthy_gets = 0;
    const auto phase_end = Clock::now() + std::chrono::seconds(5);
    auto event_at = Clock::time_point{};
    auto trap_at = Clock::time_point{};
    const std::string trap_text = "Controller#2 " + event_name + " Volume Failed";
    while (Clock::now() < phase_end) {
      auto start = Clock::now();
      std::string value = ValueOf(kHealthySerial);
      const double took = Seconds(Clock::now() - start);
      EXPECT_EQ(value, healthy_value_) << "GET " << healthy_gets;
      EXPECT_LE(took, 0.5) << "GET " << healthy_gets << " of the healthy controller";
      ++healthy_gets;
      if (healthy_gets == 10) {
        sim_->At(kHealthyPort)->AppendEvent(2, 12, 0, event_name);
        event_at = Clock::now();
      }
      if (event_at != Clock::time_point{} && trap_at == Clock::time_point{} &&
          TrapsWith(trap_text) == 1) {
        trap_at = Clock::now();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ASSERT_NE(trap_at, Clock::time_point{}) << "no trap \"" << trap_text << "\"\n"
                                            << ReadFile(dir_.File("snmptrapd.log"));
    EXPECT_LE(Seconds(trap_at - event_at), 2.0) << "the healthy controller's trap came late";
    stop = true;
    stalled.join();
    EXPECT_GE(healthy_gets, 20);
    ASSERT_GE(stalled_answers.size(), 2u);
    for (const auto& [took, output] : stalled_answers) {
      EXPECT_NE(output.find("genError"), std::string::npos) << output;
      EXPECT_LE(took, Seconds(kBound + kSlack)) << output;
    }
  }

  // Once the stall has ended, both controllers answer within 2 s.
  void ExpectBothAnswerWithin2s(Clock::time_point since) {
    EXPECT_TRUE(WaitUntil([&] { return ValueOf(kStalledSerial) == stalled_value_; }, 2000, 50))
        << host_.log();
    EXPECT_EQ(ValueOf(kHealthySerial), healthy_value_);
    EXPECT_LE(Seconds(Clock::now() - since), 2.5);
  }

  TempDir dir_;
  HostFolders folders_;
  std::unique_ptr<kavsim::Simulator> sim_;
  std::unique_ptr<kavsim::DeviceServer> server_;
  TrapReceiver traps_;
  Daemon host_;
  int port_ = 0;
  std::string stalled_value_;
  std::string healthy_value_;
};

class FaultMatrix : public StallIsolation, public ::testing::WithParamInterface<const char*> {};

TEST_P(FaultMatrix, OnlyTheFaultyControllerSuffersAndBothRecoverWithoutARestart) {
  const std::string fault = GetParam();
  ASSERT_TRUE(sim_->At(kStalledPort)->SetFault(fault, true));
  // Event names are volume names: at most 15 characters.
  ExpectOnlyTheStalledControllerSuffers(fault.substr(0, 8) + "-On");
  ASSERT_TRUE(sim_->At(kStalledPort)->SetFault(fault, false));
  ExpectBothAnswerWithin2s(Clock::now());
  EXPECT_NE(host_.log().find("controller 1: no answer within 2.0 s"), std::string::npos)
      << host_.log();
  EXPECT_TRUE(host_.WaitForLog("controller 1 answers again", 2000)) << host_.log();
}

INSTANTIATE_TEST_SUITE_P(Faults, FaultMatrix,
                         ::testing::Values("no-answer", "refuse-writes", "fail-control",
                                           "drop-connection"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           std::string name = info.param;
                           for (char& c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

// A SET that arrives while a GET waits for the stalled controller is answered
// at once and holds back nothing: Net-SNMP would keep it, and every request
// after it, until the stalled GET was answered.
TEST_F(StallIsolation, ASetWhileAControllerStallsHoldsUpNothing) {
  ASSERT_TRUE(sim_->At(kStalledPort)->SetFault("no-answer", true));
  std::thread waiting([&] { Get(kStalledSerial, 6); });
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the GET is out
  auto start = Clock::now();
  RunResult set =
      SnmpTool("snmpset", "2c", port_, {kHealthySerial, "s", "x"}, dir_.path(), "public", 5);
  EXPECT_NE(set.all().find("noAccess"), std::string::npos) << set.all();
  EXPECT_EQ(ValueOf(kHealthySerial), healthy_value_);
  EXPECT_LE(Seconds(Clock::now() - start), 1.0) << "the SET or the GET after it waited";
  waiting.join();
  ASSERT_TRUE(sim_->At(kStalledPort)->SetFault("no-answer", false));
}

// Another process takes controller 1's port lock and is then stopped, as a
// hung program would hold it: controller 2 is unaffected, and controller 1's
// requests are answered with genErr within the bound until the holder lets go.
TEST_F(StallIsolation, AStoppedHolderOfOnePortLockCostsTheOtherControllerNothing) {
  Daemon holder;
  ASSERT_TRUE(holder.Start({BinDir() + "/hold_port_mutex", std::to_string(kStalledPort)},
                           dir_.File("holder.log"), folders_.Environment()));
  ASSERT_TRUE(holder.WaitForLog("held " + std::to_string(kStalledPort), 10000)) << holder.log();
  ASSERT_EQ(kill(holder.pid(), SIGSTOP), 0);
  ExpectOnlyTheStalledControllerSuffers("WhileHeld");
  ASSERT_EQ(kill(holder.pid(), SIGCONT), 0);
  holder.Kill();
  // The lock is left abandoned to the next exchange, which takes it.
  ExpectBothAnswerWithin2s(Clock::now());
}

// Walks across the boundaries of four controllers while one of them (first,
// middle or last) does not answer. Each controller's objects are read on its
// own worker, so a GETNEXT that runs off the end of one controller waits only
// on the controllers it actually reaches: the stalled one is passed over
// within kavsnmpd's wait bound, the walk goes on with the next controller's
// objects, the healthy controllers' GETs keep their answers, and the log
// names the stalled controller and no other.
class WalkAcrossAStall : public ::testing::TestWithParam<int> {
 protected:
  // Controllers 1 to 4 are the simulated controllers on ports 0 to 3.
  static constexpr int kControllers = 4;

  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    ASSERT_TRUE(MakeHostFolders(dir_.path(), "[SNMP]\nNoLevel=0\nCommunity=public\n", &folders_));
    std::string error;
    sim_ =
        kavsim::Simulator::LoadFile(SourceDir() + "/sim/scenarios/five-controllers.json", &error);
    ASSERT_TRUE(sim_) << error;
    server_ = std::make_unique<kavsim::DeviceServer>(*sim_, folders_.devices);
    ASSERT_TRUE(server_->Start(&error)) << error;
    port_ = FreeUdpPort();
    ASSERT_TRUE(
        host_.Start({BinDir() + "/kavsnmpd", "--agent", LibDir() + "/libKavSnmpAgent.so",
                     "--listen", "udp:127.0.0.1:" + std::to_string(port_), "--max-wait", "2"},
                    dir_.File("kavsnmpd.log"), folders_.Environment()));
    ASSERT_TRUE(host_.WaitForLog("kavsnmpd: serving", 20000)) << host_.log();
    for (int n = 1; n <= kControllers; ++n) {
      std::vector<kavsim::MibObject> view;
      sim_->At(n - 1)->WithState([&](kavsim::FirmwareState& s) { view = kavsim::BuildMibView(s); });
      ASSERT_FALSE(view.empty());
      for (kavsim::MibObject& object : view) {
        object.name[8] = static_cast<uint32_t>(n);
        objects_[n].push_back(OidText(object.name));
      }
    }
  }

  void TearDown() override {
    if (host_.running()) EXPECT_EQ(host_.Stop(SIGTERM, 90000), 0) << host_.log();
  }

  static std::string OidText(const std::vector<uint32_t>& name) {
    std::string text;
    for (uint32_t id : name) text += "." + std::to_string(id);
    return text;
  }

  // The objects of a walk, without the end-of-view line a walk may print.
  std::vector<std::string> Walk(const std::string& walker, int timeout_s) {
    std::vector<std::string> walked;
    for (const VarLine& line : ParseVarLines(Tool(walker, {".1.3.6.1.4.1.47319"}, timeout_s).out)) {
      if (line.value.find("No more variables") == std::string::npos) walked.push_back(line.oid);
    }
    return walked;
  }

  RunResult Tool(const std::string& tool, const std::vector<std::string>& args, int timeout_s) {
    return SnmpTool(tool, "2c", port_, args, dir_.path(), "public", timeout_s);
  }

  // The first object after controller `n`'s objects, other than the
  // stalled controller's: what a GETNEXT from n's last object must answer.
  std::string FirstAfter(int n, int stalled) const {
    for (int next = n + 1; next <= kControllers; ++next)
      if (next != stalled) return objects_.at(next).front();
    return "";  // the end of the view
  }

  TempDir dir_;
  HostFolders folders_;
  std::unique_ptr<kavsim::Simulator> sim_;
  std::unique_ptr<kavsim::DeviceServer> server_;
  Daemon host_;
  int port_ = 0;
  std::map<int, std::vector<std::string>> objects_;
};

TEST_P(WalkAcrossAStall, WalksGoOnPastTheStalledControllerAndOnlyItIsBlamed) {
  const int stalled = GetParam();
  ASSERT_TRUE(sim_->At(stalled - 1)->SetFault("no-answer", true));

  // A GETNEXT from the last object of every controller crosses each boundary.
  for (int n = 1; n <= kControllers; ++n) {
    SCOPED_TRACE("from the last object of controller " + std::to_string(n));
    const auto start = Clock::now();
    RunResult r = Tool("snmpgetnext", {objects_[n].back()}, 10);
    const double took = Seconds(Clock::now() - start);
    std::vector<VarLine> lines = ParseVarLines(r.out);
    const std::string expected = FirstAfter(n, stalled);
    if (expected.empty()) {
      EXPECT_NE(r.out.find("No more variables left in this MIB View"), std::string::npos)
          << r.all();
    } else {
      ASSERT_EQ(lines.size(), 1u) << r.all();
      EXPECT_EQ(lines[0].oid, expected) << r.all();
    }
    EXPECT_LE(took, Seconds(kBound + kSlack)) << "one wait bound at most";
    // Every healthy controller answers its GETs at once meanwhile.
    for (int h = 1; h <= kControllers; ++h) {
      if (h == stalled) continue;
      RunResult get = Tool("snmpget", {objects_[h].front()}, 2);
      EXPECT_EQ(ParseVarLines(get.out).size(), 1u) << "controller " << h << ": " << get.all();
    }
  }

  // A whole walk gives exactly the healthy controllers' objects, in order.
  std::vector<std::string> healthy;
  for (int n = 1; n <= kControllers; ++n)
    if (n != stalled) healthy.insert(healthy.end(), objects_[n].begin(), objects_[n].end());
  for (const char* walker : {"snmpwalk", "snmpbulkwalk"}) {
    std::vector<std::string> walked = Walk(walker, 10);
    EXPECT_EQ(walked.size(), healthy.size()) << walker;
    for (size_t i = 0; i < walked.size() && i < healthy.size(); ++i) {
      if (walked[i] == healthy[i]) continue;
      ADD_FAILURE() << walker << " object " << i << ": " << walked[i] << " instead of "
                    << healthy[i];
      break;
    }
  }
  // The stalled controller's own GETs fail within the bound.
  RunResult dead = Tool("snmpget", {objects_[stalled].front()}, 5);
  EXPECT_NE(dead.all().find("genError"), std::string::npos) << dead.all();

  const std::string log = host_.log();
  const std::string blamed = "controller " + std::to_string(stalled) + ": no answer within 2.0 s";
  EXPECT_NE(log.find(blamed), std::string::npos) << log;
  for (int n = 1; n <= kControllers; ++n) {
    if (n == stalled) continue;
    EXPECT_EQ(log.find("controller " + std::to_string(n) + ": no answer"), std::string::npos)
        << "controller " << n << " blamed for controller " << stalled << "'s stall:\n"
        << log;
  }

  // Once it answers again, the walk has all four.
  ASSERT_TRUE(sim_->At(stalled - 1)->SetFault("no-answer", false));
  std::vector<std::string> all;
  for (int n = 1; n <= kControllers; ++n)
    all.insert(all.end(), objects_[n].begin(), objects_[n].end());
  EXPECT_TRUE(WaitUntil([&] { return Walk("snmpbulkwalk", 5) == all; }, 20000, 200)) << host_.log();
}

std::string Position(const ::testing::TestParamInfo<int>& info) {
  return info.param == 1   ? "first"
         : info.param == 4 ? "last"
                           : "middle" + std::to_string(info.param);
}

INSTANTIATE_TEST_SUITE_P(StalledController, WalkAcrossAStall, ::testing::Values(1, 2, 4), Position);

}  // namespace
}  // namespace kavit
