// Scratch areas of exchanges that overlap on four controllers at once are kept
// for the next exchanges instead of going back to the system.
#include "library/transport/ScratchBuffer.h"

#include <gtest/gtest.h>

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

}  // namespace
