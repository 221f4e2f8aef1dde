// The bounds of the waiting work; see WorkBudget.h.
#include "host/WorkBudget.h"

namespace kavhost {

bool WorkBudget::Take(uint32_t slot, const std::string& source, size_t bindings) {
  if (slot >= kSlots) return false;
  Load& controller = slots_[slot];
  if (controller.queries + 1 > limits_.queries_per_controller ||
      controller.bindings + bindings > limits_.bindings_per_controller ||
      total_.queries + 1 > limits_.queries_in_all ||
      total_.bindings + bindings > limits_.bindings_in_all) {
    return false;
  }
  if (!source.empty()) {
    auto it = sources_.find({slot, source});
    const Load held = it == sources_.end() ? Load() : it->second;
    if (held.queries + 1 > limits_.queries_per_controller / 2 ||
        held.bindings + bindings > limits_.bindings_per_controller / 2) {
      return false;
    }
    Load& share = sources_[{slot, source}];
    ++share.queries;
    share.bindings += bindings;
  }
  ++controller.queries;
  controller.bindings += bindings;
  ++total_.queries;
  total_.bindings += bindings;
  return true;
}

void WorkBudget::Give(uint32_t slot, const std::string& source, size_t bindings) {
  if (slot >= kSlots) return;
  Load& controller = slots_[slot];
  --controller.queries;
  controller.bindings -= bindings;
  --total_.queries;
  total_.bindings -= bindings;
  if (source.empty()) return;
  auto it = sources_.find({slot, source});
  if (it == sources_.end()) return;
  --it->second.queries;
  it->second.bindings -= bindings;
  if (it->second.queries == 0) sources_.erase(it);
}

}  // namespace kavhost
