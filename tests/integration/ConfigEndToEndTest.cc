// A configuration change made through the controller library while kavsnmpd
// serves the agent: it shows in the next snmpwalk of the enterprise subtree,
// and the events it logs arrive at snmptrapd as traps with their specific
// codes. The simulated controller runs in-process; the library reaches it
// through the real transport, sharing the port locks with the host.
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>

#include <gtest/gtest.h>

#include "library/commands/CKavlib.h"
#include "library/transport/WinIoctlInterface.h"
#include "sim/Simulator.h"
#include "sim/snmp/MibView.h"
#include "tests/integration/support/Processes.h"
#include "tests/integration/support/SnmpTools.h"

namespace kavit {
namespace {

const char kScenario[] = R"({
  "name": "one controller with free disks",
  "controllers": [{
    "port": 2, "kind": 1, "init_seconds": 1,
    "disks": [
      {"number": 0, "capacity_mb": 100000}, {"number": 1, "capacity_mb": 100000},
      {"number": 2, "capacity_mb": 100000}, {"number": 3, "capacity_mb": 100000}
    ]
  }]
})";

const char kView[] = ".1.3.6.1.4.1.47319";
// Controller 1's rows: raid set, volume set and disk tables, column, index.
const char kRaidSetName[] = ".1.3.6.1.4.1.47319.1.1.3.1.1.2.1";
const char kVolumeSetName[] = ".1.3.6.1.4.1.47319.1.1.4.1.1.2.1";
const char kVolumeSetCapacity[] = ".1.3.6.1.4.1.47319.1.1.4.1.1.5.1";
const char kDisk3State[] = ".1.3.6.1.4.1.47319.1.1.5.1.1.8.4";

class ConfigEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    ASSERT_TRUE(MakeHostFolders(dir_.path(), "[SNMP]\nNoLevel=4\nCommunity=public\n", &folders_));
    devices_ = folders_.devices;
    ipc_ = folders_.ipc;

    std::string error;
    sim_ = kavsim::Simulator::LoadText(kScenario, &error);
    ASSERT_TRUE(sim_) << error;
    server_ = std::make_unique<kavsim::DeviceServer>(*sim_, devices_);
    ASSERT_TRUE(server_->Start(&error)) << error;

    port_ = FreeUdpPort();
    ASSERT_TRUE(traps_.Start(dir_.path(), FreeUdpPort()));
    const Env env = folders_.Environment();
    ASSERT_TRUE(host_.Start({BinDir() + "/kavsnmpd", "--agent", LibDir() + "/libKavSnmpAgent.so",
                             "--listen", "udp:127.0.0.1:" + std::to_string(port_), "--trap-sink",
                             "127.0.0.1:" + std::to_string(traps_.port())},
                            dir_.File("kavsnmpd.log"), env));
    ASSERT_TRUE(host_.WaitForLog("kavsnmpd: serving", 20000)) << host_.log();

    // This process drives the same controller through the library.
    setenv("KAV_DEVICE_DIR", devices_.c_str(), 1);
    setenv("KAV_IPC_DIR", ipc_.c_str(), 1);
    auto* transport = new WinIoctlInterface();
    ASSERT_TRUE(transport->OpenPort(2));
    library_ = std::make_unique<CKavlib>();
    ASSERT_EQ(library_->Attach(transport), KAV_OK);
  }

  // The host stops before the controllers it serves (members go in reverse).
  void TearDown() override { library_.reset(); }

  std::vector<VarLine> Walk() {
    RunResult r = SnmpTool("snmpwalk", "2c", port_, {kView}, dir_.path(), "public", 5);
    EXPECT_EQ(r.exit_code, 0) << r.all();
    std::vector<VarLine> lines = ParseVarLines(r.out);
    if (!lines.empty() && lines.back().value.find("No more variables") != std::string::npos) {
      lines.pop_back();
    }
    return lines;
  }

  static std::string ValueOf(const std::vector<VarLine>& walk, const std::string& oid) {
    for (const VarLine& line : walk) {
      if (line.oid == oid) return line.value;
    }
    return "(none)";
  }

  int TrapsWithCode(int specific) const {
    int n = 0;
    for (const ReceivedTrap& t : traps_.Traps()) n += t.specific == specific;
    return n;
  }

  TempDir dir_;
  HostFolders folders_;
  std::string devices_;
  std::string ipc_;
  std::unique_ptr<kavsim::Simulator> sim_;
  std::unique_ptr<kavsim::DeviceServer> server_;
  TrapReceiver traps_;
  Daemon host_;
  int port_ = 0;
  std::unique_ptr<CKavlib> library_;
};

