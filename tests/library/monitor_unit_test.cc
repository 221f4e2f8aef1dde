// The per-unit hardware monitor of kind-3 controllers and command 86, against
// a scripted controller.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>

#include "library/commands/CKavlib.h"
#include "tests/support/ScriptedTransport.h"

using kavtest::Bytes;
using kavtest::ScriptedReply;

namespace {

// Fixture that plays a kind-3 controller. Attach sets the kind and highest unit in the system
// information, and Answer serves every exchange from the fixture's fields, which tests change
// between calls.
class MonitorUnits : public ::testing::Test {
 protected:
  void Attach(uint8_t kind = 3, uint8_t highest_unit = 2) {
    kavtest::Bytes info = kavtest::SystemInfo(kind);
    info[kSysInfoHighestUnit] = highest_unit;
    transport = kavtest::AttachScripted(library, info);
    transport->SetResponder([this](const kavtest::SentExchange& sent) { return Answer(sent); });
  }
  // Builds a 100-byte unit record filled with 0x33 and writes the per-group value counts from byte
  // 30, group 0 first.
  void SetCounts(std::vector<uint8_t> counts) {
    unit_record.assign(100, 0x33);
    std::copy(counts.begin(), counts.end(), unit_record.begin() + 30);
  }
  // List item i holds the value 0x1000 + i.
  void SetList(int items) {
    list.clear();
    for (int i = 0; i < items; ++i) {
      const uint32_t v = 0x1000u + static_cast<uint32_t>(i);
      // Item i is stored as four little-endian bytes, so item 2 reads 02 10 00 00.
      list.insert(list.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), 0, 0});
    }
  }
  // Code-27 requests are routed by the second payload byte: 0 gives the unit record, 1 the text of
  // group p[2], 2 the value list and anything else the battery. Command 86 is acknowledged; any
  // other code, or a payload under two bytes, gets 'B'.
  ScriptedReply Answer(const kavtest::SentExchange& sent) {
    if (sent.code() == 86) return ScriptedReply::Status('A');
    const Bytes p = sent.payload();
    if (sent.code() != 27 || p.size() < 2) return ScriptedReply::Status('B');
    switch (p[1]) {
      case 0:
        return ScriptedReply::Frame(unit_record);
      case 1:
        // A letter set for this group makes its text request fail with that letter.
        if (text_letters.count(p[2])) return ScriptedReply::Status(text_letters[p[2]]);
        return ScriptedReply::Frame(kavtest::ToBytes("Group " + std::to_string(p[2]) + " text"));
      case 2:
        return ScriptedReply::Frame(list);
      default:
        // A non-zero battery_letter turns the battery request into a status reply instead of data.
        if (battery_letter != 0) return ScriptedReply::Status(battery_letter);
        return ScriptedReply::Frame(battery);
    }
  }
  std::vector<Bytes> Payloads() const {
    std::vector<Bytes> out;
    for (const auto& sent : transport->Sent()) out.push_back(sent.payload());
    return out;
  }
  // Same encoding as SetList, so expected value arrays can be built without a list.
  static Bytes Item(int i) {
    const uint32_t v = 0x1000u + static_cast<uint32_t>(i);
    return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), 0, 0};
  }
  // `count` list items from `first`, as they sit in a value array.
  static Bytes Items(int first, int count) {
    Bytes out;
    for (int i = 0; i < count; ++i) {
      const Bytes item = Item(first + i);
      out.insert(out.end(), item.begin(), item.end());
    }
    return out;
  }
  static Bytes Slice(const Bytes& record, size_t at, size_t size) {
    return Bytes(record.begin() + static_cast<long>(at),
                 record.begin() + static_cast<long>(at + size));
  }

  CKavlib library;
  kavtest::ScriptedTransport* transport = nullptr;
  Bytes unit_record = Bytes(100, 0);
  Bytes list;
  // Battery answer used while battery_letter is 0.
  Bytes battery = {87};
  char battery_letter = 0;
  std::map<int, char> text_letters;
};

// Groups 1 to 4 and the battery each have a 1025-byte block. The count is at 0 and the text from
// 1; first values start at 769 and second values at 897, each area 128 bytes, or 32 items.
constexpr size_t kGroupBlock = 1025;
// Group 0 takes the first 769 bytes, so group 1 starts at 769 and the battery, after group 4, at
// 769 + 4 × 1025 = 4869.
size_t BlockAt(int group) { return 769 + static_cast<size_t>(group - 1) * kGroupBlock; }

