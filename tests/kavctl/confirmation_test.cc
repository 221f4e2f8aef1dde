// Confirmation on a terminal: kavctl asks before a change and carries it out
// only on a yes. The controller is the in-process simulator reached through
// the real transport; the terminal is the command's Io.
#include <cstdio>

#include <gtest/gtest.h>

#include "sim/Simulator.h"
#include "tests/kavctl/SimulatedControllers.h"
#include "tools/kavctl/Commands.h"

namespace kavctl {
namespace {

class Confirmation : public SimulatedControllers {
 protected:
  // Runs `kavctl --port 2 events clear` with a terminal that answers `answer`.
  int ClearWithAnswer(const std::string& answer, std::string* out, std::string* err) {
    ParseResult parsed = ParseCommandLine({"--port", "2", "events", "clear"});
    EXPECT_TRUE(parsed.command.has_value()) << parsed.error;
    Io io;
    io.out = std::tmpfile();
    io.err = std::tmpfile();
    io.terminal = true;
    io.read_answer = [answer] { return answer; };
    const int status = RunCommandLine(*parsed.command, io);
    *out = Contents(io.out);
    *err = Contents(io.err);
    std::fclose(io.out);
    std::fclose(io.err);
    return status;
  }

  int EventPointer() {
    int pointer = -1;
    sim_->At(2)->WithState([&](kavsim::FirmwareState& s) { pointer = s.events.Pointer(); });
    return pointer;
  }
};

TEST_F(Confirmation, AsksAndChangesOnlyOnYes) {
  ASSERT_EQ(EventPointer(), 3);
  std::string out, err;
  for (const char* answer : {"", "n", "no", "maybe"}) {
    EXPECT_EQ(ClearWithAnswer(answer, &out, &err), kExitRefused) << answer;
    EXPECT_EQ(err,
              "Empty the event log on controller #1 (port 2)? [y/N] "
              "kavctl: controller #1 (port 2): not changed (not confirmed)\n");
    EXPECT_EQ(out, "");
    EXPECT_EQ(EventPointer(), 3) << answer;
  }
  EXPECT_EQ(ClearWithAnswer("y", &out, &err), kExitDone);
  EXPECT_EQ(out, "controller #1 (port 2): ClearEventLog done\n");
  EXPECT_EQ(EventPointer(), 0);
}

}  // namespace
}  // namespace kavctl
