// A deadline for the blocking calls of one thread. A program that must give up
// on a controller after a while (kavctl's --timeout) sets one around its work;
// every wait of that thread in the platform then ends by it: device control
// calls (beside their own KAV_DEVICE_TIMEOUT_MS), WaitForSingleObject (the
// port locks among them) and Sleep. A call made after the deadline has passed
// does not wait at all: DeviceIoControl fails with ERROR_SEM_TIMEOUT without
// sending, a wait only tries once. The layers above need not know: their
// polls fail, and they report the controller as not answering.
#pragma once

#ifdef _WIN32
// Not in the Windows build: the deadline bounds the Linux stand-ins' waits; the programs that set
// one (kavctl) are not built for Windows.
#error "Linux only"
#endif

#include <chrono>
#include <cstdint>

#include "platform/win_types.h"

namespace kav::platform {

// Sets the calling thread's deadline for its lifetime and restores the one
// before it (an earlier, stricter deadline stays in force).
class CallDeadline {
 public:
  explicit CallDeadline(std::chrono::steady_clock::time_point at);
  ~CallDeadline();
  CallDeadline(const CallDeadline&) = delete;
  CallDeadline& operator=(const CallDeadline&) = delete;

 private:
  std::chrono::steady_clock::time_point previous_;
  bool had_previous_;
};

// `timeout_ms` shortened to what is left before the calling thread's
// deadline (INFINITE included); unchanged without a deadline.
DWORD BoundByCallDeadline(DWORD timeout_ms);

// The calling thread has a deadline and it has passed.
bool CallDeadlinePassed();

}  // namespace kav::platform
