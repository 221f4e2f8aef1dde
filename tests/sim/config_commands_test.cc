// The firmware's configuration commands through the driver model: what they
// refuse (and that a refusal changes nothing), and how raid sets, volume sets
// and pass-through disks change the records, the MIB rows and the event log.
#include <gtest/gtest.h>

#include "DriverHost.h"
#include "sim/model/Records.h"
#include "sim/snmp/MibView.h"

namespace kavsim::testing {
namespace {

using Bytes = std::vector<uint8_t>;

// Three controllers. Port 0 (kind 1) has raid set 0 over disks 0 and 1, with 2000 MB and 1000 MB
// free, holding Volume#00. Its disks 2 to 4 are free at 3000 MB each, and disk 5 is a hot spare.
// Port 1 (kind 3) has units 0 and 1 with two free disks each. Port 2 uses short volume set
// records.
constexpr const char* kScenario = R"({"controllers": [
  {"port": 0, "kind": 1, "init_seconds": 0,
   "raid_sets": [{"name": "Raid Set # 00", "members": [0, 1], "capacity_mb": 2000, "free_mb": 1000}],
   "volumes": [{"name": "Volume#00", "raid_set": 0, "capacity_mb": 1000}],
   "disks": [{"number": 0, "state": "member", "raid_set": 0, "capacity_mb": 1000},
             {"number": 1, "state": "member", "raid_set": 0, "capacity_mb": 1000},
             {"number": 2, "capacity_mb": 3000}, {"number": 3, "capacity_mb": 3000},
             {"number": 4, "capacity_mb": 3000}, {"number": 5, "state": "hot-spare"}]},
  {"port": 1, "kind": 3, "highest_unit": 1, "init_seconds": 0,
   "disks": [{"number": 0, "unit": 0, "capacity_mb": 500}, {"number": 1, "unit": 0, "capacity_mb": 500},
             {"number": 0, "unit": 1, "capacity_mb": 700}, {"number": 1, "unit": 1, "capacity_mb": 700}]},
  {"port": 2, "kind": 1, "long_volume_records": false,
   "raid_sets": [{"members": [0]}], "disks": [{"number": 0, "state": "member", "raid_set": 0}]}]})";

// Little-endian, so Le32(6000) is {0x70, 0x17, 0, 0}, matching the raid record fields checked
// below.
Bytes Le32(uint32_t v) {
  return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 24)};
}

Bytes Le64(uint64_t v) {
  Bytes out;
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
  return out;
}

