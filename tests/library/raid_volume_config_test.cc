// Raid set and volume set configuration: every payload layout byte by byte, on
// kind 3 and on other kinds, the argument checks with nothing sent, and the
// volume set edit that starts from the current record.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <string>

#include "tests/library/ConfigFixture.h"

using namespace kavtest;

namespace {

// A device list: count (the number of entries unless given), then (unit,
// device) pairs.
Bytes List(std::initializer_list<std::pair<uint8_t, uint8_t>> entries,
           std::optional<int32_t> count = std::nullopt) {
  Bytes out = Le32(static_cast<uint32_t>(count.value_or(static_cast<int32_t>(entries.size()))));
  for (const auto& [unit, device] : entries) {
    out.push_back(unit);
    out.push_back(device);
  }
  return out;
}

// A volume change list: count, then (slot, a, b, unused) entries.
Bytes Changes(std::initializer_list<std::array<uint8_t, 3>> entries) {
  Bytes out = {static_cast<uint8_t>(entries.size())};
  for (const auto& e : entries) out.insert(out.end(), {e[0], e[1], e[2], 0xEE});
  return out;
}

Bytes Double(double v) {
  Bytes out(8);
  std::memcpy(out.data(), &v, 8);
  return out;
}

// A 44-byte volume set specification; the bytes that are never sent hold 0xEE.
Bytes Specification(double capacity, uint8_t raid_set = 1, uint8_t options = 1) {
  Bytes s(44, 0xEE);
  std::copy_n(Le32(44).begin(), 4, s.begin());
  s[4] = raid_set;
  Bytes name = Text("Vol A");
  name.resize(16, 0);
  std::copy(name.begin(), name.end(), s.begin() + 5);
  Bytes c = Double(capacity);
  std::copy(c.begin(), c.end(), s.begin() + 21);
  for (int i = 0; i < 6; ++i) s[29 + i] = static_cast<uint8_t>(11 + i);
  s[38] = 17;
  s[42] = 18;
  s[43] = options;
  return s;
}

Bytes Blanks(size_t n) { return Bytes(n, ' '); }

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

using RaidVolumeConfig = ConfigLibrary;

TEST_F(RaidVolumeConfig, PayloadsFollowTheirLayoutsOnEveryKind) {
  const Bytes two_entries = List({{1, 3}, {1, 5}});
  const Bytes high_device = List({{0, 37}});
  const Bytes changes = Changes({{0, 5, 6}, {16, 7, 8}});
  const Bytes far_change = Changes({{200, 9, 10}});
  const Bytes half_capacity = Specification(0.5);
  // Finite negative capacities are 0 blocks; only bit 0 of the option byte counts.
  const Bytes tiny_negative = Specification(-1e-12, 1, 0xFE);
  const Bytes negative = Specification(-5.0, 1, 0xFF);
  const Bytes one_capacity = Specification(1.0, 2, 0);
  const uint8_t raid_sets[3] = {1, 4, 6};
  const Bytes three_entries = List({{0, 1}, {1, 2}, {2, 3}});
  Bytes layout_c = At(1023, {{0, {4}}, {1, {2}}, {5, {1, 3, 1, 5}}, {69 + 3 * 200, {1, 9, 10}}});
  Bytes max_list_layout_a(2 * 255 + 21, 0);
  max_list_layout_a[0] = 255;
  Bytes max_list = Le32(255);
  for (int i = 0; i < 255; ++i) {
    max_list.insert(max_list.end(), {1, static_cast<uint8_t>(i)});
    max_list_layout_a[21 + 2 * i] = 1;
    max_list_layout_a[22 + 2 * i] = static_cast<uint8_t>(i);
  }

  struct Case {
    const char* what;
    uint8_t kind;
    std::function<int(CKavlib&)> call;
    std::vector<SentCommand> sent;
  } cases[] = {
      {"create, mask form",
       1,
       [](CKavlib& l) { return l.CreateRaidSet(0x0F, "R1"); },
       {{80, Concat({{0x0F, 0, 0, 0}, Text("R1"), Blanks(14)})}}},
      {"create, no name",
       1,
       [](CKavlib& l) { return l.CreateRaidSet(0x80000001u, nullptr); },
       {{80, Concat({{1, 0, 0, 0x80, 0}, Blanks(15)})}}},
      {"create, 17 characters",
       0,
       [](CKavlib& l) { return l.CreateRaidSet(1, "ABCDEFGHIJKLMNOPQ"); },
       {{80, Concat({{1, 0, 0, 0, 0}, Blanks(15)})}}},
      {"create, 16 characters",
       0,
       [](CKavlib& l) { return l.CreateRaidSet(1, "ABCDEFGHIJKLMNOP"); },
       {{80, Concat({{1, 0, 0, 0}, Text("ABCDEFGHIJKLMNOP")})}}},
      {"create Ex on kind 2 becomes the mask form",
       2,
       [&](CKavlib& l) { return l.CreateRaidSetEx(two_entries.data(), "R1"); },
       {{80, Concat({{0x28, 0, 0, 0}, Text("R1"), Blanks(14)})}}},
      {"create Ex on kind 1: device 37 is bit 5",
       1,
       [&](CKavlib& l) { return l.CreateRaidSetEx(high_device.data(), ""); },
       {{80, Concat({{0x20, 0, 0, 0}, Blanks(16)})}}},
      {"create Ex on kind 3, layout A",
       3,
       [&](CKavlib& l) { return l.CreateRaidSetEx(two_entries.data(), "R1"); },
       {{80, At(25, {{0, {2}}, {4, Text("R1")}, {21, {1, 3, 1, 5}}})}}},
      {"create Ex on kind 3, 17 characters leave the name zero",
       3,
       [&](CKavlib& l) { return l.CreateRaidSetEx(two_entries.data(), "ABCDEFGHIJKLMNOPQ"); },
       {{80, At(25, {{0, {2}}, {21, {1, 3, 1, 5}}})}}},
      {"create Ex on kind 3, 255 entries",
       3,
       [&](CKavlib& l) { return l.CreateRaidSetEx(max_list.data(), nullptr); },
       {{80, max_list_layout_a}}},
      {"delete", 1, [](CKavlib& l) { return l.DeleteRaidSet(0x102); }, {{81, {2}}}},
      {"expand, layout D with slots 0 and 16",
       1,
       [&](CKavlib& l) { return l.ExpandRaidSet(3, 0x30, changes.data()); },
       {{82, At(57, {{0, {3, 0x30}}, {5, {1, 5, 6}}, {53, {1, 7, 8}}})}}},
      {"expand, no change list",
       0,
       [](CKavlib& l) { return l.ExpandRaidSet(3, 0x30, nullptr); },
       {{82, At(57, {{0, {3, 0x30}}})}}},
      {"expand Ex on kind 1 becomes the mask form",
       1,
       [&](CKavlib& l) { return l.ExpandRaidSetEx(3, two_entries.data(), changes.data()); },
       {{82, At(57, {{0, {3, 0x28}}, {5, {1, 5, 6}}, {53, {1, 7, 8}}})}}},
      {"expand Ex on kind 3, layout C, slot 200",
       3,
       [&](CKavlib& l) { return l.ExpandRaidSetEx(4, two_entries.data(), far_change.data()); },
       {{82, layout_c}}},
      {"command 83", 1, [](CKavlib& l) { return l.RunCommand83(7); }, {{83, {7}}}},
      {"command 84",
       1,
       [](CKavlib& l) { return l.RunCommand84(0x11223344); },
       {{84, {0x44, 0x33, 0x22, 0x11}}}},
      {"command 85", 1, [](CKavlib& l) { return l.RunCommand85(0x10); }, {{85, {0x10, 0, 0, 0}}}},
      {"command 84 Ex on kind 3, one exchange per entry",
       3,
       [&](CKavlib& l) { return l.RunCommand84Ex(three_entries.data()); },
       {{84, {0xFF, 0xFF, 0xFF, 0xFF, 0, 1, 0, 0, 0, 0}},
        {84, {0xFF, 0xFF, 0xFF, 0xFF, 1, 2, 0, 0, 0, 0}},
        {84, {0xFF, 0xFF, 0xFF, 0xFF, 2, 3, 0, 0, 0, 0}}}},
      {"command 85 Ex on kind 3",
       3,
       [&](CKavlib& l) { return l.RunCommand85Ex(two_entries.data()); },
       {{85, {0xFF, 0xFF, 0xFF, 0xFF, 1, 3, 0, 0}}, {85, {0xFF, 0xFF, 0xFF, 0xFF, 1, 5, 0, 0}}}},
      {"command 85 Ex on kind 2 becomes the mask form",
       2,
       [&](CKavlib& l) { return l.RunCommand85Ex(three_entries.data()); },
       {{85, {0x0E, 0, 0, 0}}}},
      {"create volume, layout F, 0.5 is 976562 blocks",
       1,
       [&](CKavlib& l) { return l.CreateVolumeSet(half_capacity.data(), 1); },
       {{96, At(34, {{0, {1}},
                     {1, Text("Vol A")},
                     {17, Le64(976562)},
                     {25, {11, 12, 13, 14, 15, 16, 17, 18, 3}}})}}},
      {"create volume, 1.0 is 1953125 blocks, flags clear",
       3,
       [&](CKavlib& l) { return l.CreateVolumeSet(one_capacity.data(), 2); },
       {{96, At(34, {{0, {2}},
                     {1, Text("Vol A")},
                     {17, Le64(1953125)},
                     {25, {11, 12, 13, 14, 15, 16, 17, 18, 0}}})}}},
      {"create volume, -1e-12 is 0 blocks, option 0xFE sends no option bit",
       1,
       [&](CKavlib& l) { return l.CreateVolumeSet(tiny_negative.data(), 1); },
       {{96, At(34, {{0, {1}}, {1, Text("Vol A")}, {25, {11, 12, 13, 14, 15, 16, 17, 18, 2}}})}}},
      {"create volume on raid sets, -5.0 is 0 blocks, flag 0xFE sends no flag bit",
       1,
       [&](CKavlib& l) { return l.CreateVolumeSetOnRaidSets(1, raid_sets, negative.data(), 0xFE); },
       {{101,
         At(42, {{0, {1, 1}}, {9, Text("Vol A")}, {33, {11, 12, 13, 14, 15, 16, 17, 18, 1}}})}}},
      {"create volume on raid sets, layout G",
       1,
       [&](CKavlib&
               l) { return l.CreateVolumeSetOnRaidSets(3, raid_sets, half_capacity.data(), 0); },
       {{101, At(42, {{0, {3, 1, 4, 6}},
                      {9, Text("Vol A")},
                      {25, Le64(976562)},
                      {33, {11, 12, 13, 14, 15, 16, 17, 18, 1}}})}}},
      {"create volume on no raid set",
       3,
       [&](CKavlib& l) { return l.CreateVolumeSetOnRaidSets(0, nullptr, one_capacity.data(), 1); },
       {{101, At(42, {{9, Text("Vol A")},
                      {25, Le64(1953125)},
                      {33, {11, 12, 13, 14, 15, 16, 17, 18, 2}}})}}},
      {"delete volume", 1, [](CKavlib& l) { return l.DeleteVolumeSet(0x203); }, {{98, {3}}}},
      {"command 99", 1, [](CKavlib& l) { return l.RunCommand99(4); }, {{99, {4}}}},
      {"command 100", 1, [](CKavlib& l) { return l.RunCommand100(); }, {{100, {}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Attach(c.kind);
    EXPECT_EQ(c.call(*library_), KAV_OK);
    EXPECT_EQ(Sent(), c.sent);
    for (const SentExchange& s : transport_->Sent()) {
      EXPECT_EQ(s.timeout, 60000u);
      EXPECT_EQ(s.reply_capacity, 0x30000);
    }
  }
}

TEST_F(RaidVolumeConfig, RefusedArgumentsSendNothing) {
  auto with_capacity = [](double capacity) { return Specification(capacity); };
  const Bytes empty_list = List({}, 0);
  const Bytes negative_list = List({{0, 1}}, -1);
  Bytes long_list = Le32(256);
  long_list.resize(4 + 2 * 256, 1);
  Bytes list_33 = Le32(33);
  list_33.resize(4 + 2 * 33, 1);
  const Bytes one = List({{0, 1}});
  const Bytes slot_17 = Changes({{17, 1, 1}});
  const Bytes volume = Specification(1.0);
  Bytes wrong_tag = volume;
  wrong_tag[0] = 43;
  const Bytes nan = with_capacity(std::nan(""));
  const Bytes infinite = with_capacity(std::numeric_limits<double>::infinity());
  const Bytes minus_infinity = with_capacity(-std::numeric_limits<double>::infinity());
  const Bytes huge = with_capacity(1e300);
  Bytes edit(37, 255);
  std::copy_n(Le32(37).begin(), 4, edit.begin());
  Bytes edit_infinite = edit;
  Bytes inf = Double(std::numeric_limits<double>::infinity());
  std::copy(inf.begin(), inf.end(), edit_infinite.begin() + 21);
  const uint8_t sets[9] = {0, 1, 2, 3, 4, 5, 6, 7, 8};

  struct Case {
    const char* what;
    uint8_t kind;
    uint8_t long_volumes;
    std::function<int(CKavlib&)> call;
  } cases[] = {
      {"create Ex, no list", 3, 1, [](CKavlib& l) { return l.CreateRaidSetEx(nullptr, "R"); }},
      {"create Ex, count 0", 3, 1,
       [&](CKavlib& l) { return l.CreateRaidSetEx(empty_list.data(), "R"); }},
      {"create Ex, negative count", 3, 1,
       [&](CKavlib& l) { return l.CreateRaidSetEx(negative_list.data(), "R"); }},
      {"create Ex, 256 entries", 3, 1,
       [&](CKavlib& l) { return l.CreateRaidSetEx(long_list.data(), "R"); }},
      {"create Ex, 256 entries on kind 1", 1, 1,
       [&](CKavlib& l) { return l.CreateRaidSetEx(long_list.data(), "R"); }},
      {"expand Ex, no list", 1, 1,
       [](CKavlib& l) { return l.ExpandRaidSetEx(0, nullptr, nullptr); }},
      {"expand Ex, 33 entries on kind 3", 3, 1,
       [&](CKavlib& l) { return l.ExpandRaidSetEx(0, list_33.data(), nullptr); }},
      {"expand, change slot 17", 1, 1,
       [&](CKavlib& l) { return l.ExpandRaidSet(0, 1, slot_17.data()); }},
      {"expand Ex on kind 1, change slot 17", 1, 1,
       [&](CKavlib& l) { return l.ExpandRaidSetEx(0, one.data(), slot_17.data()); }},
      {"84 Ex, count 0", 3, 1, [&](CKavlib& l) { return l.RunCommand84Ex(empty_list.data()); }},
      {"85 Ex, no list", 1, 1, [](CKavlib& l) { return l.RunCommand85Ex(nullptr); }},
      {"create volume, no specification", 1, 1,
       [](CKavlib& l) { return l.CreateVolumeSet(nullptr, 0); }},
      {"create volume, size tag 43", 1, 1,
       [&](CKavlib& l) { return l.CreateVolumeSet(wrong_tag.data(), 0); }},
      {"create volume, capacity not a number", 1, 1,
       [&](CKavlib& l) { return l.CreateVolumeSet(nan.data(), 0); }},
      {"create volume, infinite capacity", 1, 1,
       [&](CKavlib& l) { return l.CreateVolumeSet(infinite.data(), 0); }},
      {"create volume, capacity minus infinity", 1, 1,
       [&](CKavlib& l) { return l.CreateVolumeSet(minus_infinity.data(), 0); }},
      {"on raid sets, capacity not a number", 1, 1,
       [&](CKavlib& l) { return l.CreateVolumeSetOnRaidSets(1, sets, nan.data(), 0); }},
      {"create volume, capacity past 64 bits of blocks", 1, 1,
       [&](CKavlib& l) { return l.CreateVolumeSet(huge.data(), 0); }},
      {"modify volume, no edit", 1, 1, [](CKavlib& l) { return l.ModifyVolumeSet(nullptr); }},
      {"modify volume, size tag 44", 1, 1,
       [&](CKavlib& l) { return l.ModifyVolumeSet(volume.data()); }},
      {"modify volume, infinite capacity", 1, 1,
       [&](CKavlib& l) { return l.ModifyVolumeSet(edit_infinite.data()); }},
      {"on raid sets, 9 of them", 1, 1,
       [&](CKavlib& l) { return l.CreateVolumeSetOnRaidSets(9, sets, volume.data(), 0); }},
      {"on raid sets, negative count", 1, 1,
       [&](CKavlib& l) { return l.CreateVolumeSetOnRaidSets(-1, sets, volume.data(), 0); }},
      {"on raid sets, no numbers", 1, 1,
       [&](CKavlib& l) { return l.CreateVolumeSetOnRaidSets(2, nullptr, volume.data(), 0); }},
      {"on raid sets, no specification", 1, 1,
       [&](CKavlib& l) { return l.CreateVolumeSetOnRaidSets(1, sets, nullptr, 0); }},
      {"on raid sets, size tag 43", 1, 1,
       [&](CKavlib& l) { return l.CreateVolumeSetOnRaidSets(1, sets, wrong_tag.data(), 0); }},
      {"on raid sets, short volume records", 1, 0,
       [&](CKavlib& l) { return l.CreateVolumeSetOnRaidSets(1, sets, volume.data(), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Attach(c.kind, c.long_volumes);
    EXPECT_EQ(c.call(*library_), KAV_INVALID_ARGUMENT);
    EXPECT_TRUE(Sent().empty());
  }
}

TEST_F(RaidVolumeConfig, AJbodSubsystemRefusesEveryCommandWithoutAnExchange) {
  Attach(1, 1, "Kavor JBOD Subsystem");
  EXPECT_EQ(library_->CreateRaidSet(1, "R"), KAV_NOT_AVAILABLE);
  EXPECT_EQ(library_->DeleteVolumeSet(0), KAV_NOT_AVAILABLE);
  EXPECT_EQ(library_->RunCommand100(), KAV_NOT_AVAILABLE);
  EXPECT_TRUE(Sent().empty());
}

TEST_F(RaidVolumeConfig, AStatusLetterComesBack) {
  Attach(1);
  AnswerWith(1, 'F');
  EXPECT_EQ(library_->DeleteRaidSet(2), 'F');
  AnswerWith(1, 'M');
  EXPECT_EQ(library_->CreateRaidSet(1, "R"), KAV_STATUS_M);
}

TEST_F(RaidVolumeConfig, PerDeviceCommandsStopAtTheFirstFailure) {
  Attach(3);
  const Bytes list = List({{0, 1}, {0, 2}, {0, 3}});
  AnswerWith(2, 'G');
  EXPECT_EQ(library_->RunCommand84Ex(list.data()), 'G');
  ASSERT_EQ(Sent().size(), 2u);
  EXPECT_EQ(Sent()[1].payload[5], 2);
}

// A current volume set record with parameters 48 to 53, byte 55 and a stripe size.
Bytes VolumeRecord(uint32_t stripe, size_t size = 128) {
  Bytes r(size, 0);
  std::copy_n(Text("Old").begin(), 3, r.begin());
  std::copy_n(Le32(1000).begin(), 4, r.begin() + 16);
  std::copy_n(Le32(stripe).begin(), 4, r.begin() + 28);
  for (int i = 0; i < 6; ++i) r[48 + i] = static_cast<uint8_t>(0x40 + i);
  r[55] = 0x55;
  return r;
}

Bytes Edit(uint8_t volume, const std::string& name, double capacity, uint8_t fill) {
  Bytes e(37, fill);
  std::copy_n(Le32(37).begin(), 4, e.begin());
  e[4] = volume;
  std::fill(e.begin() + 5, e.begin() + 21, 0);
  std::copy(name.begin(), name.end(), e.begin() + 5);
  Bytes c = Double(capacity);
  std::copy(c.begin(), c.end(), e.begin() + 21);
  return e;
}

TEST_F(RaidVolumeConfig, ModifyKeepsWhatTheEditLeavesAt255) {
  const uint32_t stripes[][2] = {{8, 0},   {16, 1},  {32, 2}, {64, 3},
                                 {128, 4}, {256, 5}, {48, 0}, {0, 0}};
  for (const auto& [stripe, code] : stripes) {
    SCOPED_TRACE(stripe);
    Attach(1);
    SetRecord(33, VolumeRecord(stripe));
    const Bytes edit = Edit(2, "", 0.0, 255);
    ASSERT_EQ(library_->ModifyVolumeSet(edit.data()), KAV_OK);
    const std::vector<SentCommand> expected = {
        {33, {2}},
        {97,
         At(37, {{0, {2}},
                 {25, {0x55, static_cast<uint8_t>(code), 0x40, 0x41, 0x42, 0x43, 0x44, 0x45}}})}};
    EXPECT_EQ(Sent(), expected);
  }
}

TEST_F(RaidVolumeConfig, ModifySendsWhatTheEditSets) {
  for (uint8_t long_volumes : {1, 0}) {
    SCOPED_TRACE(int{long_volumes});
    Attach(3, long_volumes);
    SetRecord(33, VolumeRecord(64, long_volumes ? 128 : 64));
    Bytes edit = Edit(1, "New name", 2.0, 0);
    edit[29] = 7;
    edit[30] = 2;
    for (int i = 0; i < 6; ++i) edit[31 + i] = static_cast<uint8_t>(i + 1);
    edit[33] = 255;  // the third of the six keeps its value
    ASSERT_EQ(library_->ModifyVolumeSet(edit.data()), KAV_OK);
    EXPECT_EQ(Sent().back(), (SentCommand{97, At(37, {{0, {1}},
                                                      {1, Text("New name")},
                                                      {17, Le64(3906250)},
                                                      {25, {7, 2, 1, 2, 0x42, 4, 5, 6}}})}));
  }
  // A negative capacity keeps the current one; so does a name whose first
  // byte is 0, whatever bytes follow it.
  Attach(1);
  SetRecord(33, VolumeRecord(64));
  Bytes keep = Edit(1, "", -3.0, 255);
  for (int i = 6; i < 21; ++i) keep[i] = 'X';
  ASSERT_EQ(library_->ModifyVolumeSet(keep.data()), KAV_OK);
  const Bytes payload = Sent().back().payload;
  EXPECT_EQ(Bytes(payload.begin() + 1, payload.begin() + 25), Bytes(24, 0));
}

TEST_F(RaidVolumeConfig, ModifyEndsWithTheRecordQuerysFailure) {
  Attach(1);
  SetRecord(33, Bytes(128, 0));  // no such volume set
  const Bytes edit = Edit(9, "", 0.0, 255);
  EXPECT_EQ(library_->ModifyVolumeSet(edit.data()), KAV_EMPTY_RECORD);
  EXPECT_EQ(Sent(), (std::vector<SentCommand>{{33, {9}}}));
  ClearSent();
  AnswerWith(1, 'T');
  EXPECT_EQ(library_->ModifyVolumeSet(edit.data()), 'T');
  EXPECT_EQ(Sent().size(), 1u);
}

}  // namespace
