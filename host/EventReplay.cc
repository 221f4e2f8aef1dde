// The choice of the events to send again; see EventReplay.h.
//
// The one-byte pointer alone cannot tell a ring that came round whole while
// kavsnmpd was stopped, so the newest record sent before the stop is looked
// for where the pointers say it must lie now. Found there, the events after
// it are exactly the missed ones. Not found, the ring came round (or the log
// started anew): every record it still holds from before the agent's start
// is sent, and the caller says that some may be lost.
#include "host/EventReplay.h"

#include <algorithm>

namespace kavhost {
namespace {

bool Empty(const EventRecord& record) {
  return std::all_of(record.begin(), record.end(), [](uint8_t b) { return b == 0; });
}

}  // namespace

ReplayPlan PlanReplay(const SavedEventMark& saved, uint32_t start_pointer, uint32_t read_pointer,
                      const std::vector<EventRecord>& ring) {
  ReplayPlan plan;
  const uint32_t slots = static_cast<uint32_t>(ring.size());
  if (slots == 0 || saved.slots != slots) {
    plan.outcome = ReplayOutcome::kOtherRing;
    return plan;
  }
  // Logged since the agent's start (it sends those), and while stopped.
  const uint32_t since_start = (read_pointer % slots + slots - start_pointer % slots) % slots;
  const uint32_t while_stopped = (start_pointer % slots + slots - saved.pointer % slots) % slots;
  const uint32_t last_sent = since_start + while_stopped;
  if (last_sent < slots && ring[last_sent] == saved.newest) {
    for (uint32_t i = last_sent; i > since_start; --i)
      plan.indices.push_back(static_cast<int>(i - 1));
    return plan;
  }
  uint32_t held = 0;
  while (held < slots && !Empty(ring[held])) ++held;
  plan.outcome = held < slots ? ReplayOutcome::kStartedAnew : ReplayOutcome::kCameRound;
  for (uint32_t i = held; i > since_start; --i) plan.indices.push_back(static_cast<int>(i - 1));
  return plan;
}

}  // namespace kavhost