// Truncates or pads to exactly 16 bytes. The mask form of 80 pads with spaces and the other forms
// pad with zeros.
Bytes Name16(const std::string& name, uint8_t pad) {
  Bytes out(name.begin(), name.end());
  out.resize(16, pad);
  return out;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Command 80 in the mask form, and in the kind-3 list form.
Bytes CreateMask(uint32_t mask, const std::string& name) {
  // 4 mask bytes plus 16 name bytes make 20, so the 19-byte case below is refused with 'B' on
  // length alone.
  return Join({Le32(mask), Name16(name, ' ')});
}
Bytes CreateList(std::vector<std::pair<uint8_t, uint8_t>> devices, const std::string& name) {
  // A count byte, three zeros, a 16-byte zero-padded name and one zero byte make 21, then 2 bytes
  // per (unit, device) pair. Two pairs give 25 bytes.
  Bytes p = Join({{static_cast<uint8_t>(devices.size()), 0, 0, 0}, Name16(name, 0), {0}});
  for (auto [unit, device] : devices) p.insert(p.end(), {unit, device});
  return p;
}
// Command 82 in the mask form.
Bytes ExpandMask(uint8_t raid_set, uint32_t mask) {
  // Raid set byte, then the 4 mask bytes at 1 to 4, zero-padded to 57. Byte 5 is the first pad
  // byte, which bad_marker sets to 2.
  Bytes p = Join({{raid_set}, Le32(mask)});
  p.resize(57, 0);
  return p;
}
// Command 96: raid set, name, blocks, parameters 1 to 6, stripe code, parameter 8, options.
Bytes CreateVolume(uint8_t raid_set, const std::string& name, uint64_t blocks,
                   uint8_t stripe_code = 3) {
  // 1 + 16 + 8 + 9 = 34 bytes, so Bytes(33, 0) is one short. Parameters 1 to 6 read back at record
  // bytes 48 to 53 and parameter 8 at byte 55.
  return Join(
      {{raid_set}, Name16(name, 0), Le64(blocks), {5, 1, 1, 0, 0, 9, stripe_code, 0x88, 1}});
}
// Command 97: volume set, name (zero keeps), blocks (0 keeps), parameter 8,
// stripe code, parameters 1 to 6, 4 zero bytes.
Bytes ModifyVolume(uint8_t volume, const std::string& name, uint64_t blocks, uint8_t stripe_code) {
  // 1 + 16 + 8 + 12 = 37 bytes. Byte 25 is parameter 8, byte 26 the stripe code, 27 to 32
  // parameters 1 to 6, and 33 to 36 the zero tail.
  return Join(
      {{volume}, Name16(name, 0), Le64(blocks), {0x77, stripe_code, 6, 0, 1, 0, 0, 9, 0, 0, 0, 0}});
}
// Command 101: count, raid sets (8 bytes), name, blocks, parameters as 96.
Bytes CreateOnRaidSets(Bytes raid_sets, const std::string& name, uint64_t blocks) {
  // The count byte comes from the given list while the set bytes are cut or padded to 8. Nine sets
  // therefore still send count 9 with only eight set bytes.
  Bytes sets = raid_sets;
  sets.resize(8, 0);
  return Join({{static_cast<uint8_t>(raid_sets.size())},
               sets,
               Name16(name, 0),
               Le64(blocks),
               {0, 1, 1, 0, 0, 0, 2, 0, 0}});
}

// 1 MB of 512-byte blocks, so 1500 MB is 3,072,000 blocks.
constexpr uint64_t kBlocksPerMb = 2048;

// Half-open [from, to). On a raid record, bytes 16 to 20 hold the capacity in MB and bytes 20 to
// 24 the free MB, as the checks below read them.
Bytes Slice(const Bytes& b, size_t from, size_t to) {
  return Bytes(b.begin() + from, b.begin() + to);
}
std::string Text(const Bytes& b, size_t n) { return std::string(b.begin(), b.begin() + n); }

class ConfigCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    sim_ = Simulator::LoadText(kScenario, &error);
    ASSERT_TRUE(sim_) << error;
  }
  // A fresh host driving the controller directly, with no sockets. Copies are cheap because the
  // host only holds a pointer.
  DriverHost Host(int port) { return DriverHost(*sim_->At(port)); }
  // Empty when the command failed or its reply did not complete, so indexing into it assumes a
  // success.
  Bytes Record(int port, uint8_t code, Bytes payload) { return Host(port).Body(code, payload); }
  // The newest `n` events of a port as (type, code, byte 2, name), oldest first.
  struct Event {
    int type, code, byte2;
    std::string name;
    bool operator==(const Event&) const = default;
  };
  // Reads event page 0 as 16 records of 32 bytes and takes the last n of them. A name fills bytes
  // 16 to 31 and is cut at its first NUL.
  std::vector<Event> Newest(int port, int n) {
    Bytes page = sim_->At(port)->EventPage(0);
    std::vector<Event> out;
    for (int i = 16 - n; i < 16; ++i) {
      const uint8_t* r = page.data() + 32 * i;
      std::string name(reinterpret_cast<const char*>(r + 16), 16);
      name.erase(name.find('\0') == std::string::npos ? 16 : name.find('\0'));
      out.push_back({r[0], r[1], r[2], name});
    }
    return out;
  }
  // Built inside WithState so the view sees one consistent firmware state.
  std::vector<MibObject> Mib(int port) {
    std::vector<MibObject> view;
    sim_->At(port)->WithState([&](FirmwareState& s) { view = BuildMibView(s); });
    return view;
  }
  std::unique_ptr<Simulator> sim_;
};

