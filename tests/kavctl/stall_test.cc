// A controller that stops answering: kavctl gives up on it within --timeout,
// shows the controllers that answer and marks the stalled one, and `check`
// reports each controller's health as a monitoring plugin. The controllers
// are the in-process simulator (two-controllers: port 9 degraded) reached
// through the real transport.
#include <chrono>
#include <cstdio>

#include <gtest/gtest.h>

#include "sim/Simulator.h"
#include "tests/kavctl/SimulatedControllers.h"
#include "tools/kavctl/Commands.h"

namespace kavctl {
namespace {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
  double seconds = 0;
};

class Stall : public SimulatedControllers {
 protected:
  Outcome Run(const std::vector<std::string>& args, bool err_terminal = false) {
    ParseResult parsed = ParseCommandLine(args);
    EXPECT_TRUE(parsed.command.has_value()) << parsed.error;
    Outcome outcome;
    if (!parsed.command) return outcome;
    Io io;
    io.out = std::tmpfile();
    io.err = std::tmpfile();
    io.err_terminal = err_terminal;
    const auto started = std::chrono::steady_clock::now();
    outcome.status = RunCommandLine(*parsed.command, io);
    outcome.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    outcome.out = Contents(io.out);
    outcome.err = Contents(io.err);
    std::fclose(io.out);
    std::fclose(io.err);
    return outcome;
  }
  void Stall9() { sim_->At(9)->SetFault(kavsim::Fault::kNoAnswer, true); }
};

TEST_F(Stall, ListShowsEachControllersState) {
  const Outcome o = Run({"list"});
  EXPECT_EQ(o.status, kExitDone) << o.err;
  EXPECT_NE(o.out.find("firmware          state\n"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("V1.45 2026-03-02  ok\n"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("V1.48 2026-06-11  degraded\n"), std::string::npos) << o.out;
}

// Without the bound a stalled controller holds a command for the library's
// own waits, a minute and more; with --timeout 2 it must end far sooner,
// however slow a sanitizer or a busy machine makes the rest.
constexpr double kWellBelowTheLibrarysWait = 30;

// list and status of all controllers, one of them stalled: both end within
// the bound, show controller #1 and mark #2.
TEST_F(Stall, ListAndStatusShowTheAnsweringAndMarkTheStalled) {
  Stall9();
  for (const char* command : {"list", "status"}) {
    const Outcome o = Run({"--timeout", "2", command});
    EXPECT_EQ(o.status, kExitNotAnswering) << command << o.err;
    EXPECT_LT(o.seconds, kWellBelowTheLibrarysWait) << command;
    EXPECT_NE(o.out.find("KV-1220"), std::string::npos)
        << command << o.out;  // controller #1's model
    EXPECT_EQ(o.err, "kavctl: controller #2 (port 9): not answering (no answer within 2 s)\n")
        << command;
  }
  EXPECT_NE(Run({"--timeout", "2", "list"}).out.find("\n         2     9  RAID      "),
            std::string::npos);
  EXPECT_NE(Run({"--timeout", "2", "status"}).out.find("\nController #2 (port 9): not answering\n"),
            std::string::npos);
  const Outcome json = Run({"--timeout", "2", "--json", "list"});
  EXPECT_NE(json.out.find("\"state\": \"not answering\""), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"state\": \"ok\""), std::string::npos) << json.out;
}

// A command on the stalled controller alone fails with the documented status,
// reading and changing alike.
TEST_F(Stall, TimeoutBoundsACommandOnTheStalledController) {
  Stall9();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--timeout", "2", "--port", "9", "monitor"},
        std::vector<std::string>{"--timeout", "2", "--controller", "2", "events"},
        std::vector<std::string>{"--timeout", "2", "--port", "9", "--yes", "events", "clear"}}) {
    const Outcome o = Run(args);
    EXPECT_EQ(o.status, kExitNotAnswering) << args.back();
    EXPECT_LT(o.seconds, kWellBelowTheLibrarysWait) << args.back();
    EXPECT_NE(o.err.find("kavctl: controller #2 (port 9): not answering (no answer within 2 s)\n"),
              std::string::npos)
        << o.err;
  }
}

TEST_F(Stall, OnATerminalItSaysWhichControllerItWaitsFor) {
  Stall9();
  const Outcome terminal = Run({"--timeout", "2", "--port", "9", "monitor"}, true);
  EXPECT_EQ(terminal.err,
            "kavctl: waiting for controller #2 (port 9) (at most 2 s) ...\n"
            "kavctl: controller #2 (port 9): not answering (no answer within 2 s)\n");
  const Outcome quiet = Run({"--timeout", "2", "--port", "9", "monitor"}, false);
  EXPECT_EQ(quiet.err.find("waiting"), std::string::npos);
  // An answering controller gives no note.
  EXPECT_EQ(Run({"--port", "2", "list"}, true).err, "");
}

TEST_F(Stall, CheckStates) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::function<void(kavsim::Simulator&)> setup;
    int status;
    std::string line_start;
  };
  const std::vector<Case> cases = {
      {"healthy",
       {"--port", "2", "check"},
       nullptr,
       0,
       "KAVOR OK - 1 controller ok: 1 raid set normal, 2 volume sets normal | controllers=1;;;0 "},
      {"degraded",
       {"check"},
       nullptr,
       2,
       "KAVOR CRITICAL - controller #2 (port 9): 1 raid set degraded, 1 volume set degraded | "},
      {"rebuilding",
       {"--port", "2", "check"},
       [](kavsim::Simulator& sim) {
         std::string text;
         ASSERT_TRUE(sim.At(2)->FailDisk(2, 0, &text)) << text;
       },
       1,
       "KAVOR WARNING - controller #1 (port 2): 1 raid set rebuilding"},
      {"stalled",
       {"--timeout", "2", "--port", "9", "check"},
       [](kavsim::Simulator& sim) { sim.At(9)->SetFault(kavsim::Fault::kNoAnswer, true); },
       3,
       "KAVOR UNKNOWN - controller #2 (port 9) not answering | controllers=1;;;0 "
       "not_answering=1;;;0 "},
      {"stalled critical",
       {"--timeout", "2", "--port", "9", "check", "--stalled-critical"},
       [](kavsim::Simulator& sim) { sim.At(9)->SetFault(kavsim::Fault::kNoAnswer, true); },
       2,
       "KAVOR CRITICAL - controller #2 (port 9) not answering | "},
  };
  for (const Case& c : cases) {
    if (c.setup) c.setup(*sim_);
    const Outcome o = Run(c.args);
    EXPECT_EQ(o.status, c.status) << c.name << ": " << o.out << o.err;
    EXPECT_EQ(o.out.rfind(c.line_start, 0), 0u) << c.name << ": " << o.out;
    EXPECT_EQ(std::count(o.out.begin(), o.out.end(), '\n'), 1) << c.name;
    EXPECT_NE(o.out.find("volumesets_degraded="), std::string::npos) << c.name;
    sim_->At(9)->SetFault(kavsim::Fault::kNoAnswer, false);
  }
}

}  // namespace
}  // namespace kavctl
