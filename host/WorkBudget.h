// The bounds of the work waiting for kavsnmpd's controller workers: queries
// and their bindings, per controller, in all, and per source address, so that
// a flood of requests costs a bounded amount of memory and one source cannot
// take every place in a controller's queue. Not locked: its owner
// (ControllerWorkers) holds its own lock around every call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>

namespace kavhost {

// A source's part of one controller's bounds is half of them.
struct WorkLimits {
  size_t queries_per_controller = 64;
  size_t bindings_per_controller = 2048;
  size_t queries_in_all = 128;
  size_t bindings_in_all = 4096;
};

class WorkBudget {
 public:
  static constexpr uint32_t kSlots = 5;  // controllers 1-4 and the no-controller slot

  explicit WorkBudget(WorkLimits limits = WorkLimits()) : limits_(limits) {}

  // Takes the share of a query of `bindings` bindings for `slot` from
  // `source` ("" for the host's own queries, which have no source share);
  // false, taking nothing, when it would go over a bound.
  bool Take(uint32_t slot, const std::string& source, size_t bindings);
  // Gives back a share taken with the same arguments.
  void Give(uint32_t slot, const std::string& source, size_t bindings);

 private:
  struct Load {
    size_t queries = 0;
    size_t bindings = 0;
  };

  const WorkLimits limits_;
  Load slots_[kSlots];
  Load total_;
  // Per slot and source; an entry goes when its load is back to nothing.
  std::map<std::pair<uint32_t, std::string>, Load> sources_;
};

}  // namespace kavhost