// Each case must answer its status letter. Afterwards, Describe of ports 0 and 1 must match the
// snapshots taken before any case, so no refusal may touch their state.
TEST_F(ConfigCommands, RefusalsAnswerTheirLetterAndChangeNothing) {
  // Without this change the payload is a valid expansion of raid set 0 by disk 2. Only the nonzero
  // byte after the mask makes it a 'B'.
  Bytes bad_marker = ExpandMask(0, 1 << 2);
  bad_marker[5] = 2;
  // On port 1, which has no raid sets, this 1023-byte payload names one device through bytes 5 and
  // 6.
  Bytes list_expand(1023, 0);
  list_expand[1] = 1;
  list_expand[5] = 0;
  list_expand[6] = 0;  // device 0 of unit 0, free, but raid set 0 does not exist
  struct Case {
    int port;
    uint8_t code;
    Bytes payload;
    char letter;
  } cases[] = {
      {0, 80, Bytes(19, 0), 'B'},
      {0, 80, CreateMask(0, "R"), 'B'},
      {0, 80, CreateMask(1 << 0, "R"), 'G'},               // a member of raid set 0
      {0, 80, CreateMask(1 << 5, "R"), 'G'},               // a hot spare
      {0, 80, CreateMask((1 << 2) | (1 << 9), "R"), 'F'},  // no device 9
      {1, 80, CreateMask(1, "R"), 'B'},                    // kind 3 takes the list form
      {1, 80, CreateList({{0, 0}, {0, 0}}, "R"), 'B'},     // a device twice
      {1, 80, CreateList({{2, 0}}, "R"), 'T'},             // past the highest unit
      {1, 80, CreateList({{0, 7}}, "R"), 'F'},
      {1, 80,
       [] {
         // The count byte claims two pairs while only one follows, which gives 'B'.
         Bytes p = CreateList({{0, 0}}, "R");
         p[0] = 2;
         return p;
       }(),
       'B'},
      {0, 81, {16}, 'T'},
      {0, 81, {5}, 'F'},
      {0, 81, {0}, 'J'},  // still holds Volume#00
      {0, 81, {0, 0}, 'B'},
      {0, 82, Bytes(56, 0), 'B'},
      {0, 82, ExpandMask(4, 1 << 2), 'F'},
      {0, 82, ExpandMask(0, 1 << 1), 'G'},
      {0, 82, bad_marker, 'B'},
      {1, 82, list_expand, 'F'},
      {0, 96, Bytes(33, 0), 'B'},
      {0, 96, CreateVolume(3, "V", 2048), 'F'},
      {0, 96, CreateVolume(0, "V", 0), 'B'},
      {0, 96, CreateVolume(0, "V", 2048, 6), 'B'},  // stripe code past 5
      {0, 96, CreateVolume(0, "V", 1001 * kBlocksPerMb), 'I'},
      {0, 97, ModifyVolume(7, "", 0, 3), 'F'},
      {0, 97,
       [] {
         // Byte 36 is the last of the four trailing zeros, and any nonzero value there is refused.
         Bytes p = ModifyVolume(0, "", 0, 3);
         p[36] = 1;
         return p;
       }(),
       'B'},
      {0, 97, ModifyVolume(16, "", 0, 3), 'T'},
      {0, 97, ModifyVolume(0, "", 2001 * kBlocksPerMb, 3), 'I'},
      {0, 98, {9}, 'F'},
      {0, 99, {9}, 'F'},
      {0, 100, {1}, 'B'},
      {0, 101, CreateOnRaidSets({}, "V", 2048), 'B'},
      {0, 101, CreateOnRaidSets({0, 0}, "V", 2048), 'B'},
      {0, 101, CreateOnRaidSets({0, 1, 2, 3, 4, 5, 6, 7, 8}, "V", 2048), 'B'},
      {2, 101, CreateOnRaidSets({0}, "V", 2048), 'H'},  // short volume set records
      {0, 64, {0, 1, 2, 3, 4, 5, 6}, 'G'},
      {0, 64, {20, 1, 2, 3, 4, 5, 6}, 'F'},
      {0, 64, {2, 1, 2, 3, 4, 5, 6, 7}, 'B'},  // the Ex form's eighth byte must be 0
      {1, 64, {2, 0, 1, 2, 3, 4, 5, 6}, 'T'},
      {0, 65, {2, 1, 2, 3, 4, 5, 6}, 'G'},  // no pass-through disk
      {0, 66, {2}, 'G'},
      {1, 66, {0}, 'B'},
      {0, 67, {0, 1, 2}, 'B'},
      {0, 67, {0, 2, 0, 0}, 'B'},  // the mode form is kind 3's
      {1, 67, {0, 3, 0, 0}, 'B'},
      {1, 84, {0xFF, 0xFF, 0xFF, 0xFE, 0, 0}, 'B'},
      {1, 85, {0xFF, 0xFF, 0xFF, 0xFF, 1, 9}, 'F'},
      {0, 84, {1, 0, 0}, 'B'},
  };
  // Snapshots taken before the cases, so any partial change by a refused command shows up as a
  // difference.
  const std::string before0 = sim_->At(0)->Describe();
  const std::string before1 = sim_->At(1)->Describe();
  for (const Case& c : cases) {
    EXPECT_EQ(Host(c.port).Status(c.code, c.payload), c.letter)
        << "port " << c.port << " command " << int{c.code};
  }
  EXPECT_EQ(sim_->At(0)->Describe(), before0);
  EXPECT_EQ(sim_->At(1)->Describe(), before1);
}