// Null buffers, group 5 and bad sizes are refused even on kind 1, so argument checks come before
// the kind check. Kind 1 with good arguments gets KAV_NOT_AVAILABLE.
TEST_F(MonitorUnits, ArgumentAndKindChecksComeBeforeAnyExchange) {
  uint8_t buffer[kMonitorUnitStatusSize];
  Attach(1);
  EXPECT_EQ(library.GetMonitorUnitInfo(0, nullptr), KAV_INVALID_ARGUMENT);
  EXPECT_EQ(library.GetMonitorUnitText(0, 5, buffer, 10), KAV_INVALID_ARGUMENT);
  EXPECT_EQ(library.GetMonitorUnitStatus(0, nullptr), KAV_INVALID_ARGUMENT);
  EXPECT_EQ(library.GetMonitorUnitInfo(0, buffer), KAV_NOT_AVAILABLE);
  EXPECT_EQ(library.GetMonitorUnitText(0, 0, buffer, 10), KAV_NOT_AVAILABLE);
  EXPECT_EQ(library.GetMonitorUnitStatus(0, buffer), KAV_NOT_AVAILABLE);

  // With highest unit 2, unit 3 is out of range; the text size must be positive and the group at
  // most 4.
  Attach(3, 2);
  EXPECT_EQ(library.GetMonitorUnitInfo(3, buffer), KAV_INVALID_ARGUMENT);
  EXPECT_EQ(library.GetMonitorUnitText(3, 0, buffer, 10), KAV_INVALID_ARGUMENT);
  EXPECT_EQ(library.GetMonitorUnitStatus(3, buffer), KAV_INVALID_ARGUMENT);
  EXPECT_EQ(library.GetMonitorUnitText(0, 0, nullptr, 10), KAV_INVALID_ARGUMENT);
  EXPECT_EQ(library.GetMonitorUnitText(0, 0, buffer, 0), KAV_INVALID_ARGUMENT);
  EXPECT_EQ(library.GetMonitorUnitText(0, 0, buffer, -4), KAV_INVALID_ARGUMENT);
  EXPECT_EQ(library.GetMonitorUnitText(0, 5, buffer, 10), KAV_INVALID_ARGUMENT);
  EXPECT_TRUE(transport->Sent().empty());
}

TEST_F(MonitorUnits, UnitRecordAndGroupText) {
  Attach(3, 2);
  SetCounts({1, 2, 3, 4, 5});
  // Eight guard bytes past the record show that the copy stops at kMonitorUnitRecordSize.
  Bytes record(kMonitorUnitRecordSize + 8, 0xCC);
  ASSERT_EQ(library.GetMonitorUnitInfo(2, record.data()), KAV_OK);  // the highest unit
  EXPECT_EQ(Slice(record, 0, kMonitorUnitRecordSize),
            Slice(unit_record, 0, kMonitorUnitRecordSize));
  EXPECT_EQ(record[kMonitorUnitRecordSize], 0xCC);
  ASSERT_EQ(library.GetMonitorUnitInfo(0x102, record.data()), KAV_OK);  // a byte: unit 2
  EXPECT_EQ(Payloads(), (std::vector<Bytes>{{2, 0}, {2, 0}}));

  unit_record.assign(10, 9);  // a short record: the rest zero
  ASSERT_EQ(library.GetMonitorUnitInfo(1, record.data()), KAV_OK);
  EXPECT_EQ(Slice(record, 0, kMonitorUnitRecordSize), [] {
    Bytes b(kMonitorUnitRecordSize, 0);
    std::fill(b.begin(), b.begin() + 10, 9);
    return b;
  }());

  transport->ClearSent();
  Bytes text(40, 0xCC);
  ASSERT_EQ(library.GetMonitorUnitText(1, 3, text.data(), 40), KAV_OK);
  // A group's text is fetched after a fresh unit-record request: {unit, 0}, then {unit, 1, group}.
  EXPECT_EQ(Payloads(), (std::vector<Bytes>{{1, 0}, {1, 1, 3}}));
  const std::string expected = "Group 3 text";
  EXPECT_EQ(std::string(text.begin(), text.begin() + static_cast<long>(expected.size())), expected);
  // The text comes back NUL-terminated in the caller's buffer.
  EXPECT_EQ(text[expected.size()], 0);

  // Too small for the text: 12, the buffer zeroed.
  std::fill(text.begin(), text.end(), 0xCC);
  EXPECT_EQ(library.GetMonitorUnitText(1, 3, text.data(), 5), KAV_REPLY_TOO_LARGE);
  // The sixth byte keeps its 0xCC: only the size the caller gave is zeroed.
  EXPECT_EQ(Slice(text, 0, 6), (Bytes{0, 0, 0, 0, 0, 0xCC}));

  text_letters[4] = 'E';
  // A failure letter for the text request is returned as the status.
  EXPECT_EQ(library.GetMonitorUnitText(1, 4, text.data(), 40), 'E');
}

