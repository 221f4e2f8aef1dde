// The parameter operations and the monitor units against the in-process
// simulated controller, through the real miniport transport: the library's
// parameter table against the simulator's own, whole-block reads, every kind
// of setter read back through the getters on the three layouts, the file
// transfer, and a kind-3 controller's unit status record.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "library/commands/CKavlib.h"
#include "library/commands/ParameterProtocol.h"
#include "library/commands/ParameterTable.h"
#include "library/transport/WinIoctlInterface.h"
#include "sim/Simulator.h"
#include "sim/model/ParameterBlock.h"
#include "tests/library/ServedSimulator.h"
#include "tests/support/ScriptedTransport.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The simulator's block sizes are one past the highest byte per layout: 791 + 1, 3989 + 1 and 3990
// + 1.
TEST(ParameterTables, LibraryAndSimulatorAgreeEntryByEntry) {
  for (uint8_t layout = 0; layout < 3; ++layout) {
    for (uint32_t id = 0; id < 90; ++id) {
      const auto library = kavcmd::FindParameter(layout, id);
      const kavsim::ParameterSpan firmware = kavsim::ParameterAt(layout, static_cast<int>(id));
      ASSERT_TRUE(library) << "id " << id;
      EXPECT_EQ(library->offset, firmware.offset) << "id " << id << " layout " << int{layout};
      EXPECT_EQ(library->size, firmware.size) << "id " << id << " layout " << int{layout};
    }
  }
  EXPECT_EQ(kavsim::ParameterBlockSize(0), 792u);
  EXPECT_EQ(kavsim::ParameterBlockSize(1), 3990u);
  EXPECT_EQ(kavsim::ParameterBlockSize(2), 3991u);
}

// Ports 0 to 2 are set up so that each one's layout equals its port number, which the whole-block
// test asserts. Port 2 also carries two monitor units. Ports 3 (V1.42), 4 (number "6010") and 5
// are the controllers expected to refuse parameter access.
const char* const kScenario = R"({
  "name": "parameter blocks and monitor units",
  "controllers": [
    {"port": 0, "kind": 1, "firmware_version": "V1.50", "parameters": {"73": 4, "68": "rack-a"}},
    {"port": 1, "kind": 1, "firmware_version": "V1.50", "layout_188": 8},
    {"port": 2, "kind": 3, "firmware_version": "V2.10", "layout_188": 9, "layout_177": 128,
     "highest_unit": 1,
     "monitor_units": [{
       "name": "Enclosure 0",
       "groups": [{"text": "Enclosure", "count": 1},
                  {"text": "12V 5V", "values": [[12160, 12000], [5040, 5000]]},
                  {"text": "Fan 1", "values": [[3260, 1200]]},
                  {"text": "Temperatures", "values": [[38, 60], [41, 60], [35, 55]]}],
       "battery": 96}]},
    {"port": 3, "kind": 1, "firmware_version": "V1.42"},
    {"port": 4, "kind": 1, "firmware_version": "V1.50", "subsystem_number": "6010"},
    {"port": 5, "subsystem": "jbod", "firmware_version": "V1.50"}
  ]
})";

// Serves the scenario through the miniport transport. FirmwareBlock copies the simulator's own
// block inside WithState, so it can be compared with what the library read.
class ParameterSim : public kavtest::ServedSimulator {
 protected:
  void SetUp() override { Serve(kScenario, "kavlib-param-sim"); }
  Bytes FirmwareBlock(int port) {
    Bytes block;
    sim_->At(port)->WithState([&](kavsim::FirmwareState& s) { block = s.parameters.block; });
    return block;
  }
};

Bytes Slice(const uint8_t* record, int at, int size) {
  return Bytes(record + at, record + at + size);
}
// Pads with zeros or cuts to `width`, matching fixed-width text fields.
Bytes Text(const std::string& text, size_t width) {
  Bytes b(text.begin(), text.end());
  b.resize(width, 0);
  return b;
}