// Port 0 from creation to deletion. Disks 2 and 3 form raid set 1, which then holds, migrates and
// loses a volume set and grows by disk 4. Raid set 0 then goes away and is created again.
TEST_F(ConfigCommands, RaidSetAndVolumeSetLifeCycle) {
  DriverHost host = Host(0);
  // Mask bits 2 and 3 select disks 2 and 3. Raid set 0 exists, so the new set takes number 1.
  ASSERT_EQ(host.Status(80, CreateMask((1 << 2) | (1 << 3), "Fast")), 'A');
  Bytes raid = Record(0, 32, {1});
  ASSERT_EQ(raid.size(), kRaidRecordSize);
  EXPECT_EQ(std::string(raid.begin(), raid.begin() + 4), "Fast");
  EXPECT_EQ(raid[layout::kRaidPresent], 1);
  EXPECT_EQ(raid[layout::kRaidMemberCount], 2);
  // Two 3000 MB disks give 6000 MB of capacity, all of it free because no volume set exists yet.
  EXPECT_EQ(Bytes(raid.begin() + 16, raid.begin() + 24), Join({Le32(6000), Le32(6000)}));
  // 255 marks a raid set that holds no volume set yet.
  EXPECT_EQ(raid[layout::kRaidFirstVolume], 255);
  // The device record takes the device number first, then the unit.
  Bytes device = Record(0, 34, {3, 0});
  EXPECT_EQ(device[layout::kDevState], static_cast<uint8_t>(DiskState::kRaidMember));
  EXPECT_EQ(device[layout::kDevHoldingRaidSet], 1);
  EXPECT_EQ(Newest(0, 1), (std::vector<Event>{{1, 0, 0, "Fast"}}));

  // A volume set of 1500 MB with stripe code 4 (128 KB).
  ASSERT_EQ(host.Status(96, CreateVolume(1, "Data", 1500 * kBlocksPerMb, 4)), 'A');
  // Volume#00 holds volume set 0, so the new set is number 1.
  Bytes volume = Record(0, 33, {1});
  ASSERT_EQ(volume.size(), 128u);
  EXPECT_EQ(std::string(volume.begin(), volume.begin() + 4), "Data");
  EXPECT_EQ(Bytes(volume.begin() + 16, volume.begin() + 20), Le32(1500));
  EXPECT_EQ(volume[layout::kVolRaidSet], 1);
  // Stripe code 4 reads back as 128 KB, and code 1 after the migration reads back as 16.
  EXPECT_EQ(Bytes(volume.begin() + 28, volume.begin() + 32), Le32(128));
  EXPECT_EQ(Bytes(volume.begin() + 40, volume.begin() + 48), Le64(1500 * kBlocksPerMb));
  EXPECT_EQ(Bytes(volume.begin() + 48, volume.begin() + 54), (Bytes{5, 1, 1, 0, 0, 9}));
  EXPECT_EQ(volume[55], 0x88);
  EXPECT_EQ(Record(0, 32, {1})[layout::kRaidFirstVolume], 1);
  // 6000 - 1500 = 4500 MB left free on raid set 1.
  EXPECT_EQ(Slice(Record(0, 32, {1}), 20, 24), Le32(4500));
  // init_seconds 0: the initialisation completed by the next command.
  EXPECT_EQ(Newest(0, 3),
            (std::vector<Event>{{2, 8, 0, "Data"}, {2, 0, 0, "Data"}, {2, 4, 0, "Data"}}));
  // Read back before Newest ran, yet already normal, because init_seconds is 0.
  EXPECT_EQ(volume[layout::kVolState], static_cast<uint8_t>(VolumeState::kNormal));

  // Bigger and another stripe size: a migration.
  ASSERT_EQ(host.Status(97, ModifyVolume(1, "Data2", 2000 * kBlocksPerMb, 1)), 'A');
  // 2000 MB fits because raid set 1 has 6000 MB. The name, size, stripe code and parameters all
  // change in one call.
  volume = Record(0, 33, {1});
  EXPECT_EQ(std::string(volume.begin(), volume.begin() + 5), "Data2");
  EXPECT_EQ(Bytes(volume.begin() + 28, volume.begin() + 32), Le32(16));
  EXPECT_EQ(Bytes(volume.begin() + 48, volume.begin() + 54), (Bytes{6, 0, 1, 0, 0, 9}));
  // The level byte follows the first of parameters 1 to 6 sent by command 97, here 6.
  EXPECT_EQ(volume[layout::kVolLevel], 6);
  EXPECT_EQ(volume[55], 0x77);
  EXPECT_EQ(Newest(0, 3),
            (std::vector<Event>{{2, 10, 0, "Data2"}, {2, 2, 0, "Data2"}, {2, 6, 0, "Data2"}}));
  // A zero name and capacity keep them.
  ASSERT_EQ(host.Status(97, ModifyVolume(1, "", 0, 1)), 'A');
  volume = Record(0, 33, {1});
  EXPECT_EQ(std::string(volume.begin(), volume.begin() + 5), "Data2");
  EXPECT_EQ(Bytes(volume.begin() + 16, volume.begin() + 20), Le32(2000));

  // Disk 4 joins raid set 1. The count becomes 3, the capacity 3 × 3000 = 9000, and the free space
  // 9000 - 2000 = 7000.
  ASSERT_EQ(host.Status(82, ExpandMask(1, 1 << 4)), 'A');
  raid = Record(0, 32, {1});
  EXPECT_EQ(raid[layout::kRaidMemberCount], 3);
  EXPECT_EQ(Bytes(raid.begin() + 16, raid.begin() + 24), Join({Le32(9000), Le32(7000)}));
  EXPECT_EQ(Newest(0, 1), (std::vector<Event>{{1, 2, 0, "Fast"}}));

  // The raid set still holds Data2, so deleting it is refused with 'J'.
  EXPECT_EQ(host.Status(81, {1}), 'J');
  ASSERT_EQ(host.Status(98, {1}), 'A');
  EXPECT_EQ(Record(0, 33, {1})[16], 0);  // an empty record now
  // Deleting the volume set returns its 2000 MB, so the free space is back to the full 9000.
  EXPECT_EQ(Slice(Record(0, 32, {1}), 20, 24), Le32(9000));
  EXPECT_EQ(Newest(0, 1), (std::vector<Event>{{2, 9, 0, "Data2"}}));

  // Raid set 0 goes; raid set 1 keeps its number, and a new one takes 0.
  ASSERT_EQ(host.Status(98, {0}), 'A');
  ASSERT_EQ(host.Status(81, {0}), 'A');
  EXPECT_EQ(Newest(0, 1), (std::vector<Event>{{1, 1, 0, "Raid Set # 00"}}));
  EXPECT_EQ(Record(0, 32, {0})[layout::kRaidPresent], 0);
  EXPECT_EQ(Record(0, 32, {1})[layout::kRaidPresent], 1);
  // A raid set's members go back to free when it is deleted.
  EXPECT_EQ(Record(0, 34, {0, 0})[layout::kDevState], static_cast<uint8_t>(DiskState::kFree));
  std::vector<MibObject> mib = Mib(0);
  // After raid set 0 is deleted, the MIB row at this path still carries raid set 1's name.
  const OidPath raid_set_1_name = {1, 3, 6, 1, 4, 1, 47319, 1, 1, 3, 1, 1, 2, 2};
  ASSERT_NE(FindExact(mib, raid_set_1_name), nullptr);
  EXPECT_EQ(FindExact(mib, raid_set_1_name)->text, "Fast");
  // Mask 1 takes the freed disk 0. An empty name yields the default name carrying the reused
  // number 0.
  ASSERT_EQ(host.Status(80, CreateMask(1, "")), 'A');
  EXPECT_EQ(Text(Record(0, 32, {0}), 13), "Raid Set # 00");

  // Every member goes back to free, including disk 4 from the expansion.
  ASSERT_EQ(host.Status(81, {1}), 'A');
  for (uint8_t d : {2, 3, 4}) {
    EXPECT_EQ(Record(0, 34, {d, 0})[layout::kDevState], static_cast<uint8_t>(DiskState::kFree))
        << int{d};
  }
}

