// The parameter getters and setters against a scripted controller with a
// parameter block, on each layout.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "library/commands/ParameterTable.h"
#include "tests/library/ParameterController.h"

using kavcmd::FindParameter;
using kavtest::Bytes;

namespace {

using ParameterSetters = kavtest::ParameterControllerTest;
using ParameterGetters = kavtest::ParameterControllerTest;
using Call = std::function<int(CKavlib&)>;

// Expected text field: the characters, then zeros up to the width. For example, "abc" at 32 gives
// 3 letters and 29 zeros.
Bytes Text(const std::string& text, size_t width) {
  Bytes field(text.begin(), text.end());
  field.resize(width, 0);
  return field;
}

// A 70-byte record whose bytes all differ (0xA0 to 0xE5), so a shifted or cut copy shows.
Bytes Record70() {
  Bytes record(70);
  for (size_t i = 0; i < record.size(); ++i) record[i] = static_cast<uint8_t>(0xA0 + i);
  return record;
}

// Every setter must succeed on layouts 0, 1 and 2, sending command 19 and then 31. Its bytes must
// land where FindParameter places the parameter in that layout's block.
TEST_F(ParameterSetters, EachSetterWritesItsParameterOnEveryLayout) {
  const std::string twenty = "ABCDEFGHIJKLMNOPQRST";
  const std::string long_text(600, 'z');
  const Bytes record = Record70();
  // Worked values: 0x30C keeps its low byte 12, and 7167 is 0x1BFF, sent low byte first. 0x10050
  // keeps 0x0050 and -7 for 37 is written as 1. Index 4 of 62 writes parameter 66, 0x51234 for 47
  // keeps 0x1234, and a 20-character text for 68 is cut to 16.
  struct Case {
    const char* what;
    Call call;
    uint32_t id;
    Bytes data;
  } cases[] = {
      {"73 at its limit", [](CKavlib& l) { return l.SetParam73(12); }, 73, {12}},
      {"73 low 8 bits", [](CKavlib& l) { return l.SetParam73(0x30C); }, 73, {12}},
      {"38", [](CKavlib& l) { return l.SetParam38(2); }, 38, {2}},
      {"75", [](CKavlib& l) { return l.SetParam75(2); }, 75, {2}},
      {"50", [](CKavlib& l) { return l.SetParam50(1); }, 50, {1}},
      {"41 below the refused range",
       [](CKavlib& l) { return l.SetParam41(7167); },
       41,
       {0xFF, 0x1B}},
      {"51 above it", [](CKavlib& l) { return l.SetParam51(8192); }, 51, {0x00, 0x20}},
      {"76 low 16 bits", [](CKavlib& l) { return l.SetParam76(0x10050); }, 76, {0x50, 0x00}},
      {"77", [](CKavlib& l) { return l.SetParam77(1); }, 77, {1}},
      {"57", [](CKavlib& l) { return l.SetParam57(1); }, 57, {1}},
      {"79", [](CKavlib& l) { return l.SetParam79(9); }, 79, {9}},
      {"78", [](CKavlib& l) { return l.SetParam78(1); }, 78, {1}},
      {"59", [](CKavlib& l) { return l.SetParam59(0); }, 59, {0}},
      {"39", [](CKavlib& l) { return l.SetParam39("192.168.1.20"); }, 39, {192, 168, 1, 20}},
      {"62 + 4", [&](CKavlib& l) { return l.SetParam62To66(4, record.data()); }, 66, record},
      {"36", [](CKavlib& l) { return l.SetParam36(4); }, 36, {4}},
      {"37 any non-zero", [](CKavlib& l) { return l.SetParam37(-7); }, 37, {1}},
      {"37 zero", [](CKavlib& l) { return l.SetParam37(0); }, 37, {0}},
      {"43 + 2", [](CKavlib& l) { return l.SetParam43To45(2, "10.1.2.3"); }, 45, {10, 1, 2, 3}},
      {"46 + 1", [](CKavlib& l) { return l.SetParam46To48(1, 0x51234); }, 47, {0x34, 0x12}},
      {"68 cut to 16", [&](CKavlib& l) { return l.SetParam68(twenty.c_str()); }, 68,
       Text(twenty.substr(0, 16), 16)},
      {"69", [](CKavlib& l) { return l.SetParam69("abc"); }, 69, Text("abc", 32)},
      {"71 from a long text", [&](CKavlib& l) { return l.SetParam71(long_text.c_str()); }, 71,
       Text(long_text.substr(0, 32), 32)},
      {"70", [](CKavlib& l) { return l.SetParam70(""); }, 70, Text("", 32)},
      {"49", [](CKavlib& l) { return l.SetParam49(3); }, 49, {3}},
      {"86", [](CKavlib& l) { return l.SetParam86(74); }, 86, {74}},
      {"87", [](CKavlib& l) { return l.SetParam87(1); }, 87, {1}},
      {"88 + 1", [](CKavlib& l) { return l.SetParam88To89(1, "172.16.0.9"); }, 89, {172, 16, 0, 9}},
      {"26", [](CKavlib& l) { return l.SetParam26("10.0.0.1"); }, 26, {10, 0, 0, 1}},
      {"17", [](CKavlib& l) { return l.SetParam17("255.255.255.0"); }, 17, {255, 255, 255, 0}},
  };
  // The same table runs on each layout, so offsets come from FindParameter and never from
  // constants.
  for (uint8_t layout = 0; layout < 3; ++layout) {
    Attach(layout);
    for (const auto& c : cases) {
      // Cleared for each case so that Codes() and Sent()[1] describe only this call.
      transport->ClearSent();
      ASSERT_EQ(c.call(library), KAV_OK) << c.what << " layout " << int{layout};
      EXPECT_EQ(Codes(), (std::vector<int>{19, 31})) << c.what;
      const auto place = *FindParameter(layout, c.id);
      ASSERT_TRUE(place.Exists()) << c.what;
      // Byte 13 of the command-31 payload carries the number of bytes written.
      EXPECT_EQ(transport->Sent()[1].payload()[13], c.data.size()) << c.what;
      // Reads the fixture's block after the write, so the test checks where the data landed, not
      // only what was sent.
      EXPECT_EQ(Bytes(block.begin() + place.offset,
                      block.begin() + place.offset + static_cast<long>(c.data.size())),
                c.data)
          << c.what << " layout " << int{layout};
    }
  }
}

// Each refusal must come back before any exchange: 6 for a bad argument, or 72 when the
// availability flag is 0.
TEST_F(ParameterSetters, ChecksRefuseBeforeAnythingIsSent) {
  const Bytes record = Record70();
  // availability is the flag given to Attach. With 0, the rows show which check each setter makes
  // first. 41, 39 and 43 give 72 even with bad arguments, while 62, 36 and 49 give 6 for a bad
  // index or value and 72 only once it passes.
  struct Case {
    const char* what;
    uint8_t availability;
    Call call;
    int status;
  } cases[] = {
      {"73 above 12", 1, [](CKavlib& l) { return l.SetParam73(13); }, 6},
      {"38 above 2", 1, [](CKavlib& l) { return l.SetParam38(3); }, 6},
      {"75 above 2", 1, [](CKavlib& l) { return l.SetParam75(0x103); }, 6},
      {"50 above 2", 1, [](CKavlib& l) { return l.SetParam50(255); }, 6},
      {"41 zero", 1, [](CKavlib& l) { return l.SetParam41(0); }, 6},
      {"41 7168", 1, [](CKavlib& l) { return l.SetParam41(7168); }, 6},
      {"51 8191", 1, [](CKavlib& l) { return l.SetParam51(8191); }, 6},
      {"76 low 16 bits zero", 1, [](CKavlib& l) { return l.SetParam76(0x10000); }, 6},
      {"77 above 1", 1, [](CKavlib& l) { return l.SetParam77(2); }, 6},
      {"57 above 1", 1, [](CKavlib& l) { return l.SetParam57(2); }, 6},
      {"79 above 9", 1, [](CKavlib& l) { return l.SetParam79(10); }, 6},
      {"78 not 0 or 1", 1, [](CKavlib& l) { return l.SetParam78(2); }, 6},
      {"59 not 0 or 1", 1, [](CKavlib& l) { return l.SetParam59(-1); }, 6},
      {"39 null", 1, [](CKavlib& l) { return l.SetParam39(nullptr); }, 6},
      {"39 all ones", 1, [](CKavlib& l) { return l.SetParam39("255.255.255.255"); }, 6},
      {"39 not an address", 1, [](CKavlib& l) { return l.SetParam39("controller.local"); }, 6},
      {"62 index 5", 1, [&](CKavlib& l) { return l.SetParam62To66(5, record.data()); }, 6},
      {"62 null record", 1, [](CKavlib& l) { return l.SetParam62To66(0, nullptr); }, 6},
      {"36 above 4", 1, [](CKavlib& l) { return l.SetParam36(5); }, 6},
      {"43 index 3", 1, [](CKavlib& l) { return l.SetParam43To45(3, "10.0.0.1"); }, 6},
      {"43 null", 1, [](CKavlib& l) { return l.SetParam43To45(0, nullptr); }, 6},
      {"43 not an address", 1, [](CKavlib& l) { return l.SetParam43To45(0, "10.0.0.256"); }, 6},
      {"46 index 3", 1, [](CKavlib& l) { return l.SetParam46To48(3, 1); }, 6},
      {"68 null", 1, [](CKavlib& l) { return l.SetParam68(nullptr); }, 6},
      {"69 null", 1, [](CKavlib& l) { return l.SetParam69(nullptr); }, 6},
      {"71 null", 1, [](CKavlib& l) { return l.SetParam71(nullptr); }, 6},
      {"70 null", 1, [](CKavlib& l) { return l.SetParam70(nullptr); }, 6},
      {"49 is checked in 32 bits", 1, [](CKavlib& l) { return l.SetParam49(0x100); }, 6},
      {"86 above 74", 1, [](CKavlib& l) { return l.SetParam86(75); }, 6},
      {"87 above 1", 1, [](CKavlib& l) { return l.SetParam87(2); }, 6},
      {"88 index 2", 1, [](CKavlib& l) { return l.SetParam88To89(2, "10.0.0.1"); }, 6},
      {"26 empty text", 1, [](CKavlib& l) { return l.SetParam26(""); }, 6},
      {"17 null", 1, [](CKavlib& l) { return l.SetParam17(nullptr); }, 6},
      // Without the availability flag.
      {"41 flag first", 0, [](CKavlib& l) { return l.SetParam41(0); }, 72},
      {"51", 0, [](CKavlib& l) { return l.SetParam51(80); }, 72},
      {"76", 0, [](CKavlib& l) { return l.SetParam76(80); }, 72},
      {"39 whatever the text", 0, [](CKavlib& l) { return l.SetParam39(nullptr); }, 72},
      {"40 and 67", 0, [](CKavlib& l) { return l.SetParams40And67("a", "b"); }, 72},
      {"62 range first", 0, [&](CKavlib& l) { return l.SetParam62To66(5, record.data()); }, 6},
      {"62 then the flag", 0, [&](CKavlib& l) { return l.SetParam62To66(4, record.data()); }, 72},
      {"36 range first", 0, [](CKavlib& l) { return l.SetParam36(5); }, 6},
      {"36 then the flag", 0, [](CKavlib& l) { return l.SetParam36(4); }, 72},
      {"37", 0, [](CKavlib& l) { return l.SetParam37(1); }, 72},
      {"43 flag first", 0, [](CKavlib& l) { return l.SetParam43To45(7, nullptr); }, 72},
      {"68", 0, [](CKavlib& l) { return l.SetParam68(nullptr); }, 72},
      {"69", 0, [](CKavlib& l) { return l.SetParam69("a"); }, 72},
      {"71", 0, [](CKavlib& l) { return l.SetParam71("a"); }, 72},
      {"70", 0, [](CKavlib& l) { return l.SetParam70("a"); }, 72},
      {"49 range first", 0, [](CKavlib& l) { return l.SetParam49(5); }, 6},
      {"49 then the flag", 0, [](CKavlib& l) { return l.SetParam49(4); }, 72},
      {"88", 0, [](CKavlib& l) { return l.SetParam88To89(0, "10.0.0.1"); }, 72},
      {"26", 0, [](CKavlib& l) { return l.SetParam26("10.0.0.1"); }, 72},
      {"17", 0, [](CKavlib& l) { return l.SetParam17("10.0.0.1"); }, 72},
  };
  // Range examples from the table: 41 accepts 7167 but refuses 0 and 7168, and 51 refuses 8191 yet
  // takes 8192. 49 refuses 0x100 instead of keeping its low byte as 73 does with 0x30C.
  for (const auto& c : cases) {
    // A fresh attach for each case keeps the sent list empty unless this call sent something.
    Attach(0, "V1.43", c.availability);
    EXPECT_EQ(c.call(library), c.status) << c.what;
    EXPECT_TRUE(transport->Sent().empty()) << c.what;
  }
}

// 73, 46 to 48 and 86 have no availability check. On layout 2 with flag 0 they are still written,
// 46 at offset 232 and 86 at 642.
TEST_F(ParameterSetters, SettersWithoutTheFlagCheckWriteWithoutIt) {
  Attach(2, "V1.43", 0);
  EXPECT_EQ(library.SetParam73(1), KAV_OK);
  EXPECT_EQ(library.SetParam46To48(0, 7), KAV_OK);
  EXPECT_EQ(library.SetParam86(3), KAV_OK);
  EXPECT_EQ(block[232], 7);
  EXPECT_EQ(block[642], 3);
}

// Two texts in one call. A 50-character A or a 20-character B is passed over, and both writes are
// attempted even after a failure. The status is the first failing letter, or 0 when both are null.
TEST_F(ParameterSetters, Params40And67WriteWhatFitsAndReportTheFirstFailure) {
  const std::string fifty(50, 'a');
  struct Case {
    const char* what;
    const char* a;
    const char* b;
    std::vector<char> letters;  // the controller's answers to the writes, in order
    int status;
    std::vector<uint32_t> written;  // parameters written, in order
  } cases[] = {
      {"both", "first", "second", {'A', 'A'}, 0, {40, 67}},
      {"a 50-character A is passed over", fifty.c_str(), "second", {'E'}, 'E', {67}},
      {"neither given", nullptr, nullptr, {}, 0, {}},
      {"the first failure is kept", "first", "second", {'E', 'A'}, 'E', {40, 67}},
      {"a failure of the second alone", "first", "second", {'A', 'F'}, 'F', {40, 67}},
      {"the first of two failures", "first", "second", {'E', 'F'}, 'E', {40, 67}},
      {"a 20-character B is passed over", "first", "12345678901234567890", {'F'}, 'F', {40}},
  };
  for (const auto& c : cases) {
    Attach(0);
    size_t next = 0;
    // Only the first letters.size() writes get scripted letters; later writes and all reads fall
    // back to the fixture's Answer.
    transport->SetResponder([&](const kavtest::SentExchange& sent) {
      if (sent.code() == 31 && next < c.letters.size()) {
        // Answer still runs for its effect on the fixture; only its reply is replaced.
        Answer(sent);
        return kavtest::ScriptedReply::Status(c.letters[next++]);
      }
      return Answer(sent);
    });
    EXPECT_EQ(library.SetParams40And67(c.a, c.b), c.status) << c.what;
    std::vector<uint32_t> written;
    for (const auto& sent : transport->Sent()) {
      if (sent.code() != 31) continue;
      const Bytes p = sent.payload();
      // The offset is little-endian in payload bytes 11 and 12: on layout 0, 164 is parameter 40
      // and 606 is 67.
      const int offset = p[11] | p[12] << 8;
      written.push_back(offset == 164 ? 40 : offset == 606 ? 67 : 0);
      // The length sent is the full field width, 50 or 20, whatever the text length.
      EXPECT_EQ(p[13], offset == 164 ? 50 : 20);
    }
    EXPECT_EQ(written, c.written) << c.what;
  }
  // On success both texts sit in the block padded with zeros to their widths.
  Attach(0);
  ASSERT_EQ(library.SetParams40And67("mail", "host"), KAV_OK);
  EXPECT_EQ(Bytes(block.begin() + 164, block.begin() + 214), Text("mail", 50));
  EXPECT_EQ(Bytes(block.begin() + 606, block.begin() + 626), Text("host", 20));
}

// ---- getters --------------------------------------------------------------------------

class Getters : public kavtest::ParameterControllerTest {
 protected:
  // Attaches with firmware V1.43, the flag set and subsystem 1220. It then fills the block with i
  // × 31 + 7 so neighbouring bytes differ, and drops the attach's exchanges.
  void AttachWithPattern(int layout, int block_size = -1) {
    Attach(layout, "V1.43", 1, "1220", block_size);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i * 31 + 7);
    transport->ClearSent();
  }
  // The block bytes of `count` parameters from id's offset in `layout`.
  Bytes At(uint8_t layout, uint32_t id, int count = 1) const {
    // Spans place.size × count bytes from the first parameter's offset.
    const auto place = *FindParameter(layout, id);
    return Bytes(block.begin() + place.offset, block.begin() + place.offset + place.size * count);
  }
};