// Reads each port's whole block. `received` counts whole 512-byte pieces: 792 rounds up to 1024,
// and 3990 and 3991 both round up to 4096.
TEST_F(ParameterSim, ReadsTheWholeBlockOnEachLayout) {
  const int sizes[3] = {792, 3990, 3991};
  for (int port = 0; port < 3; ++port) {
    CKavlib& lib = AttachPort(port);
    std::vector<uint8_t> buffer(kavcmd::kParameterBlockBuffer, 0xEE);
    int received = 0;
    ASSERT_EQ(
        kavcmd::ReadParameterBlock(lib, buffer.data(), static_cast<int>(buffer.size()), &received),
        KAV_OK);
    EXPECT_EQ(received, (sizes[port] + 511) / 512 * 512) << "port " << port;
    const Bytes block = FirmwareBlock(port);
    ASSERT_EQ(block.size(), static_cast<size_t>(sizes[port]));
    EXPECT_TRUE(std::equal(block.begin(), block.end(), buffer.begin())) << "port " << port;
    EXPECT_EQ(kavcmd::GetParameterLayout(lib), port);
  }
  uint8_t bytes[kParamBytesSize];
  ASSERT_EQ(AttachPort(0).GetParamBytes(bytes), KAV_OK);
  // Parameter 73 is at byte 4 of the GetParamBytes record.
  EXPECT_EQ(bytes[4], 4);  // parameter 73 from the scenario
}