// On port 1, unit 0's disks give a raid set of 2 × 500 MB and unit 1's disks one of 2 × 700 MB.
TEST_F(ConfigCommands, AVolumeSetOverSeveralRaidSetsTakesAShareOfEach) {
  DriverHost host = Host(1);
  ASSERT_EQ(host.Status(80, CreateList({{0, 0}, {0, 1}}, "Unit0")), 'A');
  ASSERT_EQ(host.Status(80, CreateList({{1, 0}, {1, 1}}, "Unit1")), 'A');
  // 2002 MB is refused with 'I'. The 1000 MB request below is split 500 and 500, leaving 500 on
  // set 0 and 900 on set 1.
  EXPECT_EQ(host.Status(101, CreateOnRaidSets({0, 1}, "Both", 2002 * kBlocksPerMb)), 'I');
  ASSERT_EQ(host.Status(101, CreateOnRaidSets({0, 1}, "Both", 1000 * kBlocksPerMb)), 'A');
  Bytes volume = Record(1, 33, {0});
  EXPECT_EQ(volume[layout::kVolRaidSetCount], 2);
  EXPECT_EQ(volume[layout::kVolRaidSets + 1], 1);
  // 1000 - 500 = 500 free on set 0, and 1400 - 500 = 900 on set 1, so each set gave an equal half.
  EXPECT_EQ(Slice(Record(1, 32, {0}), 20, 24), Le32(500));
  EXPECT_EQ(Slice(Record(1, 32, {1}), 20, 24), Le32(900));
  // Raid set 1 holds a share of the volume set, so it cannot be deleted either.
  EXPECT_EQ(host.Status(81, {1}), 'J');
  ASSERT_EQ(host.Status(98, {0}), 'A');
  // Deleting the volume set gives each raid set its share back, so set 1 has 1400 free again.
  EXPECT_EQ(Slice(Record(1, 32, {1}), 20, 24), Le32(1400));
}

