// Scratch areas of exchanges that overlap on four controllers at once are kept
// for the next exchanges instead of going back to the system, and read as zeros
// to a holder that needs them so.
#include "library/transport/ScratchBuffer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

namespace {

TEST(ScratchBufferTest, AreasOfFourOverlappingExchangesAreAllKept) {
  {
    // Two areas for each of four controllers' exchanges in flight together.
    std::vector<std::unique_ptr<ScratchBuffer>> areas;
    for (int i = 0; i < 8; ++i) {
      areas.push_back(std::make_unique<ScratchBuffer>());
      ASSERT_TRUE(*areas.back());
    }
    EXPECT_EQ(ScratchBuffer::Kept(), 0);
  }
  EXPECT_EQ(ScratchBuffer::Kept(), 8);
  // A ninth area given back on top of those goes back to the system.
  { ScratchBuffer one, two, three, four, five, six, seven, eight, nine; }
  EXPECT_EQ(ScratchBuffer::Kept(), 8);
}

// An area handed on reads as zeros to a holder that asks for them, however far
// the holders before wrote it: as far as they told, or, when one never told,
// all of it.
TEST(ScratchBufferTest, ZeroFilledClearsWhateverEarlierHoldersWrote) {
  constexpr size_t kLast = ScratchBuffer::kSize - 1;
  struct Case {
    const char* what;
    size_t written;  // bytes [0, written) are set, and byte kLast too when untold
    bool told;
  } cases[] = {
      {"told as far as written", 3000, true},
      {"told the whole area", ScratchBuffer::kSize, true},
      {"never told", 100, false},
  };
  for (const auto& c : cases) {
    {
      ScratchBuffer earlier;
      ASSERT_TRUE(earlier) << c.what;
      std::memset(earlier.get(), 0xAB, c.written);
      if (c.told) {
        earlier.Wrote(c.written);
      } else {
        earlier.get()[kLast] = 0xAB;
      }
    }
    ScratchBuffer later;
    ASSERT_TRUE(later) << c.what;
    const uint8_t* area = later.ZeroFilled();
    ASSERT_EQ(area, later.get()) << c.what;
    EXPECT_EQ(std::count(area, area + ScratchBuffer::kSize, 0),
              static_cast<std::ptrdiff_t>(ScratchBuffer::kSize))
        << c.what;
    later.Wrote(0);
  }
}

}  // namespace
