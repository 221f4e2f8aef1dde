// The firmware's parameter block (command 31), the kind-3 monitor units
// (command 27 with a unit payload), command 86, their scenario keys and what
// `kavsimctl show` says of them, through the driver as a host sees them.
#include <gtest/gtest.h>

#include "DriverHost.h"
#include "sim/model/ParameterBlock.h"
#include "sim/server/ControlChannel.h"

namespace kavsim::testing {
namespace {

std::vector<uint8_t> Head(uint8_t sub) { return {8, 'K', 'a', 'V', 'o', 'R', 's', 'Y', 's', sub}; }

std::vector<uint8_t> BlockRead(int piece) {
  auto p = Head(0x40);
  p.push_back(0);
  p.push_back(static_cast<uint8_t>(piece));
  p.resize(1037, 0);
  return p;
}

std::vector<uint8_t> Write(int offset, std::vector<uint8_t> data) {
  auto p = Head(0x41);
  p.insert(p.end(), {1, static_cast<uint8_t>(offset), static_cast<uint8_t>(offset >> 8),
                     static_cast<uint8_t>(data.size())});
  p.insert(p.end(), data.begin(), data.end());
  p.resize(1037, 0);
  return p;
}

std::vector<uint8_t> Chunk(uint16_t number, const std::vector<uint8_t>& data) {
  auto p = Head(0x00);
  p.insert(p.end(), {0, static_cast<uint8_t>(number), static_cast<uint8_t>(number >> 8)});
  p.insert(p.end(), data.begin(), data.end());
  p.push_back(0);
  return p;
}

class ParameterFirmware : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    sim_ = Simulator::LoadFile(std::string(KAV_SIM_SCENARIO_DIR) + "/parameters.json", &error);
    ASSERT_TRUE(sim_) << error;
  }
  DriverHost Host(int port) { return DriverHost(*sim_->At(port)); }
  // The whole block as the host reads it, piece by piece until 'T'.
  std::vector<uint8_t> ReadAll(int port, int* pieces) {
    DriverHost host = Host(port);
    std::vector<uint8_t> all;
    for (*pieces = 0;; ++*pieces) {
      auto body = host.Body(31, BlockRead(*pieces));
      if (body.size() == 1) {
        EXPECT_EQ(body[0], 'T');
        return all;
      }
      EXPECT_EQ(body.size(), 512u);
      all.insert(all.end(), body.begin(), body.end());
    }
  }
  std::string Show(int port) {
    bool ok = false;
    std::string text = ExecuteControl(*sim_, {"show", std::to_string(port)}, &ok);
    EXPECT_TRUE(ok);
    return text;
  }
  std::unique_ptr<Simulator> sim_;
};

TEST_F(ParameterFirmware, BlocksSizedForTheirLayoutWithTheScenarioValues) {
  struct Case {
    int port;
    int layout;
    int pieces;
  } cases[] = {{0, 0, 2}, {1, 1, 8}, {2, 2, 8}};
  for (const auto& c : cases) {
    int pieces = 0;
    const auto block = ReadAll(c.port, &pieces);
    EXPECT_EQ(pieces, c.pieces) << "port " << c.port;
    sim_->At(c.port)->WithState(
        [&](FirmwareState& s) { EXPECT_EQ(ParameterLayoutOf(s), c.layout); });
  }
  int pieces = 0;
  auto block = ReadAll(0, &pieces);
  EXPECT_EQ(block[773], 5);                       // 73
  EXPECT_EQ(block[214] | block[215] << 8, 8080);  // 41
  EXPECT_EQ(std::vector<uint8_t>(block.begin() + 160, block.begin() + 164),
            (std::vector<uint8_t>{192, 168, 10, 5}));  // 39
  EXPECT_EQ(std::string(block.begin() + 626, block.begin() + 632), "rack-a");
  EXPECT_EQ(block[632], 0);
  block = ReadAll(1, &pieces);
  EXPECT_EQ(block[3974] | block[3975] << 8, 443);  // 76 on layout 1
  EXPECT_EQ(std::vector<uint8_t>(block.begin() + 3940, block.begin() + 3948),
            (std::vector<uint8_t>{10, 0, 0, 53, 10, 0, 0, 54}));
  block = ReadAll(2, &pieces);
  EXPECT_EQ(block[3989], 1);  // 84 and 85 on layout 2
  EXPECT_EQ(block[3990], 2);
}

