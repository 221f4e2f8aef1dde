// The configuration operations against the in-process simulated controller,
// through the real miniport transport: raid sets from free devices, volume
// sets on them, the records that show them, pass-through disks, the
// controller's refusals, and the events each change logs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "library/commands/CKavlib.h"
#include "library/transport/WinIoctlInterface.h"
#include "sim/Simulator.h"
#include "tests/library/ServedSimulator.h"
#include "tests/support/ScriptedTransport.h"

namespace {

using Bytes = std::vector<uint8_t>;

const char* const kScenario = R"({
  "name": "free disks on a kind-1 and a kind-3 controller",
  "controllers": [{
    "port": 3, "kind": 1, "init_seconds": 0,
    "disks": [
      {"number": 0, "capacity_mb": 1000}, {"number": 1, "capacity_mb": 1000},
      {"number": 2, "capacity_mb": 1000}, {"number": 3, "capacity_mb": 1000},
      {"number": 4, "capacity_mb": 1000}, {"number": 5, "capacity_mb": 1000}
    ]
  }, {
    "port": 4, "kind": 3, "highest_unit": 1, "init_seconds": 0,
    "disks": [
      {"number": 0, "unit": 0, "capacity_mb": 2000}, {"number": 1, "unit": 0, "capacity_mb": 2000},
      {"number": 0, "unit": 1, "capacity_mb": 2000}, {"number": 1, "unit": 1, "capacity_mb": 2000}
    ]
  }]
})";

// Letters the simulated firmware answers (see sim/README.md), as library statuses.
constexpr int kNoSuchObject = 'F', kInUse = 'G', kHoldsVolumes = 'J', kPastEnd = 'T';

Bytes DeviceList(std::initializer_list<std::pair<uint8_t, uint8_t>> entries) {
  Bytes out = {static_cast<uint8_t>(entries.size()), 0, 0, 0};
  for (const auto& [unit, device] : entries) out.insert(out.end(), {unit, device});
  return out;
}

// A volume set specification: raid set, name, capacity (10^9 bytes),
// parameters 1 to 6 (the first the raid level), 7 (stripe code) and 8.
Bytes VolumeSpecification(uint8_t raid_set, const std::string& name, double capacity) {
  Bytes s(44, 0);
  s[0] = 44;
  s[4] = raid_set;
  std::memcpy(s.data() + 5, name.data(), std::min<size_t>(name.size(), 16));
  std::memcpy(s.data() + 21, &capacity, 8);
  const uint8_t parameters[6] = {5, 1, 1, 0, 0, 0};
  std::memcpy(s.data() + 29, parameters, 6);
  s[38] = 3;  // 64 KB
  s[42] = 0x21;
  return s;
}

Bytes PassThroughSpecification(uint8_t device, Bytes parameters) {
  parameters.insert(parameters.begin(), {11, 0, 0, 0, device});
  return parameters;
}

uint32_t Le32At(const uint8_t* record, int offset) {
  uint32_t v;
  std::memcpy(&v, record + offset, 4);
  return v;
}

class ConfigurationOnTheSimulator : public kavtest::ServedSimulator {
 protected:
  void SetUp() override { Serve(kScenario, "kavlib-config"); }
  // (type, code) of every event the controller logged, oldest first.
  std::vector<std::pair<int, int>> Events(int port) {
    Bytes page = sim_->At(port)->EventPage(0);
    std::vector<std::pair<int, int>> out;
    for (int i = 0; i < 16; ++i) {
      if (page[32 * i] != 0) out.emplace_back(page[32 * i], page[32 * i + 1]);
    }
    return out;
  }
};