// Each setter is read back through a getter that groups parameters into records. Fields sit at the
// same record offsets on every layout even though the block offsets differ.
TEST_F(ParameterSim, EveryKindOfSetterReadsBackOnEachLayout) {
  Bytes record70(70);
  for (size_t i = 0; i < record70.size(); ++i) record70[i] = static_cast<uint8_t>(100 + i);
  for (int port = 0; port < 3; ++port) {
    SCOPED_TRACE("layout " + std::to_string(port));
    CKavlib& lib = AttachPort(port);
    ASSERT_EQ(lib.SetParam73(11), KAV_OK);
    ASSERT_EQ(lib.SetParam79(9), KAV_OK);
    ASSERT_EQ(lib.SetParam76(8443), KAV_OK);
    ASSERT_EQ(lib.SetParam41(9090), KAV_OK);
    ASSERT_EQ(lib.SetParam39("192.168.7.20"), KAV_OK);
    ASSERT_EQ(lib.SetParam26("10.1.1.1"), KAV_OK);
    ASSERT_EQ(lib.SetParam88To89(1, "10.0.0.54"), KAV_OK);
    ASSERT_EQ(lib.SetParam43To45(2, "172.16.5.5"), KAV_OK);
    ASSERT_EQ(lib.SetParam69("admin@example.net"), KAV_OK);
    ASSERT_EQ(lib.SetParam70("a text longer than the thirty-two bytes of its field"), KAV_OK);
    ASSERT_EQ(lib.SetParams40And67("notes", "host-1"), KAV_OK);
    ASSERT_EQ(lib.SetParam62To66(3, record70.data()), KAV_OK);
    ASSERT_EQ(lib.SetParam46To48(2, 0xBEEF), KAV_OK);
    ASSERT_EQ(lib.SetParam36(3), KAV_OK);
    ASSERT_EQ(lib.SetParam37(5), KAV_OK);
    ASSERT_EQ(lib.SetParam49(2), KAV_OK);
    ASSERT_EQ(lib.SetParam86(42), KAV_OK);

    uint8_t bytes[kParamBytesSize];
    ASSERT_EQ(lib.GetParamBytes(bytes), KAV_OK);
    EXPECT_EQ(bytes[4], 11);                     // 73
    EXPECT_EQ(bytes[5], 9);                      // 79
    EXPECT_EQ(bytes[14], port == 1 ? 0xFF : 0);  // 84 is missing from layout 1

    uint8_t address[kAddressRecordSize];
    ASSERT_EQ(lib.GetAddressRecord(address), KAV_OK);
    EXPECT_EQ(Slice(address, 5, 4), (Bytes{10, 1, 1, 1}));  // 26
    // 9090 = 0x2382, stored low byte first; 8443 below is 0x20FB.
    EXPECT_EQ(Slice(address, 13, 2), (Bytes{0x82, 0x23}));  // 41 = 9090
    EXPECT_EQ(Slice(address, 17, 2), (Bytes{0xFB, 0x20}));  // 76 = 8443, from its layout's place

    uint8_t r39[kParams39Size];
    ASSERT_EQ(lib.GetParams39(r39), KAV_OK);
    EXPECT_EQ(Slice(r39, 0, 4), (Bytes{192, 168, 7, 20}));
    EXPECT_EQ(Slice(r39, 4, 50), Text("notes", 50));
    EXPECT_EQ(Slice(r39, 54, 20), Text("host-1", 20));
    // Records 62 to 66 follow the 74 bytes of address and texts at 70 bytes each, so index 3
    // starts at 74 + 210.
    EXPECT_EQ(Slice(r39, 74 + 3 * 70, 70), record70);
    EXPECT_EQ(Slice(r39, 424, 8), (Bytes{3, 0, 0, 0, 1, 0, 0, 0}));

    uint8_t r43[kParams43Size];
    ASSERT_EQ(lib.GetParams43(r43), KAV_OK);
    EXPECT_EQ(Slice(r43, 8, 4), (Bytes{172, 16, 5, 5}));
    // 0xBEEF, low byte first.
    EXPECT_EQ(Slice(r43, 16, 2), (Bytes{0xEF, 0xBE}));
    EXPECT_EQ(Slice(r43, 34, 32), Text("admin@example.net", 32));
    // Parameter 70's field holds 32 bytes, so the longer text is cut to its first 32 characters.
    EXPECT_EQ(Slice(r43, 66, 32), Text("a text longer than the thirty-tw", 32));
    EXPECT_EQ(Slice(r43, 130, 4), (Bytes{2, 0, 0, 0}));

    uint8_t r88[kParams88Size];
    ASSERT_EQ(lib.GetParams88(r88), KAV_OK);
    EXPECT_EQ(Slice(r88, 4, 4), (Bytes{10, 0, 0, 54}));
    EXPECT_EQ(r88[8], 42);
  }
}

TEST_F(ParameterSim, ControllersWithoutABlockRefuse) {
  // Refused for an old version, a blocked subsystem number and a different subsystem, on both a
  // getter and a setter.
  for (int port : {3, 4, 5}) {
    SCOPED_TRACE("port " + std::to_string(port));
    CKavlib& lib = AttachPort(port);
    uint8_t r43[kParams43Size];
    EXPECT_EQ(lib.GetParams43(r43), KAV_NOT_AVAILABLE);
    EXPECT_EQ(lib.SetParam73(1), KAV_NOT_AVAILABLE);
  }
}

TEST_F(ParameterSim, WritesAFileThroughTheDataTransfer) {
  // 140100 bytes are 273 full chunks and one of 324, which is 274 chunks.
  CKavlib& lib = AttachPort(1);
  // More than 256 pieces of 512 bytes: the piece numbers need their high byte.
  Bytes data(140000 + 100);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 11 + 3);
  const std::string path = dir_ + "/parameters.bin";
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
  ASSERT_EQ(lib.WriteParameterFile(path.c_str()), KAV_OK);
  // The simulator reassembles the chunks into one transfer equal to the file.
  sim_->At(1)->WithState([&](kavsim::FirmwareState& s) {
    EXPECT_EQ(s.parameters.last_transfer, data);
    EXPECT_EQ(s.parameters.transfers, 1);
  });

  const std::string empty = dir_ + "/empty.bin";
  std::ofstream(empty, std::ios::binary).close();
  // Neither refused file reaches the controller: the transfer count stays at 1.
  EXPECT_EQ(lib.WriteParameterFile(empty.c_str()), KAV_INVALID_ARGUMENT);
  EXPECT_EQ(lib.WriteParameterFile((dir_ + "/missing.bin").c_str()), KAV_FILE_ERROR);
  sim_->At(1)->WithState([&](kavsim::FirmwareState& s) { EXPECT_EQ(s.parameters.transfers, 1); });
}