TEST_F(ParameterFirmware, StatusLetters) {
  auto bad_signature = BlockRead(0);
  bad_signature[5] = 'r';
  auto short_read = BlockRead(0);
  short_read.resize(20);
  struct Case {
    int port;
    std::vector<uint8_t> payload;
    char letter;
  } cases[] = {
      {0, bad_signature, 'D'},
      {0, {8, 'K'}, 'D'},
      {0, Head(0x42), 'B'},
      {0, short_read, 'B'},
      {0, BlockRead(2), 'T'},
      {1, BlockRead(8), 'T'},
      {0, Write(100, {}), 'B'},      // length 0
      {0, Write(791, {1, 2}), 'T'},  // past the block of layout 0
      {0, Write(791, {1}), 'A'},
      {3, BlockRead(0), 'H'},        // firmware V1.42
      {4, Write(0, {1}), 'H'},       // subsystem 5010
      {0, Chunk(0x0001, {1}), 'B'},  // no transfer under way
      {0,
       [] {
         auto p = Chunk(0, {1});
         p.back() = 9;
         return p;
       }(),
       'B'},
      {0, Chunk(0, std::vector<uint8_t>(513, 1)), 'B'},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Host(c.port).Status(31, c.payload), c.letter) << "port " << c.port;
  }
  std::string error;
  auto jbod = Simulator::LoadText(R"({"controllers": [{"port": 0, "subsystem": "jbod"}]})", &error);
  ASSERT_TRUE(jbod) << error;
  EXPECT_EQ(DriverHost(*jbod->At(0)).Status(31, BlockRead(0)), 'H');
}

TEST_F(ParameterFirmware, WritesLandInTheBlockAndShowLists) {
  DriverHost host = Host(1);
  ASSERT_EQ(host.Status(31, Write(3973, {9})), 'A');              // 73 on layout 1
  ASSERT_EQ(host.Status(31, Write(3908, {'n', 'o', 'c'})), 'A');  // 71
  int pieces = 0;
  const auto block = ReadAll(1, &pieces);
  EXPECT_EQ(block[3973], 9);
  const std::string show = Show(1);
  EXPECT_NE(show.find("parameter block: layout 1, 3990 bytes"), std::string::npos) << show;
  EXPECT_NE(show.find("parameter 73: 09"), std::string::npos) << show;
  EXPECT_NE(show.find("parameter 71: \"noc\""), std::string::npos) << show;
  EXPECT_NE(show.find("parameter 76: bb 01"), std::string::npos) << show;  // from the scenario
  EXPECT_NE(show.find("parameter 69: \"admin@example.net\""), std::string::npos) << show;
  EXPECT_NE(Show(3).find("parameter block: none"), std::string::npos);
}

TEST_F(ParameterFirmware, DataTransferAssembledInChunkOrder) {
  DriverHost host = Host(0);
  std::vector<uint8_t> data(1100);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 5);
  auto part = [&](size_t from, size_t n) {
    return std::vector<uint8_t>(data.begin() + static_cast<long>(from),
                                data.begin() + static_cast<long>(from + n));
  };
  ASSERT_EQ(host.Status(31, Chunk(0, part(0, 512))), 'A');
  EXPECT_EQ(host.Status(31, Chunk(2, part(512, 512))), 'B');  // out of order
  ASSERT_EQ(host.Status(31, Chunk(1, part(512, 512))), 'A');
  EXPECT_NE(Show(0).find("parameter data in progress: 1024 bytes in 2 chunks"), std::string::npos);
  ASSERT_EQ(host.Status(31, Chunk(0x8002, part(1024, 76))), 'A');
  EXPECT_EQ(host.Status(31, Chunk(3, {1})), 'B');  // after the last
  sim_->At(0)->WithState([&](FirmwareState& s) {
    EXPECT_EQ(s.parameters.last_transfer, data);
    EXPECT_EQ(s.parameters.transfers, 1);
  });
  char expected[64];
  std::snprintf(expected, sizeof(expected),
                "parameter data: 1100 bytes, checksum 0x%08x (1 transfer)", TransferChecksum(data));
  EXPECT_NE(Show(0).find(expected), std::string::npos) << Show(0);

  // A new chunk 0 starts afresh, dropping a transfer left unfinished.
  ASSERT_EQ(host.Status(31, Chunk(0, {1, 2})), 'A');
  ASSERT_EQ(host.Status(31, Chunk(0x8000, {7})), 'A');
  sim_->At(0)->WithState(
      [&](FirmwareState& s) { EXPECT_EQ(s.parameters.last_transfer, std::vector<uint8_t>{7}); });
}