// On kind 3, commands 64, 65 and 66 take the unit before the device. 64 and 65 then carry
// parameters 1 to 6, and the disk is found again through record 34 as device 0 of unit 1.
TEST_F(ConfigCommands, PassThroughDiskLifeCycleOnKind3) {
  DriverHost host = Host(1);
  ASSERT_EQ(host.Status(64, {1, 0, 1, 2, 3, 4, 5, 6}), 'A');
  Bytes device = Record(1, 34, {0, 1});
  EXPECT_EQ(device[layout::kDevPresent], 3);  // present, pass-through
  // A pass-through disk gets a raid set and a volume set of its own, found here through the device
  // and raid records.
  const uint8_t raid_set = device[layout::kDevHoldingRaidSet];
  const uint8_t volume_set = Record(1, 32, {raid_set})[layout::kRaidFirstVolume];
  Bytes volume = Record(1, 33, {volume_set});
  EXPECT_EQ(Bytes(volume.begin() + 48, volume.begin() + 54), (Bytes{1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(Newest(1, 1), (std::vector<Event>{{3, 10, 0, "Unit 1 Dev 0"}}));
  // The disk is taken, and its raid set and volume set are not for 80 to 98.
  EXPECT_EQ(host.Status(80, CreateList({{1, 0}}, "R")), 'G');
  EXPECT_EQ(host.Status(81, {raid_set}), 'J');
  EXPECT_EQ(host.Status(98, {volume_set}), 'G');
  EXPECT_EQ(host.Status(97, ModifyVolume(volume_set, "", 0, 3)), 'G');

  // Modify rewrites parameters 1 to 6 of the disk's volume set in place.
  ASSERT_EQ(host.Status(65, {1, 0, 9, 2, 3, 4, 5, 8}), 'A');
  volume = Record(1, 33, {volume_set});
  EXPECT_EQ(Bytes(volume.begin() + 48, volume.begin() + 54), (Bytes{9, 2, 3, 4, 5, 8}));
  EXPECT_EQ(Newest(1, 1), (std::vector<Event>{{3, 11, 0, "Unit 1 Dev 0"}}));

  // Releasing the disk makes it present without pass-through and removes its raid set. A second
  // release then finds no pass-through disk and answers 'G'.
  ASSERT_EQ(host.Status(66, {1, 0}), 'A');
  EXPECT_EQ(Record(1, 34, {0, 1})[layout::kDevPresent], 1);
  EXPECT_EQ(Record(1, 32, {raid_set})[layout::kRaidPresent], 0);
  EXPECT_EQ(Newest(1, 1), (std::vector<Event>{{3, 12, 0, "Unit 1 Dev 0"}}));
  EXPECT_EQ(host.Status(66, {1, 0}), 'G');
}

// Kind 1 takes the device number first, without the 7-byte form's extra byte or with the Ex form's
// eighth byte at 0. The event's byte 2 is the device number, and device 2 is named SLOT 03.
TEST_F(ConfigCommands, PassThroughOnOtherKindsTakesBothCreateForms) {
  DriverHost host = Host(0);
  ASSERT_EQ(host.Status(64, {2, 1, 2, 3, 4, 5, 6}), 'A');
  ASSERT_EQ(host.Status(64, {3, 1, 2, 3, 4, 5, 6, 0}), 'A');
  EXPECT_EQ(Newest(0, 2), (std::vector<Event>{{3, 10, 2, "SLOT 03"}, {3, 10, 3, "SLOT 04"}}));
  EXPECT_EQ(host.Status(66, {2}), 'A');
}

// These commands answer 'A' and appear in Describe in call order with their payload bytes. Command
// 54 is logged too but gets no reply frame at all.
TEST_F(ConfigCommands, FirmwareCommandsAreRememberedAnd54IsNeverAnswered) {
  DriverHost kind3 = Host(1);
  EXPECT_EQ(kind3.Status(84, {0xFF, 0xFF, 0xFF, 0xFF, 1, 1, 0, 0}), 'A');
  EXPECT_EQ(kind3.Status(67, {0, 1, 4, 255}), 'A');
  DriverHost host = Host(0);
  EXPECT_EQ(host.Status(83, {0}), 'A');
  EXPECT_EQ(host.Status(85, {1, 0, 0, 0}), 'A');
  EXPECT_EQ(host.Status(99, {0}), 'A');
  EXPECT_EQ(host.Status(100, {}), 'A');
  EXPECT_EQ(host.Status(67, {0, 1, 2, 3, 4}), 'A');
  Reply silent = host.Command(54);
  EXPECT_FALSE(silent.ok);
  EXPECT_TRUE(silent.frame.empty());
  // Nothing is left queued, so a later read cannot pick up a reply to 54.
  EXPECT_EQ(sim_->At(0)->PendingReplyBytes(), 0u);
  const std::string shown = sim_->At(0)->Describe();
  EXPECT_NE(shown.find("firmware commands: 83[0] 85[1 0 0 0] 99[0] 100[] 67[0 1 2 3 4] 54[]"),
            std::string::npos)
      << shown;
  EXPECT_NE(sim_->At(1)->Describe().find("84[255 255 255 255 1 1 0 0] 67[0 1 4 255]"),
            std::string::npos);
}

TEST_F(ConfigCommands, InitialisationRunsOnTheControllersClock) {
  // One hour, so the initialisation is still running when the record is read.
  sim_->At(0)->WithState([](FirmwareState& s) { s.init_seconds = 3600; });
  DriverHost host = Host(0);
  ASSERT_EQ(host.Status(96, CreateVolume(0, "Slow", 100 * kBlocksPerMb)), 'A');
  // Volume set 1 in the record, while Describe below numbers the same set 2.
  Bytes volume = Record(0, 33, {1});
  EXPECT_EQ(volume[layout::kVolState], static_cast<uint8_t>(VolumeState::kInitializing));
  EXPECT_EQ(Newest(0, 1), (std::vector<Event>{{2, 0, 0, "Slow"}}));
  EXPECT_NE(sim_->At(0)->Describe().find("volume set 2 \"Slow\": initializing 0%"),
            std::string::npos);
  // Its end moved into the past: the next command completes it.
  sim_->At(0)->WithState([](FirmwareState& s) { s.volumes.back().work_ends_ms = 1; });
  // Reading the record is a command, so it completes the initialisation that ended in the past and
  // logs code 4.
  volume = Record(0, 33, {1});
  EXPECT_EQ(volume[layout::kVolState], static_cast<uint8_t>(VolumeState::kNormal));
  EXPECT_EQ(Newest(0, 1), (std::vector<Event>{{2, 4, 0, "Slow"}}));
}

}  // namespace
}  // namespace kavsim::testing
