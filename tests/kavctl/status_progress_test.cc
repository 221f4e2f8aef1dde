// `kavctl status` shows a volume set's rebuild progress: a bar when standard
// output is a terminal, otherwise the plain table (state and progress columns,
// as before) and the JSON fields. The controller is the in-process simulator,
// whose disk 2 on port 2 fails and is rebuilt onto the hot spare.
#include <cstdio>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sim/Simulator.h"
#include "tests/kavctl/SimulatedControllers.h"
#include "tools/kavctl/Commands.h"

namespace kavctl {
namespace {

class StatusProgress : public SimulatedControllers {
 protected:
  void SetUp() override {
    SimulatedControllers::SetUp();
    if (HasFatalFailure()) return;
    std::string text;
    ASSERT_TRUE(sim_->At(2)->FailDisk(2, 100, &text)) << text;
    sim_->At(2)->AdvanceClock(37000);
  }

  std::string Status(std::vector<std::string> args, bool terminal) {
    args.insert(args.begin(), {"--port", "2", "--community", "public"});
    args.push_back("status");
    ParseResult parsed = ParseCommandLine(args);
    EXPECT_TRUE(parsed.command.has_value()) << parsed.error;
    Io io;
    io.out = std::tmpfile();
    io.err = std::tmpfile();
    io.out_terminal = terminal;
    EXPECT_EQ(RunCommandLine(*parsed.command, io), kExitDone) << Contents(io.err);
    const std::string out = Contents(io.out);
    std::fclose(io.out);
    std::fclose(io.err);
    return out;
  }
};

// The line of the human output that names `name`.
std::string LineOf(const std::string& out, const std::string& name) {
  const size_t at = out.find(name);
  if (at == std::string::npos) return "";
  const size_t start = out.rfind('\n', at) + 1;
  return out.substr(start, out.find('\n', at) - start);
}

TEST_F(StatusProgress, ABarOnATerminal) {
  const std::string out = Status({}, true);
  for (const char* volume : {"Volume#00", "Volume#01"}) {
    const std::string line = LineOf(out, volume);
    EXPECT_NE(line.find("  rebuilding [#######.............] 37%  "), std::string::npos) << out;
    EXPECT_EQ(line.substr(line.size() - 4), "  37") << line;
  }
  EXPECT_NE(LineOf(out, "Raid Set # 00").find("  rebuilding  "), std::string::npos) << out;
}

TEST_F(StatusProgress, PlainTextAndJsonOffATerminal) {
  const std::string out = Status({}, false);
  EXPECT_EQ(out.find("] 37%"), std::string::npos) << "no bar: " << out;
  const std::string line = LineOf(out, "Volume#00");
  EXPECT_NE(line.find("  rebuilding  "), std::string::npos) << out;
  EXPECT_EQ(line.substr(line.size() - 4), "  37") << line;
  const nlohmann::json j = nlohmann::json::parse(Status({"--json"}, true));
  ASSERT_EQ(j.size(), 1u);
  const nlohmann::json& volume = j[0]["volume_sets"][0];
  EXPECT_EQ(volume["kavVolumeSetState"], "rebuilding");
  EXPECT_EQ(volume["kavVolumeSetProgress"], 37);
  EXPECT_EQ(j[0]["raid_sets"][0]["kavRaidSetState"], "rebuilding");
  EXPECT_EQ(j[0]["disks"][1]["kavDiskState"], "failed");
  EXPECT_EQ(j[0]["disks"][4]["kavDiskState"], "raidMember");
}

}  // namespace
}  // namespace kavctl