// Copies size bytes of a caller's record, starting at byte at.
Bytes Slice(const uint8_t* record, int at, int size) {
  return Bytes(record + at, record + at + size);
}

// Each getter's record is checked field by field against the block on all three layouts.
TEST_F(Getters, RecordsFromTheBlockOnEveryLayout) {
  for (uint8_t layout = 0; layout < 3; ++layout) {
    AttachWithPattern(layout);
    SCOPED_TRACE("layout " + std::to_string(layout));

    uint8_t bytes[kParamBytesSize];
    ASSERT_EQ(library.GetParamBytes(bytes), KAV_OK);
    const uint32_t ids[kParamBytesSize] = {15, 31, 35, 75, 73, 79, 78, 59,
                                           57, 77, 38, 50, 80, 85, 84};
    // Bytes 0 to 13 are each the first byte of the listed parameter.
    for (int i = 0; i < 14; ++i) EXPECT_EQ(bytes[i], At(layout, ids[i])[0]) << "byte " << i;
    // Byte 14 comes from offset 788 on layout 0 and 3989 on layout 2, while layout 1 gives 0xFF.
    EXPECT_EQ(bytes[14], layout == 1 ? 0xFF : block[layout == 0 ? 788 : 3989]);
    EXPECT_EQ(bytes[12], block[155]);  // parameter 80 is parameter 34's byte

    uint8_t r39[kParams39Size];
    std::memset(r39, 0xCC, sizeof(r39));
    ASSERT_EQ(library.GetParams39(r39), KAV_OK);
    // Record 39: block bytes 160-163, parameter 40 (50 bytes), 67 (20 bytes), five 70-byte
    // records, then 36 and 37 each widened to four bytes.
    EXPECT_EQ(Slice(r39, 0, 4), Bytes(block.begin() + 160, block.begin() + 164));
    EXPECT_EQ(Slice(r39, 4, 50), At(layout, 40));
    EXPECT_EQ(Slice(r39, 54, 20), At(layout, 67));
    // Parameter 62 + k starts at 74 + 70k; for example, 66 starts at 354.
    for (uint32_t k = 0; k < 5; ++k)
      EXPECT_EQ(Slice(r39, 74 + 70 * static_cast<int>(k), 70), At(layout, 62 + k));
    EXPECT_EQ(Slice(r39, 424, 4), (Bytes{block[157], 0, 0, 0}));  // parameter 36
    EXPECT_EQ(Slice(r39, 428, 4), (Bytes{block[158], 0, 0, 0}));  // parameter 37

    uint8_t r43[kParams43Size];
    ASSERT_EQ(library.GetParams43(r43), KAV_OK);
    // Record 43: block bytes 220-231 and 232-237 as they stand, then texts 68 to 71 in 16, 32, 32
    // and 32 bytes. Byte 238 is widened at 130, and two blanks close the record.
    EXPECT_EQ(Slice(r43, 0, 12), Bytes(block.begin() + 220, block.begin() + 232));
    EXPECT_EQ(Slice(r43, 12, 6), Bytes(block.begin() + 232, block.begin() + 238));
    EXPECT_EQ(Slice(r43, 18, 16), At(layout, 68));
    EXPECT_EQ(Slice(r43, 34, 32), At(layout, 69));
    EXPECT_EQ(Slice(r43, 66, 32), At(layout, 70));
    EXPECT_EQ(Slice(r43, 98, 32), At(layout, 71));
    EXPECT_EQ(Slice(r43, 130, 4), (Bytes{block[238], 0, 0, 0}));
    EXPECT_EQ(Slice(r43, 134, 2), Bytes(2, ' '));

    uint8_t r88[kParams88Size];
    ASSERT_EQ(library.GetParams88(r88), KAV_OK);
    // Record 88: eight bytes from parameter 88 on, 86 and 87 one byte each, then two blanks.
    EXPECT_EQ(Slice(r88, 0, 8), At(layout, 88, 2));
    EXPECT_EQ(r88[8], At(layout, 86)[0]);
    EXPECT_EQ(r88[9], At(layout, 87)[0]);
    EXPECT_EQ(Slice(r88, 10, 2), Bytes(2, ' '));

    // GetAddressRecord takes parameter 76 where this layout keeps it.
    uint8_t* info = CKavlibTestAccess::SystemInfo(library);
    // System-information bytes 116-119 and 152-157 (148 + i for i from 4) are marked 0x60 to 0x69.
    // This shows where the address record's last ten bytes come from.
    for (int i = 0; i < 10; ++i) info[(i < 4 ? 116 : 148) + i] = static_cast<uint8_t>(0x60 + i);
    uint8_t address[kAddressRecordSize];
    ASSERT_EQ(library.GetAddressRecord(address), KAV_OK);
    // Address record: block offset 150, then 16-19, 136-139, 20-23, 214-215 and 240-241.
    EXPECT_EQ(address[0], block[150]);
    EXPECT_EQ(Slice(address, 1, 4), Bytes(block.begin() + 16, block.begin() + 20));
    EXPECT_EQ(Slice(address, 5, 4), Bytes(block.begin() + 136, block.begin() + 140));
    EXPECT_EQ(Slice(address, 9, 4), Bytes(block.begin() + 20, block.begin() + 24));
    EXPECT_EQ(Slice(address, 13, 2), Bytes(block.begin() + 214, block.begin() + 216));
    EXPECT_EQ(Slice(address, 15, 2), Bytes(block.begin() + 240, block.begin() + 242));
    // Parameter 76 is read at 770 on layout 0 and at 3974 on the other two.
    const long p76 = layout == 0 ? 770 : 3974;
    EXPECT_EQ(Slice(address, 17, 2), Bytes(block.begin() + p76, block.begin() + p76 + 2));
    EXPECT_EQ(Slice(address, 19, 10),
              (Bytes{0x60, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69}));
  }
}

