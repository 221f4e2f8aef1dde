// The hand-over of traps from the event thread to SnmpExtensionTrap: a bounded
// queue of pending traps, one entry per event that passed the level. A full
// queue makes room by dropping its oldest entry; the agent sizes it at
// start-up for the event rings of its controllers.
#pragma once

#include <cstddef>
#include <deque>
#include <string>

#include "platform/thread_annotations.h"

struct PendingTrap {
  int specific = 0;     // event type * 128 + event code
  std::string message;  // the binding's text, without terminator
};

class TrapQueue {
 public:
  static constexpr size_t kDefaultCapacity = 64;
  explicit TrapQueue(size_t capacity = kDefaultCapacity);

  // Changes the capacity; entries beyond a smaller one are kept until taken.
  void SetCapacity(size_t capacity) EXCLUDES(m_Lock);
  size_t Capacity() const EXCLUDES(m_Lock);

  // Appends the trap. When the queue was full, its oldest entry is removed and
  // written to *dropped (if given) and the result is true.
  bool Push(PendingTrap trap, PendingTrap* dropped) EXCLUDES(m_Lock);
  // Takes the oldest entry out; false when the queue is empty.
  bool Pop(PendingTrap* out) EXCLUDES(m_Lock);
  size_t Size() const EXCLUDES(m_Lock);

 private:
  // The event thread's pollers push, the host's trap thread pops.
  mutable kav::Mutex m_Lock;
  std::deque<PendingTrap> m_Entries GUARDED_BY(m_Lock);
  size_t m_nCapacity GUARDED_BY(m_Lock);
};
