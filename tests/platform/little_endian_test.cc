// The shared little-endian field helpers: values at unaligned offsets, the
// top bit of each width, and writes that read back.
#include "platform/little_endian.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(LittleEndianTest, ReadsLowByteFirstAtAnyOffset) {
  const uint8_t bytes[] = {0xAA, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x88};
  EXPECT_EQ(kav::ReadLe16(bytes + 1), 0x0201u);
  EXPECT_EQ(kav::ReadLe32(bytes + 1), 0x04030201u);
  EXPECT_EQ(kav::ReadLe64(bytes + 1), 0x8807060504030201ull);
  EXPECT_EQ(kav::ReadLe16(bytes + 7), 0x8807u);
}

TEST(LittleEndianTest, TopBitsStayUnsignedAndSignedReadsTwosComplement) {
  const uint8_t max[] = {0xFF, 0xFF, 0xFF, 0xFF};
  const uint8_t min[] = {0x00, 0x00, 0x00, 0x80};
  EXPECT_EQ(kav::ReadLe16(max), 0xFFFFu);
  EXPECT_EQ(kav::ReadLe32(max), 0xFFFFFFFFu);
  EXPECT_EQ(kav::ReadSignedLe32(max), -1);
  EXPECT_EQ(kav::ReadSignedLe32(min), INT32_MIN);
}

TEST(LittleEndianTest, WritesReadBackAndTouchOnlyTheirWidth) {
  struct Case {
    int width;
    uint64_t value;
  };
  for (const Case c : {Case{2, 0xBEEF}, Case{4, 0xDEADBEEF}, Case{8, 0x0123456789ABCDEFull}}) {
    uint8_t bytes[10] = {};
    bytes[0] = bytes[9] = 0x5A;
    switch (c.width) {
      case 2:
        kav::WriteLe16(bytes + 1, static_cast<uint16_t>(c.value));
        EXPECT_EQ(kav::ReadLe16(bytes + 1), c.value);
        break;
      case 4:
        kav::WriteLe32(bytes + 1, static_cast<uint32_t>(c.value));
        EXPECT_EQ(kav::ReadLe32(bytes + 1), c.value);
        break;
      default:
        kav::WriteLe64(bytes + 1, c.value);
        EXPECT_EQ(kav::ReadLe64(bytes + 1), c.value);
    }
    EXPECT_EQ(bytes[1], static_cast<uint8_t>(c.value)) << "width " << c.width;
    EXPECT_EQ(bytes[0], 0x5A);
    EXPECT_EQ(bytes[9], 0x5A);
    for (int i = 1 + c.width; i < 9; ++i) EXPECT_EQ(bytes[i], 0) << "width " << c.width;
  }
}

}  // namespace