// The info record's bytes 1, 2, 1, 3 at offset 30 match the scenario's groups: one enclosure, two
// voltages, one fan, three temperatures.
TEST_F(ParameterSim, AKind3ControllersUnitStatus) {
  CKavlib& lib = AttachPort(2);
  uint8_t unit[kMonitorUnitRecordSize];
  ASSERT_EQ(lib.GetMonitorUnitInfo(0, unit), KAV_OK);
  EXPECT_EQ(Slice(unit, 30, 5), (Bytes{1, 2, 1, 3, 0}));

  std::vector<uint8_t> record(kMonitorUnitStatusSize);
  ASSERT_EQ(lib.GetMonitorUnitStatus(0, record.data()), KAV_OK);
  EXPECT_EQ(record[0], 1);
  EXPECT_EQ(record[1], 'E');
  auto value = [&](int group, int second, int i) {
    uint32_t v = 0;
    // The value groups start at 769 and are 1025 bytes apart. Inside a group, first values start
    // at 769 and second values at 897, each 4 bytes.
    std::memcpy(&v, record.data() + 769 + (group - 1) * 1025 + (second ? 897 : 769) + 4 * i, 4);
    return v;
  };
  // Each group starts with its value count followed by its text; the "Enclosure" group is not
  // among them.
  EXPECT_EQ(record[769], 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record.data()) + 770), "12V 5V");
  EXPECT_EQ(value(1, 0, 0), 12160u);
  EXPECT_EQ(value(1, 0, 1), 5040u);
  EXPECT_EQ(value(1, 1, 1), 5000u);
  EXPECT_EQ(value(2, 0, 0), 3260u);
  EXPECT_EQ(value(2, 1, 0), 1200u);
  EXPECT_EQ(record[769 + 2 * 1025], 3);
  EXPECT_EQ(value(3, 0, 2), 35u);
  EXPECT_EQ(value(3, 1, 2), 55u);
  // A zero count ends the groups after the third.
  EXPECT_EQ(record[769 + 3 * 1025], 0);
  // The battery part starts at 4869 and has its reading 769 bytes further on.
  EXPECT_EQ(record[4869], 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record.data()) + 4870), "Battery Status");
  EXPECT_EQ(record[4869 + 769], 96);

  // Unit 1 has nothing: no groups, no battery reading.
  ASSERT_EQ(lib.GetMonitorUnitStatus(1, record.data()), KAV_OK);
  EXPECT_EQ(record, std::vector<uint8_t>(kMonitorUnitStatusSize, 0));
  // Units beyond the scenario's highest_unit 1 are rejected.
  EXPECT_EQ(lib.GetMonitorUnitStatus(2, record.data()), KAV_INVALID_ARGUMENT);

  uint8_t text[16];
  // "Temperatures" plus its terminating zero is 13 bytes: too many for 8, enough for 16.
  EXPECT_EQ(lib.GetMonitorUnitText(0, 3, text, 8), KAV_REPLY_TOO_LARGE);
  ASSERT_EQ(lib.GetMonitorUnitText(0, 3, text, sizeof(text)), KAV_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text)), "Temperatures");

  ASSERT_EQ(lib.SetOption86(3), KAV_OK);
  // The simulator stores the option as a single byte.
  sim_->At(2)->WithState([](kavsim::FirmwareState& s) { EXPECT_EQ(s.option86, Bytes{3}); });
}

}  // namespace
