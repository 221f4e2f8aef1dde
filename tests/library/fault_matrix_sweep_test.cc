// Every fault the simulated controller can show, against one operation of each
// command family, through the real miniport transport and the platform's
// device calls: the operation gives the fault's status within its time-out,
// and once the fault is off the next command on the same object works.
// Leaks are LeakSanitizer's to find when the program ends.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "library/commands/CKavlib.h"
#include "library/transport/WinIoctlInterface.h"
#include "sim/Simulator.h"
#include "tests/support/ScriptedTransport.h"
#include "tests/support/TempDir.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Waits of a few hundred milliseconds instead of the product's minute: the
// miniport transport with every exchange's time-out cut short.
constexpr uint32_t kShortTimeoutMs = 250;

// Caps each exchange's time-out at kShortTimeoutMs before the platform transport runs it. A fault
// that withholds an answer then costs 250 ms, not the wait the request asked for.
class ShortWaitTransport : public WinIoctlInterface {
 public:
  int Transact(TransferRequest& request) override {
    request.timeout = std::min(request.timeout, kShortTimeoutMs);
    return WinIoctlInterface::Transact(request);
  }
};

// Two simulated controllers. Port 6 holds what every family except monitor units needs: a two-disk
// RAID set with one volume, a free disk, monitor readings, a web page, parameter 73 and one event.
// Port 7 is kind 3 with a single monitor unit.
const char* const kScenario = R"({
  "name": "controllers for the fault matrix",
  "controllers": [{
    "port": 6, "kind": 1, "firmware_version": "V1.50 2026-05-11", "event_slots": 32,
    "init_seconds": 0,
    "raid_sets": [{"members": [0, 1]}],
    "volumes": [{"name": "Volume#00", "raid_set": 0, "capacity_mb": 500}],
    "disks": [
      {"number": 0, "capacity_mb": 1000, "state": "member", "raid_set": 0},
      {"number": 1, "capacity_mb": 1000, "state": "member", "raid_set": 0},
      {"number": 2, "capacity_mb": 1000}
    ],
    "hardware_monitor": {
      "voltages": [{"name": "12V", "mv": 12160}],
      "fans": [{"name": "Fan 1", "rpm": 3260, "limit": 1200}],
      "temperatures": [{"name": "Controller", "celsius": 47}]
    },
    "web_pages": {"/": "<html>faults</html>"},
    "parameters": {"73": 5},
    "events": [{"type": 2, "code": 8, "name": "Volume#00"}]
  }, {
    "port": 7, "kind": 3, "firmware_version": "V2.10 2026-08-01", "highest_unit": 0,
    "monitor_units": [{"name": "Enclosure 0", "groups": [{"text": "Enclosure 0", "count": 1}],
                       "battery": 90}]
  }]
})";

// The name is also the key that Expected compares. The port picks the controller, and run performs
// one operation and returns its status.
struct Family {
  const char* name;
  int port;
  std::function<int(CKavlib&)> run;
};

// One operation for each command family. The test first requires each one to return KAV_OK with no
// fault set.
std::vector<Family> Families() {
  return {
      {"records", 6,
       [](CKavlib& l) {
         uint8_t record[kRaidSetRecordSize];
         return l.GetRaidSetInfo(0, record);
       }},
      {"monitor", 6,
       [](CKavlib& l) {
         uint16_t values[kHardwareMonitorValues];
         return l.GetHardwareMonitor(1, values);
       }},
      {"keyed", 6, [](CKavlib& l) { return l.SetKeyedText17("keyed"); }},
      {"data area", 6,
       [](CKavlib& l) {
         // 1500 bytes fit kind 1's data area, and the write still covers all its blocks, so a
         // fault can strike partway through.
         const std::string text(1500, 'x');
         return l.WriteDataArea(reinterpret_cast<const uint8_t*>(text.data()),
                                static_cast<int>(text.size()));
       }},
      {"web", 6,
       [](CKavlib& l) {
         // Asks for "/", the scenario's only web page.
         const std::string request = "GET / HTTP/1.0\r\n\r\n";
         std::vector<uint8_t> response(kWebResponseCapacity);
         int length = 0;
         return l.WebPassThrough(reinterpret_cast<const uint8_t*>(request.data()),
                                 static_cast<int>(request.size()), response.data(), &length);
       }},
      {"simple", 6, [](CKavlib& l) { return l.SetName50("Faulty"); }},
      {"event log", 6,
       [](CKavlib& l) {
         int count = 0;
         return l.ReadEvents(0, &count);
       }},
      {"SNMP proxy", 6,
       [](CKavlib& l) {
         const uint32_t ids[] = {1, 3, 6, 1, 4, 1, 47319};
         int count = 7;
         uint32_t result[kQueryMibMaxIds];
         uint8_t type = 0;
         void* value = nullptr;
         int value_length = 0;
         return l.QueryMib(ids, &count, "public", result, &type, &value, &value_length, 0);
       }},
      {"configuration", 6,
       [](CKavlib& l) {
         // A 37-byte edit: bytes 0 to 3 hold 37 (0x25) low byte first, byte 4 is 0, bytes 5 to 20
         // are zero, bytes 21 to 28 hold the double 0.0, and bytes 29 to 36 stay 255.
         Bytes edit(37, 255);
         std::memcpy(edit.data(), "\x25\0\0\0", 4);
         edit[4] = 0;
         std::fill(edit.begin() + 5, edit.begin() + 21, 0);
         const double keep = 0.0;
         std::memcpy(edit.data() + 21, &keep, 8);
         return l.ModifyVolumeSet(edit.data());
       }},
      {"parameters", 6,
       [](CKavlib& l) {
         uint8_t bytes[kParamBytesSize];
         return l.GetParamBytes(bytes);
       }},
      {"monitor units", 7,
       [](CKavlib& l) {
         uint8_t record[kMonitorUnitRecordSize];
         return l.GetMonitorUnitInfo(0, record);
       }},
  };
}

