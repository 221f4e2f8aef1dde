// The small process-wide store of scratch areas behind ScratchBuffer. Threads
// take and return areas with atomic exchanges; no lock is held.
#include "library/transport/ScratchBuffer.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>

namespace {

// One exchange at a time per controller (the agent's entry and port locks),
// up to four controllers, each command with two areas. The agent polls each
// controller on a thread of its own, so the four polls of a second overlap;
// with fewer kept areas, every second some of them went back to the system
// and were faulted in again.
constexpr int kKeptAreas = 8;

// Each area carries, just past its kSize bytes, how far it has been written,
// so that the count travels with the area through the store.
constexpr size_t kAllocation = ScratchBuffer::kSize + sizeof(size_t);

size_t WrittenMark(const uint8_t* area) {
  size_t written;
  std::memcpy(&written, area + ScratchBuffer::kSize, sizeof written);
  return written;
}

void SetWrittenMark(uint8_t* area, size_t written) {
  std::memcpy(area + ScratchBuffer::kSize, &written, sizeof written);
}

// Plain atomics with trivial destructors: they stay usable by an exchange that
// is still finishing while the library is being unloaded.
std::atomic<uint8_t*> g_kept[kKeptAreas] = {};
std::atomic<bool> g_closed{false};

// When the library is unloaded (or the process ends) the kept areas are freed,
// and areas given back after that are freed at once instead of kept.
struct ReleaseKeptAreas {
  ~ReleaseKeptAreas() {
    g_closed.store(true);
    for (auto& slot : g_kept) std::free(slot.exchange(nullptr));
  }
} g_release_at_unload;

}  // namespace

ScratchBuffer::ScratchBuffer() : m_pData(nullptr), m_nWritten(kSize) {
  for (auto& slot : g_kept) {
    m_pData = slot.exchange(nullptr, std::memory_order_acquire);
    if (m_pData != nullptr) {
      m_nWritten = WrittenMark(m_pData);
      return;
    }
  }
  // Fresh memory holds anything.
  m_pData = static_cast<uint8_t*>(std::malloc(kAllocation));
}

ScratchBuffer::~ScratchBuffer() {
  if (m_pData == nullptr) return;
  SetWrittenMark(m_pData, m_bTold ? m_nWritten : kSize);
  if (!g_closed.load()) {
    for (auto& slot : g_kept) {
      uint8_t* expected = nullptr;
      if (slot.compare_exchange_strong(expected, m_pData, std::memory_order_release,
                                       std::memory_order_relaxed)) {
        // Closing may have begun meanwhile; take the area back if so.
        if (g_closed.load()) std::free(slot.exchange(nullptr));
        return;
      }
    }
  }
  std::free(m_pData);
}

uint8_t* ScratchBuffer::ZeroFilled() {
  if (m_pData == nullptr) return nullptr;
  std::memset(m_pData, 0, m_nWritten);
  m_nWritten = 0;
  return m_pData;
}

void ScratchBuffer::Wrote(size_t extent) {
  m_nWritten = std::max(m_nWritten, std::min(extent, kSize));
  m_bTold = true;
}

int ScratchBuffer::Kept() {
  int kept = 0;
  for (const auto& slot : g_kept) kept += slot.load(std::memory_order_relaxed) != nullptr;
  return kept;
}
