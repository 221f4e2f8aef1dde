// The BER value model: buffers, the element reader and the scalar classes,
// checked against the firmware dialect's encodings and readings.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library/snmp/BerElement.h"
#include "library/snmp/BerEncoding.h"
#include "library/snmp/SNMPInteger.h"
#include "library/snmp/SNMPNull.h"
#include "library/snmp/SNMPObjectIdentifier.h"
#include "library/snmp/SNMPOctetString.h"
#include "library/snmp/SNMPUnknownObject.h"
#include "tests/snmp/SnmpTestBytes.h"

namespace {

// The components are read into a list of capacity 512, so a longer identifier comes back cut to
// 512 entries.
std::vector<int32_t> Components(const SNMPObjectIdentifier& oid) {
  IntegerList list(512);
  oid.GetComponents(list);
  std::vector<int32_t> out;
  for (int32_t i = 0; i < list.GetCount(); ++i) out.push_back(list.Get(i));
  return out;
}

// With capacity 8, the first 5 bytes go in. An append that would need 9 bytes writes nothing, not
// a partial 3.
TEST(SnmpByteBuffer, AppendsAreAllOrNothing) {
  ByteBuffer buffer(8);
  const uint8_t five[5] = {1, 2, 3, 4, 5};
  buffer.AppendBytes(five, 0, 5);
  buffer.AppendBytes(five, 1, 4);  // 9 > 8: nothing
  EXPECT_EQ(ToBytes(buffer), Hex("01 02 03 04 05"));
  buffer.AppendBytes(five, 2, 3);  // exactly fills
  EXPECT_EQ(buffer.GetLength(), 8);
  // Once the buffer is full, even a single byte is refused, and the length stays 8.
  buffer.AppendByte(9);
  EXPECT_EQ(buffer.GetLength(), 8);

  // AppendText needs room for the terminating zero too. "abcd" needs 5 of 4 bytes and is refused.
  // "abc" uses 4, but only 3 are counted in the length.
  ByteBuffer text(4);
  text.AppendText("abcd");  // terminator would not fit
  EXPECT_EQ(text.GetLength(), 0);
  text.AppendText("abc");
  EXPECT_EQ(text.GetLength(), 3);
  EXPECT_EQ(text.GetData()[3], 0);

  // 505 + 10 = 515 is over the capacity of 512, so the second append adds nothing.
  ByteBuffer big(512);
  const Bytes filler(505, 0xAA);
  big.AppendBytes(filler.data(), 0, 505);
  big.AppendBytes(filler.data(), 0, 10);
  EXPECT_EQ(big.GetLength(), 505);
  // Bad arguments leave the buffer alone.
  big.AppendBytes(nullptr, 0, 1);
  // A negative offset or a negative count is refused in the same way as a null source.
  big.AppendBytes(filler.data(), -1, 1);
  big.AppendBytes(filler.data(), 0, -5);
  EXPECT_EQ(big.GetLength(), 505);
}

TEST(SnmpByteBuffer, AssignCutsAtCapacityAndReleasedBufferTakesNothing) {
  // The source holds 600 bytes, each the low 8 bits of its index.
  ByteBuffer source(600);
  for (int i = 0; i < 600; ++i) source.AppendByte(static_cast<uint8_t>(i));
  ByteBuffer target(512);
  target.AppendByte(0xEE);
  // Assign replaces the target's earlier byte instead of appending after it, and keeps only the
  // first 512 source bytes. So byte 511 equals source byte 511.
  target.Assign(source);
  ASSERT_EQ(target.GetLength(), 512);
  EXPECT_EQ(target.GetData()[511], static_cast<uint8_t>(511));

  // After Release the buffer has no storage: GetData is null and every later append is ignored.
  target.Release();
  target.AppendByte(1);
  target.AppendText("x");
  EXPECT_EQ(target.GetLength(), 0);
  EXPECT_EQ(target.GetData(), nullptr);
}

// With capacity 3, the fourth Append is dropped. Get outside 0..count-1 gives 0. Assign into
// capacity 2 keeps the first two items, 7 and 8.
TEST(SnmpIntegerList, GetOutsideTheItemsIsZeroAndAssignCuts) {
  IntegerList list(3);
  for (int v : {7, 8, 9, 10}) list.Append(v);
  EXPECT_EQ(list.GetCount(), 3);
  EXPECT_EQ(list.Get(2), 9);
  EXPECT_EQ(list.Get(3), 0);
  EXPECT_EQ(list.Get(-1), 0);
  IntegerList small(2);
  small.Assign(list);
  EXPECT_EQ(small.GetCount(), 2);
  EXPECT_EQ(small.Get(1), 8);
}

// The content is the fewest big-endian bytes of the value read as unsigned, with no 00 added
// before a set high bit. So 128 is the single byte 80, 0x12345 is 01 23 45, 0 still takes one
// byte, and every negative value takes four.
TEST(SnmpBerEncoding, IntegersHaveNoSignByte) {
  const struct {
    int32_t value;
    const char* encoding;
  } cases[] = {
      {0, "02 01 00"},
      {1, "02 01 01"},
      {127, "02 01 7F"},
      {128, "02 01 80"},
      {255, "02 01 FF"},
      {256, "02 02 01 00"},
      {-1, "02 04 FF FF FF FF"},
      {-128, "02 04 FF FF FF 80"},
      {2147483647, "02 04 7F FF FF FF"},
      {0x12345, "02 03 01 23 45"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToHex(EncodeToBytes(SNMPInteger(c.value))), ToHex(Hex(c.encoding))) << c.value;
  }
  // The application types share the encoding with their own identifier.
  EXPECT_EQ(EncodeToBytes(SNMPTimeTicks(128)), Hex("43 01 80"));
  // UInteger32 with -1 gives the same four FF bytes as SNMPInteger, under its own identifier 47.
  EXPECT_EQ(EncodeToBytes(SNMPUInteger32(-1)), Hex("47 04 FF FF FF FF"));
}

// Content bytes are shifted in big-endian with no sign extension, and only the low 32 bits stay.
// FF is 255, and a leading 00 changes nothing. Of the five bytes 01..05, the last four remain,
// giving 0x02030405. Empty content reads 0. TimeTicks reads content the same way.
TEST(SnmpBerEncoding, IntegerContentReadsBackUnsigned) {
  const struct {
    const char* content;
    int32_t value;
  } cases[] = {
      {"80", 128},
      {"FF", 255},
      {"FF FF FF FF", -1},
      {"00 FF FF FF FF", -1},
      {"", 0},
      {"01 00", 256},
      {"01 02 03 04 05", 0x02030405},
  };
  for (const auto& c : cases) {
    ByteBuffer content(512);
    Fill(content, Hex(c.content));
    EXPECT_EQ(SNMPInteger(content).GetValue(), c.value) << c.content;
    EXPECT_EQ(SNMPTimeTicks(content).GetValue(), c.value) << c.content;
  }
}

// Below 128 the length is one byte. From 128 up, a first byte 0x80 | n is followed by n big-endian
// bytes: 300 is 0x012C, giving 82 01 2C, and 16777216 needs four bytes, giving 84.
TEST(SnmpBerEncoding, LengthBytes) {
  const struct {
    uint32_t n;
    const char* bytes;
  } cases[] = {
      {0, "00"},         {127, "7F"},       {128, "81 80"},         {255, "81 FF"},
      {256, "82 01 00"}, {300, "82 01 2C"}, {70000, "83 01 11 70"}, {16777216, "84 01 00 00 00"},
  };
  for (const auto& c : cases) {
    ByteBuffer out(16);
    EncodeLength(c.n, out);
    EXPECT_EQ(ToHex(ToBytes(out)), ToHex(Hex(c.bytes))) << c.n;
  }
}

// Encode checks the whole element against the room left before writing. With 2 of 5 bytes used,
// the integer 256 does not fit and nothing of it is written, while a 3-byte integer fills the
// buffer exactly.
TEST(SnmpBerEncoding, AnElementThatDoesNotFitIsLeftOutWhole) {
  ByteBuffer out(5);
  out.AppendBytes(Hex("AA BB").data(), 0, 2);
  SNMPInteger(256).Encode(out);  // 4 bytes into 3 left
  EXPECT_EQ(ToBytes(out), Hex("AA BB"));
  SNMPInteger(1).Encode(out);  // 3 bytes fit exactly
  EXPECT_EQ(ToBytes(out), Hex("AA BB 02 01 01"));
}

// The first two components share one byte, 40 * x0 + x1, and each later component is base-128 with
// the high bit on every byte but the last. 200 is 1 * 128 + 72, giving 81 48. 16384 takes three
// bytes, 81 80 00. A lone "2" gives 40 * 2 = 0x50, and empty text gives empty content.
TEST(SnmpObjectIdentifier, Encodings) {
  const struct {
    const char* text;
    const char* encoding;
  } cases[] = {
      {"1.3.6.1.2.1.1.1.0", "06 08 2B 06 01 02 01 01 01 00"},
      {"1.3.6.1.4.1.200", "06 07 2B 06 01 04 01 81 48"},
      {"1.3.128", "06 03 2B 81 00"},
      {"1.3.16383", "06 03 2B FF 7F"},
      {"1.3.16384", "06 04 2B 81 80 00"},
      {"", "06 00"},
      {"0", "06 01 00"},
      {"2", "06 01 50"},
      // First byte is the low 8 bits of 40 * x0 + x1, never a base-128 value.
      {"7.0", "06 01 18"},
      // Components keep their 32-bit pattern: -1 is 4294967295.
      {"1.3.-1", "06 06 2B 8F FF FF FF 7F"},
      {"1.3.4294967295", "06 06 2B 8F FF FF FF 7F"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ToHex(EncodeToBytes(SNMPObjectIdentifier(c.text))), ToHex(Hex(c.encoding))) << c.text;
  }
}

// The first sub-identifier, itself read in base 128, is split into value / 40 and value % 40. So
// 0x58 (88) gives 2 and 8, and 16384 gives 409 and 24. A trailing byte with its high bit set
// starts a sub-identifier that never ends, and it is dropped.
TEST(SnmpObjectIdentifier, ContentReadings) {
  const struct {
    const char* content;
    std::vector<int32_t> components;
  } cases[] = {
      {"2B 06 01 02 01 01 01 00", {1, 3, 6, 1, 2, 1, 1, 1, 0}},
      {"2B 81", {1, 3}},  // unfinished sub-identifier ignored
      {"", {}},
      {"81", {}},
      {"2B 81 48", {1, 3, 200}},
      {"58", {2, 8}},  // 88: no special case above 80
      {"2B 8F FF FF FF 7F", {1, 3, -1}},
      {"81 80 00", {409, 24}},  // 16384 as the first sub-identifier
  };
  for (const auto& c : cases) {
    ByteBuffer content(512);
    Fill(content, Hex(c.content));
    EXPECT_EQ(Components(SNMPObjectIdentifier(content)), c.components) << c.content;
  }
}

// As the cases show, empty parts between dots give no component, while a part with no digits gives
// 0. Spaces split components like dots, a leading sign is taken, and digits stop at the first
// other character.
TEST(SnmpObjectIdentifier, TextReadings) {
  const struct {
    const char* text;
    std::vector<int32_t> components;
  } cases[] = {
      {".1.3.6", {1, 3, 6}},
      {"1..3", {1, 3}},
      {"1.x.3", {1, 0, 3}},
      {" 1 3. 6 ", {1, 3, 6}},
      {"1.+3.-2.5x", {1, 3, -2, 5}},
      {"", {}},
      {"...", {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Components(SNMPObjectIdentifier(c.text)), c.components) << c.text;
  }
  // A null text gives an identifier with no components.
  EXPECT_TRUE(Components(SNMPObjectIdentifier(static_cast<const char*>(nullptr))).empty());
}

TEST(SnmpObjectIdentifier, LongTextsAreReadWholeUpToTheListCapacity) {
  std::string text = "1.3";
  // The text has 602 components, more than the 512-entry list in Components can take, so the list
  // ends at its capacity.
  for (int i = 0; i < 600; ++i) text += ".7";
  const auto components = Components(SNMPObjectIdentifier(text.c_str()));
  ASSERT_EQ(components.size(), 512u);
  EXPECT_EQ(components[511], 7);
}

// Content over 512 bytes is not kept. 512 bytes encode as 04 82 02 00 plus content, 516 bytes,
// which needs a 1024-byte target. 513 bytes give an empty string.
TEST(SnmpOctetString, EncodingsAndConstruction) {
  EXPECT_EQ(EncodeToBytes(SNMPOctetString("abc")), Hex("04 03 61 62 63"));
  EXPECT_EQ(EncodeToBytes(SNMPOctetString()), Hex("04 00"));
  EXPECT_EQ(EncodeToBytes(SNMPOctetString(static_cast<const char*>(nullptr))), Hex("04 00"));

  const std::string two_hundred(200, 'z');
  EXPECT_EQ(EncodeToBytes(SNMPOctetString(two_hundred.c_str())),
            Concat(Hex("04 81 C8"), Bytes(200, 'z')));
  EXPECT_EQ(EncodeToBytes(SNMPOctetString(std::string(512, 'q').c_str()), 1024).size(), 516u);
  EXPECT_EQ(EncodeToBytes(SNMPOctetString(std::string(513, 'q').c_str())), Hex("04 00"));

  ByteBuffer content(600);
  Fill(content, Hex("61 00 62"));
  // Built from a buffer, the string keeps its zero byte in the middle.
  SNMPOctetString copy(content);
  ByteBuffer out(512);
  copy.GetContent(out);
  EXPECT_EQ(ToBytes(out), Hex("61 00 62"));
  // Fill puts 513 bytes into the buffer, which is over the limit, so the string made from it is
  // empty.
  Fill(content, Bytes(513, 1));
  EXPECT_EQ(EncodeToBytes(SNMPOctetString(content)), Hex("04 00"));
}

// An IP address keeps its content only at exactly four bytes, and is encoded under the
// octet-string identifier 04. Any other length gives an empty string.
TEST(SnmpOctetString, IpAddressKeepsExactlyFourBytes) {
  const struct {
    const char* content;
    const char* encoding;
  } cases[] = {
      {"C0 A8 01 02", "04 04 C0 A8 01 02"},
      {"C0 A8 01 02 03", "04 00"},
      {"C0 A8 01", "04 00"},
      {"", "04 00"},
  };
  for (const auto& c : cases) {
    ByteBuffer content(512);
    Fill(content, Hex(c.content));
    EXPECT_EQ(ToHex(EncodeToBytes(SNMPIPAddress(content))), ToHex(Hex(c.encoding))) << c.content;
  }
}

TEST(SnmpNullAndUnknown, Encodings) {
  EXPECT_EQ(EncodeToBytes(SNMPNull()), Hex("05 00"));
  ByteBuffer content(512);
  Fill(content, Hex("01 02"));
  // The unknown object reports tag 00 and encodes its raw content again under that tag.
  SNMPUnknownObject unknown(content);
  EXPECT_EQ(unknown.GetTag(), 0x00);
  EXPECT_EQ(EncodeToBytes(unknown), Hex("00 02 01 02"));
}

// One expected result of ReadElement: whether the element lies wholly in its source, its tag, and
// its size counted from the tag. When the element is cut short, size is the count of bytes from
// the offset to the end of the source. Content is empty whenever the read fails or the content
// passes 512 bytes.
struct ReadCase {
  const char* name;
  Bytes source;
  int32_t offset;
  bool whole;
  uint8_t tag;
  int32_t size;
  Bytes content;
};

TEST(SnmpReadElement, StaysInsideItsSource) {
  const Bytes two_hundred(200, 0x5A);
  const Bytes six_hundred(600, 0x11);
  // Up to four length bytes after 0x80 | n are accepted and five are refused. The indefinite form
  // 80 reads as empty content of size 2. A 32-bit length of FFFFFFFF does not fit the source and
  // is refused. An offset outside the source gives tag 0 and size 0.
  const ReadCase cases[] = {
      {"long form", Concat(Hex("04 81 C8"), two_hundred), 0, true, 0x04, 203, two_hundred},
      {"content over 512", Concat(Hex("04 82 02 58"), six_hundred), 0, true, 0x04, 604, {}},
      {"at an offset", Hex("05 00 02 01 07"), 2, true, 0x02, 3, Hex("07")},
      {"indefinite form", Hex("30 80 02 01 01"), 0, true, 0x30, 2, {}},
      {"four length bytes", Hex("04 84 00 00 00 01 AA"), 0, true, 0x04, 7, Hex("AA")},
      {"trailing bytes ignored", Hex("02 01 05 FF FF"), 0, true, 0x02, 3, Hex("05")},
      {"tag only", Hex("04"), 0, false, 0x04, 1, {}},
      {"content cut short", Hex("04 05 01 02"), 0, false, 0x04, 4, {}},
      {"length bytes cut short", Hex("04 82 01"), 0, false, 0x04, 3, {}},
      {"five length bytes", Hex("04 85 00 00 00 00 01 AA"), 0, false, 0x04, 8, {}},
      {"32-bit length", Hex("04 84 FF FF FF FF 00"), 0, false, 0x04, 7, {}},
      {"length past the end by one", Hex("30 03 05 00"), 0, false, 0x30, 4, {}},
      {"offset at the end", Hex("05 00"), 2, false, 0x00, 0, {}},
      {"negative offset", Hex("05 00"), -1, false, 0x00, 0, {}},
      {"empty source", {}, 0, false, 0x00, 0, {}},
  };
  for (const auto& c : cases) {
    // An exactly-sized source, so ASan sees any read past its end.
    ByteBuffer source(static_cast<int32_t>(c.source.size()));
    Fill(source, c.source);
    // A fresh element for each case, so no field carries over from the previous read.
    BerElement element;
    EXPECT_EQ(ReadElement(source, c.offset, element), c.whole) << c.name;
    EXPECT_EQ(element.tag, c.tag) << c.name;
    EXPECT_EQ(element.size, c.size) << c.name;
    EXPECT_EQ(ToBytes(element.content), c.content) << c.name;
  }
}

// A second read into the same element replaces every field. The empty string at offset 4 leaves
// size 2 and empty content, not the first element's two bytes.
TEST(SnmpReadElement, RefillsTheSameElement) {
  ByteBuffer source(512);
  Fill(source, Hex("04 02 61 62 04 00"));
  BerElement element;
  ASSERT_TRUE(ReadElement(source, 0, element));
  ASSERT_TRUE(ReadElement(source, 4, element));
  EXPECT_EQ(element.size, 2);
  EXPECT_EQ(element.content.GetLength(), 0);
}

}  // namespace