TEST_F(Getters, FailuresKeepThePreFill) {
  // Firmware V1.42: 72 before any exchange, the record pre-filled.
  Attach(0, "V1.42");
  for (size_t i = 0; i < block.size(); ++i) block[i] = 0x77;
  uint8_t r43[kParams43Size];
  std::memset(r43, 0xCC, sizeof(r43));
  EXPECT_EQ(library.GetParams43(r43), KAV_NOT_AVAILABLE);
  // The 43 record is pre-filled with blanks except its widened field at 130-133, which is zeroed.
  Bytes expected(kParams43Size, ' ');
  std::fill(expected.begin() + 130, expected.begin() + 134, 0);
  EXPECT_EQ(Slice(r43, 0, kParams43Size), expected);
  uint8_t r88[kParams88Size];
  EXPECT_EQ(library.GetParams88(r88), KAV_NOT_AVAILABLE);
  // Record 88 likewise: blanks, with zeros at 8 and 9.
  EXPECT_EQ(Slice(r88, 0, 12), (Bytes{' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', 0, 0, ' ', ' '}));
  uint8_t bytes[kParamBytesSize];
  std::memset(bytes, 0xCC, sizeof(bytes));
  EXPECT_EQ(library.GetParamBytes(bytes), KAV_NOT_AVAILABLE);
  // GetParamBytes and GetAddressRecord write nothing when they refuse, so the 0xCC stays.
  EXPECT_EQ(Slice(bytes, 0, kParamBytesSize), Bytes(kParamBytesSize, 0xCC));
  uint8_t address[kAddressRecordSize];
  std::memset(address, 0xCC, sizeof(address));
  EXPECT_EQ(library.GetAddressRecord(address), KAV_NOT_AVAILABLE);
  EXPECT_EQ(Slice(address, 0, kAddressRecordSize), Bytes(kAddressRecordSize, 0xCC));
  EXPECT_TRUE(transport->Sent().empty());

  // Subsystem 5010: the block is read, then there is no layout.
  Attach(0, "V1.43", 1, "5010");
  uint8_t r39[kParams39Size];
  std::memset(r39, 0xCC, sizeof(r39));
  EXPECT_EQ(library.GetParams39(r39), KAV_NOT_AVAILABLE);
  // The record comes back all zero, after a block read of three command-31 exchanges and then 19.
  EXPECT_EQ(Slice(r39, 0, kParams39Size), Bytes(kParams39Size, 0));
  EXPECT_EQ(Codes(), (std::vector<int>{31, 31, 31, 19}));

  // Without the availability flag GetAddressRecord sends nothing.
  Attach(0, "V1.43", 0);
  EXPECT_EQ(library.GetAddressRecord(address), KAV_NOT_AVAILABLE);
  EXPECT_TRUE(transport->Sent().empty());

  // Each of the five getters refuses a null record.
  for (auto getter : {&CKavlib::GetAddressRecord, &CKavlib::GetParamBytes, &CKavlib::GetParams39,
                      &CKavlib::GetParams43, &CKavlib::GetParams88}) {
    EXPECT_EQ((library.*getter)(nullptr), KAV_INVALID_ARGUMENT);
  }
}

