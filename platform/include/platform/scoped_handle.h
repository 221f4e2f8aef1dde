// Owners for what the platform hands out: a HANDLE closed with CloseHandle
// and LocalAlloc memory freed with LocalFree when their owner goes, so that
// every early return of a function that opens several of them releases what
// it had opened. C++ only; the C declarations stay in handles.h and memory.h.
#pragma once

#include <memory>

#include "platform/handles.h"
#include "platform/memory.h"

namespace kav {

class ScopedHandle {
 public:
  ScopedHandle() = default;
  explicit ScopedHandle(HANDLE handle) : handle_(handle) {}
  ~ScopedHandle() { reset(); }
  ScopedHandle(ScopedHandle&& other) noexcept : handle_(other.release()) {}
  ScopedHandle& operator=(ScopedHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ScopedHandle(const ScopedHandle&) = delete;
  ScopedHandle& operator=(const ScopedHandle&) = delete;

  HANDLE get() const { return handle_; }
  // CreateFileA fails with INVALID_HANDLE_VALUE, the other creators with
  // NULL; neither is a handle to close.
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  explicit operator bool() const { return valid(); }

  HANDLE release() {
    HANDLE handle = handle_;
    handle_ = nullptr;
    return handle;
  }
  void reset(HANDLE handle = nullptr) {
    HANDLE old = handle_;
    handle_ = handle;
    if (old != nullptr && old != INVALID_HANDLE_VALUE) CloseHandle(old);
  }

 private:
  HANDLE handle_ = nullptr;
};

struct LocalFreeDeleter {
  void operator()(void* memory) const { LocalFree(memory); }
};
// Memory from LocalAlloc.
using ScopedLocalMemory = std::unique_ptr<void, LocalFreeDeleter>;

}  // namespace kav
