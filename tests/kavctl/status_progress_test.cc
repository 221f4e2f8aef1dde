// `kavctl status` shows a volume set's rebuild progress: a bar when standard
// output is a terminal, otherwise the plain table (state and progress columns,
// as before) and the JSON fields. The controller is the in-process simulator,
// whose disk 2 on port 2 fails and is rebuilt onto the hot spare.
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <memory>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "sim/Simulator.h"
#include "tools/kavctl/Commands.h"

namespace kavctl {
namespace {

std::string Contents(FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  return text;
}

class StatusProgress : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/kavctl-progress-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    std::string error;
    sim_ = kavsim::Simulator::LoadFile(std::string(KAV_SOURCE_DIR) + "/sim/scenarios/two-controllers.json", &error);
    ASSERT_TRUE(sim_) << error;
    server_ = std::make_unique<kavsim::DeviceServer>(*sim_, dir_ + "/dev");
    ASSERT_TRUE(server_->Start(&error)) << error;
    setenv("KAV_DEVICE_DIR", (dir_ + "/dev").c_str(), 1);
    setenv("KAV_IPC_DIR", dir_.c_str(), 1);
    std::string text;
    ASSERT_TRUE(sim_->At(2)->FailDisk(2, 100, &text)) << text;
    sim_->At(2)->AdvanceClock(37000);
  }
  void TearDown() override {
    server_.reset();
    sim_.reset();
    std::system(("rm -rf " + dir_).c_str());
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

  std::string dir_;
  std::unique_ptr<kavsim::Simulator> sim_;
  std::unique_ptr<kavsim::DeviceServer> server_;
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