// What a fault makes of an exchange, as the library reports it.
const std::map<std::string, int> kFaultStatus = {
    {"delay-reply", KAV_OK},
    {"split-reply", KAV_OK},
    {"no-answer", KAV_REPLY_TIMEOUT},
    {"refuse-writes", KAV_WRITE_TIMEOUT},
    {"fail-control", KAV_WRITE_TIMEOUT},
    {"bad-checksum", KAV_BAD_FRAME},
    {"bad-header", KAV_BAD_FRAME},
    {"status-letter", 'E'},
    {"move-event-pointer", KAV_OK},
    {"oversize-reply", KAV_READ_FAILED},
    {"drop-connection", KAV_WRITE_TIMEOUT},
};

// Where a family's operation gives another status than its exchange did.
int Expected(const std::string& fault, const std::string& family) {
  // The web server's answer is handed over unchecked: a status reply is its
  // text, and a reply in the extended form carries no checksum test.
  if (family == "web" && (fault == "status-letter" || fault == "bad-checksum")) return KAV_OK;
  // at() throws for a fault that has no entry in kFaultStatus. A fault name from the simulator
  // missing from this table therefore fails the test rather than going unchecked.
  return kFaultStatus.at(fault);
}

class FaultMatrix : public ::testing::Test {
 protected:
  // One temporary directory serves the whole suite. The environment variables point at its dev and
  // ipc subdirectories before any port opens, and replace any values already set.
  static void SetUpTestSuite() {
    dir_ = new kavtest::TempDir("kavlib-faults");
    ASSERT_FALSE(dir_->path().empty());
    std::filesystem::create_directories(dir_->File("dev"));
    std::filesystem::create_directories(dir_->File("ipc"));
    setenv("KAV_DEVICE_DIR", dir_->File("dev").c_str(), 1);
    setenv("KAV_IPC_DIR", dir_->File("ipc").c_str(), 1);
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }
  // Every test gets a fresh simulator loaded from the scenario text, and a device server that
  // serves it under the dev directory.
  void SetUp() override {
    std::string error;
    sim_ = kavsim::Simulator::LoadText(kScenario, &error);
    ASSERT_TRUE(sim_) << error;
    server_ = std::make_unique<kavsim::DeviceServer>(*sim_, dir_->File("dev"));
    ASSERT_TRUE(server_->Start(&error)) << error;
  }
  // The libraries are released while the server still runs; only then does the server stop.
  void TearDown() override {
    for (auto& [port, library] : libraries_) library.reset();
    if (server_) server_->Stop();
  }
  // Keeps one library per port, so families on the same port share one object. A failed open
  // returns nullptr and leaves the map entry empty, so a later call tries to open the port again.
  CKavlib* Library(int port) {
    auto& library = libraries_[port];
    if (!library) {
      auto* transport = new ShortWaitTransport();
      if (!transport->OpenPort(port)) {
        delete transport;
        return nullptr;
      }
      library = std::make_unique<CKavlib>();
      // With no pause between data blocks, the data area family's write finishes well within the
      // timing bound.
      CKavlibTestAccess::SetDataBlockPause(*library, 0);
      if (library->Attach(transport) != KAV_OK) return nullptr;
    }
    return library.get();
  }

  static kavtest::TempDir* dir_;
  std::unique_ptr<kavsim::Simulator> sim_;
  std::unique_ptr<kavsim::DeviceServer> server_;
  std::map<int, std::unique_ptr<CKavlib>> libraries_;
};

kavtest::TempDir* FaultMatrix::dir_ = nullptr;

// Runs every fault against every family on a single object per port, so each fault must leave that
// object usable for the next one.
TEST_F(FaultMatrix, EveryFaultAgainstEveryFamily) {
  for (const Family& family : Families()) {
    CKavlib* lib = Library(family.port);
    ASSERT_NE(lib, nullptr) << family.name;
    // A run with no fault set, so a broken family is not mistaken for a fault's effect.
    ASSERT_EQ(family.run(*lib), KAV_OK) << family.name << " without a fault";
    kavsim::Controller& controller = *sim_->At(family.port);
    for (const std::string& fault : kavsim::FaultNames()) {
      SCOPED_TRACE(std::string(family.name) + " under " + fault);
      // SetFault returns false for a name the controller does not know.
      ASSERT_TRUE(controller.SetFault(fault, true));
      const auto started = std::chrono::steady_clock::now();
      const int status = family.run(*lib);
      const auto took = std::chrono::steady_clock::now() - started;
      // The fault is switched off before the status is judged, so the follow-up calls run without
      // it.
      ASSERT_TRUE(controller.SetFault(fault, false));
      EXPECT_EQ(status, Expected(fault, family.name));
      // One exchange's time-out, and room for a busy machine; never the minute.
      EXPECT_LT(took, std::chrono::seconds(5));
      // Recovery check: both the same operation and a system information query on the same object
      // must succeed once the fault is gone.
      EXPECT_EQ(family.run(*lib), KAV_OK) << "the same operation after the fault";
      uint8_t info[kSystemInfoSize];
      EXPECT_EQ(lib->GetSystemInfo(info), KAV_OK) << "a query after the fault";
    }
  }
}

}  // namespace
