// The scoped owners of platform handles: a handle is closed exactly once,
// when its owner goes or takes another, and never after it was released.
#include "platform/scoped_handle.h"

#include <gtest/gtest.h>

#include <utility>

#include "platform/windows.h"

namespace {

HANDLE NewEvent() { return CreateEventA(nullptr, TRUE, FALSE, nullptr); }

// The handle table knows closed handles: SetEvent on one fails.
bool IsOpen(HANDLE event) { return SetEvent(event) != FALSE; }

TEST(ScopedHandleTest, ClosesWhenItsOwnerGoes) {
  HANDLE event = NewEvent();
  {
    kav::ScopedHandle owner(event);
    EXPECT_TRUE(owner.valid());
    EXPECT_EQ(owner.get(), event);
    EXPECT_TRUE(IsOpen(event));
  }
  EXPECT_FALSE(IsOpen(event));
}

TEST(ScopedHandleTest, MovesResetsAndReleasesCloseExactlyOnce) {
  HANDLE first = NewEvent();
  HANDLE second = NewEvent();
  kav::ScopedHandle a(first);
  kav::ScopedHandle b(std::move(a));
  EXPECT_FALSE(a.valid());
  EXPECT_EQ(b.get(), first);

  b = kav::ScopedHandle(second);  // the first goes, the second is kept
  EXPECT_FALSE(IsOpen(first));
  EXPECT_TRUE(IsOpen(second));

  HANDLE released = b.release();
  EXPECT_FALSE(b.valid());
  b.reset();
  EXPECT_TRUE(IsOpen(released));
  EXPECT_TRUE(CloseHandle(released));
}

TEST(ScopedHandleTest, FailedCreationsAreNotHandles) {
  for (HANDLE failed : {static_cast<HANDLE>(nullptr), INVALID_HANDLE_VALUE}) {
    kav::ScopedHandle owner(failed);
    EXPECT_FALSE(owner.valid());
    EXPECT_FALSE(static_cast<bool>(owner));
  }
}

TEST(ScopedLocalMemoryTest, FreesWhatLocalAllocGave) {
  kav::ScopedLocalMemory memory(LocalAlloc(LMEM_ZEROINIT, 64));
  ASSERT_NE(memory, nullptr);
  EXPECT_EQ(static_cast<unsigned char*>(memory.get())[63], 0);
  // Released by the owner; AddressSanitizer reports a leak or a double free.
}

}  // namespace