TEST_F(MonitorUnits, StatusRecordTakesEachGroupsValuesInTurn) {
  Attach(3, 1);
  // Counts for groups 0 to 4. Group 0 draws nothing from the list, so the 12 items cover groups 1
  // to 4 twice: 2 × (3 + 2 + 0 + 1).
  SetCounts({2, 3, 2, 0, 1});
  SetList(12);
  Bytes record(kMonitorUnitStatusSize, 0xCC);
  ASSERT_EQ(library.GetMonitorUnitStatus(1, record.data()), KAV_OK);
  // The value list is read once, right after the first unit record. Each group with a non-zero
  // count then gets a unit record and its text, group 3 with count 0 gets none, and the battery
  // comes last.
  EXPECT_EQ(Payloads(), (std::vector<Bytes>{{1, 0},
                                            {1, 2, 0},
                                            {1, 0},
                                            {1, 1, 0},
                                            {1, 0},
                                            {1, 1, 1},
                                            {1, 0},
                                            {1, 1, 2},
                                            {1, 0},
                                            {1, 1, 4},
                                            {1, 3, 0}}));
  // Group 0 keeps its count and only one text byte.
  EXPECT_EQ(record[0], 2);
  EXPECT_EQ(record[1], 'G');
  EXPECT_EQ(record[2], 0);  // only the first byte of the group-0 text
  struct Expected {
    int group;
    int count;
    int first;   // list item of the first first value
    int second;  // list item of the first second value
  } groups[] = {{1, 3, 0, 3}, {2, 2, 6, 8}, {3, 0, 0, 0}, {4, 1, 10, 11}};
  for (const auto& g : groups) {
    const size_t at = BlockAt(g.group);
    EXPECT_EQ(record[at], g.count) << "group " << g.group;
    if (g.count == 0) {
      // A group with count 0 leaves its whole block zero.
      EXPECT_EQ(Slice(record, at, kGroupBlock), Bytes(kGroupBlock, 0));
      continue;
    }
    const std::string text = "Group " + std::to_string(g.group) + " text";
    EXPECT_EQ(Slice(record, at + 1, text.size()), kavtest::ToBytes(text));
    EXPECT_EQ(Slice(record, at + 769, 128),
              [&] {
                Bytes b = Items(g.first, g.count);
                b.resize(128, 0);
                return b;
              }())
        << "group " << g.group;
    EXPECT_EQ(Slice(record, at + 897, 128),
              [&] {
                Bytes b = Items(g.second, g.count);
                b.resize(128, 0);
                return b;
              }())
        << "group " << g.group;
  }
  // The battery entry has count 1, the text "Battery Status" and the reading 87 at 769.
  Bytes battery_block(kGroupBlock, 0);
  battery_block[0] = 1;
  std::memcpy(battery_block.data() + 1, "Battery Status", 14);
  battery_block[769] = 87;
  EXPECT_EQ(Slice(record, 4869, kGroupBlock), battery_block);
}

TEST_F(MonitorUnits, BatteryAbsentOrFailing) {
  Attach(3, 0);
  SetCounts({0, 0, 0, 0, 0});
  Bytes record(kMonitorUnitStatusSize, 0xCC);
  ASSERT_EQ(library.GetMonitorUnitStatus(0, record.data()), KAV_OK);
  EXPECT_EQ(transport->Sent().size(), 3u);  // unit record, value list, battery
  // Even with no groups the battery gets its entry, and everything before it is zeroed over the
  // 0xCC pre-fill.
  EXPECT_EQ(record[4869], 1);
  EXPECT_EQ(Slice(record, 0, 4869), Bytes(4869, 0));

  battery_letter = 'H';  // no battery: absent, not a failure
  ASSERT_EQ(library.GetMonitorUnitStatus(0, record.data()), KAV_OK);
  // An 'H' reply gives KAV_OK and no battery entry, so the whole record stays zero.
  EXPECT_EQ(record, Bytes(kMonitorUnitStatusSize, 0));

  // The reading is the answer's first byte alone, widened to 32 bits; an empty
  // answer still makes the entry, reading 0.
  battery_letter = 0;
  Bytes entry(kGroupBlock, 0);
  entry[0] = 1;
  std::memcpy(entry.data() + 1, "Battery Status", 14);
  // Of the five bytes only the first is kept, as reading 5; an empty answer gives reading 0 and
  // still count 1.
  for (const Bytes& answer : {Bytes{0x05, 0xAA, 0xBB, 0xCC, 0xDD}, Bytes{}}) {
    battery = answer;
    entry[769] = answer.empty() ? 0 : answer[0];
    ASSERT_EQ(library.GetMonitorUnitStatus(0, record.data()), KAV_OK);
    EXPECT_EQ(Slice(record, 4869, kGroupBlock), entry);
    EXPECT_EQ(Slice(record, 0, 4869), Bytes(4869, 0));
  }

  SetCounts({0, 1, 0, 0, 0});
  SetList(2);
  battery_letter = 'E';  // any other failure is returned, the groups stay filled
  EXPECT_EQ(library.GetMonitorUnitStatus(0, record.data()), 'E');
  // Group 1 is filled before the battery request fails, and it stays filled.
  EXPECT_EQ(record[BlockAt(1)], 1);
}