TEST_F(ConfigEndToEnd, AChangeShowsInTheNextWalkAndItsEventsArriveAsTraps) {
  std::vector<VarLine> before = Walk();
  EXPECT_EQ(ValueOf(before, kRaidSetName), "(none)");
  EXPECT_EQ(ValueOf(before, kDisk3State), "INTEGER: 1");  // free

  const uint8_t devices[] = {3, 0, 0, 0, 0, 0, 0, 1, 0, 2};
  ASSERT_EQ(library_->CreateRaidSetEx(devices, "E2E RS"), KAV_OK);
  uint8_t specification[44] = {44, 0, 0, 0, 0, 'E', '2', 'E', ' ', 'V', 'o', 'l'};
  const double capacity = 10.0;  // 10^10 bytes
  std::memcpy(specification + 21, &capacity, sizeof capacity);
  specification[29] = 5;  // raid level
  specification[38] = 3;  // 64 KB stripes
  ASSERT_EQ(library_->CreateVolumeSet(specification, 0), KAV_OK);
  const uint8_t pass_through[11] = {11, 0, 0, 0, 3, 1, 1, 1, 1, 1, 1};
  ASSERT_EQ(library_->CreatePassThroughDisk(pass_through), KAV_OK);

  std::vector<VarLine> after = Walk();
  EXPECT_EQ(ValueOf(after, kRaidSetName), "STRING: \"E2E RS\"");
  EXPECT_EQ(ValueOf(after, kVolumeSetName), "STRING: \"E2E Vol\"");
  EXPECT_EQ(ValueOf(after, kVolumeSetCapacity), "INTEGER: 9537");  // 19531250 blocks
  EXPECT_EQ(ValueOf(after, kDisk3State), "INTEGER: 5");            // pass-through
  // The walk is the model's MIB, object for object.
  std::vector<kavsim::MibObject> view;
  sim_->At(2)->WithState([&](kavsim::FirmwareState& s) { view = kavsim::BuildMibView(s); });
  ASSERT_EQ(after.size(), view.size());
  for (size_t i = 0; i < view.size(); ++i) {
    std::string oid;
    for (uint32_t id : view[i].name) oid += "." + std::to_string(id);
    EXPECT_EQ(after[i].oid, oid);
  }

  // Create RaidSet 128, Create Volume 264, Start Initialize 256, Complete
  // Init 260 (a second later), PassThrough Disk Created 394.
  const int codes[] = {128, 264, 256, 394, 260};
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (int code : codes) {
          if (TrapsWithCode(code) != 1) return false;
        }
        return true;
      },
      15000))
      << ReadFile(dir_.File("snmptrapd.log"));
  std::string log = ReadFile(dir_.File("snmptrapd.log"));
  for (const char* message :
       {"Controller#1 E2E RS Create RaidSet", "Controller#1 E2E Vol Create Volume",
        "Controller#1 E2E Vol Start Initialize", "Controller#1 E2E Vol Complete Init",
        "Controller#1 IDE Channel # 4 PassThrough Disk Created"}) {
    EXPECT_NE(log.find(message), std::string::npos) << message << "\n" << log;
  }
  EXPECT_EQ(host_.Stop(SIGTERM), 0) << host_.log();
}

}  // namespace
}  // namespace kavit