TEST_F(ConfigurationOnTheSimulator, BuildsChangesAndRemovesAConfiguration) {
  CKavlib& lib = AttachPort(3);
  uint8_t record[512] = {};

  // A raid set of three free devices (the list becomes a mask on kind 1).
  const Bytes three = DeviceList({{0, 0}, {0, 1}, {0, 2}});
  ASSERT_EQ(lib.CreateRaidSetEx(three.data(), "Lib RS"), KAV_OK);
  ASSERT_EQ(lib.GetRaidSetInfo(0, record), KAV_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record), 6), "Lib RS");
  EXPECT_EQ(record[24], 3);              // members
  EXPECT_EQ(Le32At(record, 16), 3000u);  // capacity, MB
  ASSERT_EQ(lib.GetDeviceInfo(1, record), KAV_OK);
  EXPECT_EQ(record[73], 0);  // in raid set 0

  // A volume set of 10^9 bytes: 1953125 blocks, 954 MB.
  const Bytes volume = VolumeSpecification(0, "LibVol", 1.0);
  ASSERT_EQ(lib.CreateVolumeSet(volume.data(), 0), KAV_OK);
  ASSERT_EQ(lib.GetVolumeSetInfo(0, record), KAV_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record), 6), "LibVol");
  EXPECT_EQ(Le32At(record, 16), 954u);
  EXPECT_EQ(Le32At(record, 28), 64u);
  EXPECT_EQ(record[55], 0x21);
  ASSERT_EQ(lib.GetRaidSetInfo(0, record), KAV_OK);
  EXPECT_EQ(Le32At(record, 20), 3000u - 954u);  // free

  // Twice the capacity and 128 KB stripes; the rest stays as it is.
  Bytes edit(37, 255);
  std::memcpy(edit.data(), "\x25\0\0\0", 4);
  edit[4] = 0;
  std::fill(edit.begin() + 5, edit.begin() + 21, 0);
  const double two = 2.0;
  std::memcpy(edit.data() + 21, &two, 8);
  edit[30] = 4;
  ASSERT_EQ(lib.ModifyVolumeSet(edit.data()), KAV_OK);
  ASSERT_EQ(lib.GetVolumeSetInfo(0, record), KAV_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record), 6), "LibVol");
  EXPECT_EQ(Le32At(record, 16), 1908u);
  EXPECT_EQ(Le32At(record, 28), 128u);
  EXPECT_EQ(record[48], 5);
  EXPECT_EQ(record[55], 0x21);

  const Bytes fourth = DeviceList({{0, 3}});
  ASSERT_EQ(lib.ExpandRaidSetEx(0, fourth.data(), nullptr), KAV_OK);
  ASSERT_EQ(lib.GetRaidSetInfo(0, record), KAV_OK);
  EXPECT_EQ(record[24], 4);
  EXPECT_EQ(Le32At(record, 16), 4000u);

  // A pass-through disk on device 4, its third parameter changed.
  const Bytes disk = PassThroughSpecification(4, {1, 2, 3, 4, 5, 6});
  ASSERT_EQ(lib.CreatePassThroughDiskEx(0, 4, disk.data()), KAV_OK);
  ASSERT_EQ(lib.GetDeviceInfo(4, record), KAV_OK);
  EXPECT_EQ(record[76], 3);
  Bytes change = PassThroughSpecification(0, {255, 255, 9, 255, 255, 255});
  ASSERT_EQ(lib.ModifyPassThroughDiskEx(0, 4, change.data()), KAV_OK);
  uint8_t raid_set[272];
  ASSERT_EQ(lib.GetRaidSetInfo(record[81], raid_set), KAV_OK);
  ASSERT_EQ(lib.GetVolumeSetInfo(raid_set[64], record), KAV_OK);
  EXPECT_EQ(Bytes(record + 48, record + 54), (Bytes{1, 2, 9, 4, 5, 6}));

  // What the controller refuses.
  EXPECT_EQ(lib.CreateRaidSet(1u << 0, "Again"), kInUse);
  EXPECT_EQ(lib.CreatePassThroughDisk(disk.data()), kInUse);
  EXPECT_EQ(lib.DeleteRaidSet(0), kHoldsVolumes);
  EXPECT_EQ(lib.DeleteRaidSet(16), kPastEnd);
  EXPECT_EQ(lib.DeleteVolumeSet(9), kNoSuchObject);
  const Bytes missing_device = DeviceList({{0, 9}});
  EXPECT_EQ(lib.ExpandRaidSetEx(0, missing_device.data(), nullptr), kNoSuchObject);
  edit[4] = 7;
  EXPECT_EQ(lib.ModifyVolumeSet(edit.data()), KAV_EMPTY_RECORD);
  const Bytes plain = PassThroughSpecification(5, {1, 2, 3, 4, 5, 6});
  EXPECT_EQ(lib.ModifyPassThroughDisk(plain.data()), KAV_INVALID_ARGUMENT);
  EXPECT_EQ(lib.DeletePassThroughDisk(5), kInUse);

  // Commands whose meaning is the firmware's; 54 is never answered.
  EXPECT_EQ(lib.RunCommand83(0), KAV_OK);
  EXPECT_EQ(lib.RunCommand84Ex(three.data()), KAV_OK);
  EXPECT_EQ(lib.RunCommand99(0), KAV_OK);
  EXPECT_EQ(lib.RunCommand100(), KAV_OK);
  EXPECT_EQ(lib.RunCommand54(), KAV_OK);
  EXPECT_EQ(lib.GetRaidSetInfo(0, record), KAV_OK);  // the next exchange is not disturbed

  // Everything goes again.
  ASSERT_EQ(lib.DeletePassThroughDiskEx(0, 4), KAV_OK);
  ASSERT_EQ(lib.DeleteVolumeSet(0), KAV_OK);
  ASSERT_EQ(lib.DeleteRaidSet(0), KAV_OK);
  EXPECT_EQ(lib.GetRaidSetInfo(0, record), KAV_EMPTY_RECORD);
  EXPECT_EQ(lib.GetVolumeSetInfo(0, record), KAV_EMPTY_RECORD);
  for (int device = 0; device < 6; ++device) {
    ASSERT_EQ(lib.GetDeviceInfo(device, record), KAV_OK);
    EXPECT_EQ(record[72], 1) << "device " << device << " is free";
  }

  const std::vector<std::pair<int, int>> expected = {
      {1, 0},                     // Create RaidSet
      {2, 8},  {2, 0},  {2, 4},   // Create Volume, Start Initialize, Complete Init
      {2, 10}, {2, 2},  {2, 6},   // Modify Volume, Start Migrating, Complete Migrate
      {1, 2},                     // Expand RaidSet
      {3, 10}, {3, 11}, {3, 12},  // PassThrough Disk Created, Modified, Deleted
      {2, 9},  {1, 1}};           // Delete Volume, Delete RaidSet
  EXPECT_EQ(Events(3), expected);
}