// Group 1's text fails with 'E', yet the call succeeds. That block stays zero, but its three
// values in each half of the list are still passed over, so group 2 reads items 6-7 and 8-9.
TEST_F(MonitorUnits, ASkippedGroupsValuesArePassedOver) {
  Attach(3, 0);
  SetCounts({0, 3, 2, 0, 0});
  SetList(10);
  text_letters[1] = 'E';
  Bytes record(kMonitorUnitStatusSize, 0);
  ASSERT_EQ(library.GetMonitorUnitStatus(0, record.data()), KAV_OK);
  EXPECT_EQ(Slice(record, BlockAt(1), kGroupBlock), Bytes(kGroupBlock, 0));
  EXPECT_EQ(record[BlockAt(2)], 2);
  EXPECT_EQ(Slice(record, BlockAt(2) + 769, 8), Items(6, 2));
  EXPECT_EQ(Slice(record, BlockAt(2) + 897, 8), Items(8, 2));
}

TEST_F(MonitorUnits, LargeCountsAndShortListsStayInsideTheRecord) {
  Attach(3, 0);
  // 40 values in group 1: the block keeps the first 32; group 2 still finds its own.
  SetCounts({0, 40, 1, 0, 0});
  SetList(82);
  Bytes record(kMonitorUnitStatusSize, 0);
  ASSERT_EQ(library.GetMonitorUnitStatus(0, record.data()), KAV_OK);
  // The stored count is capped at 32 to fit the 128-byte area, but the list position moves by the
  // full 40. So the second values start at item 40, and group 2 at item 80.
  EXPECT_EQ(record[BlockAt(1)], 32);
  EXPECT_EQ(Slice(record, BlockAt(1) + 769, 128), Items(0, 32));
  EXPECT_EQ(Slice(record, BlockAt(1) + 897, 128), Items(40, 32));
  EXPECT_EQ(Slice(record, BlockAt(2) + 769, 4), Item(80));
  EXPECT_EQ(Slice(record, BlockAt(2) + 897, 4), Item(81));

  // Counts of 255 everywhere and a list of three items: what was not sent stays zero.
  SetCounts({255, 255, 255, 255, 255});
  SetList(3);
  ASSERT_EQ(library.GetMonitorUnitStatus(0, record.data()), KAV_OK);
  // Group 0's count is stored as sent, with no cap.
  EXPECT_EQ(record[0], 255);
  // With three items, group 1's first values get items 0-2; the rest of that area and every later
  // value area stay zero.
  EXPECT_EQ(Slice(record, BlockAt(1) + 769, 16), [] {
    Bytes b = Items(0, 3);
    b.resize(16, 0);
    return b;
  }());
  EXPECT_EQ(Slice(record, BlockAt(1) + 897, 128), Bytes(128, 0));
  EXPECT_EQ(Slice(record, BlockAt(4) + 769, 256), Bytes(256, 0));
}

TEST_F(MonitorUnits, Option86SendsOneByte) {
  Attach(1);
  // Only the low byte of 0x12A, 0x2A, is sent, and kind 1 is enough for command 86.
  EXPECT_EQ(library.SetOption86(0x12A), KAV_OK);
  ASSERT_EQ(transport->Sent().size(), 1u);
  EXPECT_EQ(transport->Sent()[0].request, kavtest::CommandFrame(86, {0x2A}));

  CKavlib jbod;
  auto* jbod_transport =
      kavtest::AttachScripted(jbod, kavtest::SystemInfo(), "Kavor JBOD Subsystem");
  // Under the JBOD subsystem name, command 86 is refused before any exchange.
  EXPECT_EQ(jbod.SetOption86(1), KAV_NOT_AVAILABLE);
  EXPECT_TRUE(jbod_transport->Sent().empty());
}

}  // namespace
