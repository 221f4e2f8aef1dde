// Which events of a controller's log were logged while kavsnmpd was stopped:
// those after the mark saved when it last ran and up to where the agent took
// the log up at this start (the agent reports everything after that itself).
#pragma once

#include <cstdint>
#include <vector>

#include "host/EventStateFile.h"

namespace kavhost {

enum class ReplayOutcome {
  kOtherRing,    // the ring's size changed: the saved pointer means nothing now
  kInOrder,      // the saved newest record lies where the pointers say
  kCameRound,    // it does not, and the ring is full: events were lost
  kStartedAnew,  // it does not, and the ring has empty slots: the log was cleared or restarted
};

struct ReplayPlan {
  ReplayOutcome outcome = ReplayOutcome::kInOrder;
  // Indices into the ring (0 the newest), oldest first.
  std::vector<int> indices;
};

// `ring` is the whole log as one read found it, newest first, one entry per
// slot; `read_pointer` the event pointer of that read, `start_pointer` the
// agent's at its start. Pointers count modulo the ring's size.
ReplayPlan PlanReplay(const SavedEventMark& saved, uint32_t start_pointer, uint32_t read_pointer,
                      const std::vector<EventRecord>& ring);

}  // namespace kavhost