TEST_F(ConfigurationOnTheSimulator, Kind3NamesDevicesByUnitAndDevice) {
  CKavlib& lib = AttachPort(4);
  uint8_t record[512] = {};
  const Bytes unit0 = DeviceList({{0, 0}, {0, 1}});
  const Bytes unit1 = DeviceList({{1, 0}});
  ASSERT_EQ(lib.CreateRaidSetEx(unit0.data(), "Unit0"), KAV_OK);
  ASSERT_EQ(lib.CreateRaidSetEx(unit1.data(), "Unit1"), KAV_OK);
  ASSERT_EQ(lib.GetDeviceInfoEx(1, 0, record), KAV_OK);
  EXPECT_EQ(record[73], 1);

  const uint8_t both[2] = {0, 1};
  const Bytes volume = VolumeSpecification(0, "Spanned", 2.0);
  ASSERT_EQ(lib.CreateVolumeSetOnRaidSets(2, both, volume.data(), 1), KAV_OK);
  ASSERT_EQ(lib.GetVolumeSetInfo(0, record), KAV_OK);
  EXPECT_EQ(record[64], 2);  // over two raid sets
  EXPECT_EQ(lib.DeleteRaidSet(1), kHoldsVolumes);

  const Bytes spare = DeviceList({{1, 1}});
  EXPECT_EQ(lib.RunCommand85Ex(spare.data()), KAV_OK);
  EXPECT_EQ(lib.RunCommand67Ex(1, 4, 255), KAV_OK);
  const Bytes disk = PassThroughSpecification(0, {1, 2, 3, 4, 5, 6});
  ASSERT_EQ(lib.CreatePassThroughDiskEx(1, 1, disk.data()), KAV_OK);
  Bytes change = PassThroughSpecification(0, {7, 255, 255, 255, 255, 255});
  ASSERT_EQ(lib.ModifyPassThroughDiskEx(1, 1, change.data()), KAV_OK);
  EXPECT_EQ(change[4], 0);  // kind 3 leaves the caller's record alone
  EXPECT_EQ(lib.ModifyPassThroughDisk(change.data()), KAV_NOT_AVAILABLE);
  ASSERT_EQ(lib.DeletePassThroughDiskEx(1, 1), KAV_OK);
  EXPECT_EQ(lib.DeletePassThroughDiskEx(1, 1), kInUse);
}

}  // namespace