TEST_F(ParameterFirmware, MonitorUnitsOfAKind3Controller) {
  DriverHost host = Host(2);
  const auto record = host.Body(27, {0, 0});
  ASSERT_EQ(record.size(), 128u);
  EXPECT_EQ(std::string(record.begin(), record.begin() + 11), "Enclosure 0");
  EXPECT_EQ(std::vector<uint8_t>(record.begin() + 30, record.begin() + 35),
            (std::vector<uint8_t>{1, 3, 2, 1, 1}));
  const auto text = host.Body(27, {0, 1, 2});
  EXPECT_EQ(std::string(text.begin(), text.end()), "Fan 1 Fan 2");
  const auto list = host.Body(27, {0, 2, 0});
  ASSERT_EQ(list.size(), 4u * 2 * (3 + 2 + 1 + 1));
  auto item = [&](size_t i) { return Get32(list.data() + 4 * i); };
  EXPECT_EQ(item(0), 12160u);  // group 1: first values, then second values
  EXPECT_EQ(item(2), 3312u);
  EXPECT_EQ(item(3), 12000u);
  EXPECT_EQ(item(6), 3260u);  // group 2
  EXPECT_EQ(item(9), 1200u);
  EXPECT_EQ(item(10), 38u);  // group 3
  EXPECT_EQ(item(11), 60u);
  EXPECT_EQ(host.Body(27, {0, 3, 0}), std::vector<uint8_t>{96});
  EXPECT_EQ(host.Status(27, {1, 3, 0}), 'H');  // no battery on unit 1
  EXPECT_EQ(host.Body(27, {1, 0})[30], 0);
  EXPECT_EQ(host.Status(27, {2, 0}), 'T');  // past the highest unit
  EXPECT_EQ(host.Status(27, {0, 1, 5}), 'B');
  EXPECT_EQ(host.Status(27, {0, 4, 0}), 'B');
  EXPECT_EQ(host.Status(27, {0, 0, 0}), 'B');
  EXPECT_EQ(host.Body(27).size() >= 4, true);  // the plain reading still answers
  EXPECT_NE(Show(2).find("unit 0 \"Enclosure 0\": counts 1 3 2 1 1, battery 96"), std::string::npos)
      << Show(2);
}

TEST_F(ParameterFirmware, Command86IsLogged) {
  DriverHost host = Host(0);
  EXPECT_EQ(host.Status(86, {5}), 'A');
  EXPECT_EQ(host.Status(86, {7}), 'A');
  EXPECT_EQ(host.Status(86, {}), 'B');
  EXPECT_NE(Show(0).find("command 86: 5 7"), std::string::npos);
}

TEST_F(ParameterFirmware, ScenarioMistakes) {
  struct Case {
    const char* json;
    const char* message;
  } cases[] = {
      {R"({"controllers": [{"port": 0, "firmware_version": "V1.40", "parameters": {"1": 1}}]})",
       "has no parameter block"},
      {R"({"controllers": [{"port": 0, "layout_188": 8, "parameters": {"74": 1}}]})",
       "is not in layout 1"},
      {R"({"controllers": [{"port": 0, "parameters": {"90": 1}}]})", "id must be 0 to 89"},
      {R"({"controllers": [{"port": 0, "parameters": {"41": 65536}}]})", "does not fit 2 bytes"},
      {R"({"controllers": [{"port": 0, "parameters": {"68": "seventeen chars.."}}]})",
       "is longer than 16"},
      {R"({"controllers": [{"port": 0, "parameters": {"62": 5}}]})", "not a number"},
      {R"({"controllers": [{"port": 0, "monitor_units": []}]})", "only kind-3 controllers"},
      {R"({"controllers": [{"port": 0, "kind": 3, "highest_unit": 0, "monitor_units": [{}, {}]}]})",
       "more units than"},
      {R"({"controllers": [{"port": 0, "kind": 3, "monitor_units": [{"groups": [{}, {"values": [[1]]}]}]}]})",
       "pairs of 32-bit values"},
  };
  for (const auto& c : cases) {
    std::string error;
    EXPECT_FALSE(Simulator::LoadText(c.json, &error)) << c.json;
    EXPECT_NE(error.find(c.message), std::string::npos) << c.json << " gave: " << error;
  }
}

}  // namespace
}  // namespace kavsim::testing