TEST_F(Getters, AddressRecordWithoutAKnownLayoutReadsParameter76WhereLayout0KeepsIt) {
  Attach(1, "V1.43", 1, "5010");
  for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<uint8_t>(i);
  uint8_t address[kAddressRecordSize];
  ASSERT_EQ(library.GetAddressRecord(address), KAV_OK);
  // Subsystem 5010 gives no layout, so the address record reads parameter 76 at layout 0's offset
  // 770 even on a layout-1 controller.
  EXPECT_EQ(Slice(address, 17, 2), Bytes(block.begin() + 770, block.begin() + 772));
  // Nine command-31 exchanges precede command 19 here, against three for layout 0 with the same
  // subsystem.
  EXPECT_EQ(Codes(), (std::vector<int>{31, 31, 31, 31, 31, 31, 31, 31, 31, 19}));
}

TEST_F(Getters, ParametersBeyondWhatTheControllerSentKeepThePreFill) {
  // A layout-1 controller that sends only two pieces (1024 bytes).
  AttachWithPattern(1, 1024);
  uint8_t bytes[kParamBytesSize];
  ASSERT_EQ(library.GetParamBytes(bytes), KAV_OK);
  EXPECT_EQ(bytes[0], block[15]);
  // Parameter 75 lies beyond the 1024 bytes sent, so its byte keeps the 0xFF pre-fill.
  EXPECT_EQ(bytes[3], 0xFF);  // parameter 75 at 3972
  uint8_t r88[kParams88Size];
  ASSERT_EQ(library.GetParams88(r88), KAV_OK);
  // Parameters 88 and 89 also lie beyond the block and read as their blank pre-fill.
  EXPECT_EQ(Slice(r88, 0, 8), Bytes(8, ' '));
  EXPECT_EQ(r88[8], block[642]);  // parameter 86 lies in the first piece on layout 1

  // The address record has no pre-fill: what the block ended before reads as
  // zeros, never as the caller's old bytes.
  uint8_t* info = CKavlibTestAccess::SystemInfo(library);
  for (int i = 0; i < 10; ++i) info[(i < 4 ? 116 : 148) + i] = static_cast<uint8_t>(0x60 + i);
  uint8_t address[kAddressRecordSize];
  std::memset(address, 0xCC, sizeof(address));
  ASSERT_EQ(library.GetAddressRecord(address), KAV_OK);
  EXPECT_EQ(address[0], block[150]);
  EXPECT_EQ(Slice(address, 17, 2), Bytes(2, 0));  // parameter 76 at 3974
  // System-information bytes are copied whatever the block's length.
  EXPECT_EQ(address[19], 0x60);

  AttachWithPattern(0, 100);  // holds parameters 16 and 17 (bytes 16 to 23) only
  std::memset(address, 0xCC, sizeof(address));
  ASSERT_EQ(library.GetAddressRecord(address), KAV_OK);
  // Expected bytes are zeros except 1-4 and 9-12, the two four-byte fields inside the first 100
  // bytes.
  Bytes expected(19, 0);
  std::copy(block.begin() + 16, block.begin() + 20, expected.begin() + 1);
  std::copy(block.begin() + 20, block.begin() + 24, expected.begin() + 9);
  EXPECT_EQ(Slice(address, 0, 19), expected);
}

}  // namespace
