// Names of the faults a simulated controller can show.
#include "sim/Simulator.h"

#include <iterator>

namespace kavsim {
namespace {

// Indexed by Fault's value; the static_assert catches a wrong count, not two names in the wrong
// order.
constexpr const char* kNames[] = {
    "delay-reply",        "split-reply",    "no-answer",       "refuse-writes",
    "fail-control",       "bad-checksum",   "bad-header",      "status-letter",
    "move-event-pointer", "oversize-reply", "drop-connection",
};
static_assert(std::size(kNames) == kFaultCount, "one name for every fault, in the order of Fault");

}  // namespace

// Values outside the enum's faults, kCount included, give "?".
const char* FaultName(Fault fault) {
  int i = static_cast<int>(fault);
  return i >= 0 && i < kFaultCount ? kNames[i] : "?";
}

// Exact, case-sensitive match; *fault is left unchanged when false.
bool ParseFault(const std::string& name, Fault* fault) {
  for (int i = 0; i < kFaultCount; ++i) {
    if (name == kNames[i]) {
      *fault = static_cast<Fault>(i);
      return true;
    }
  }
  return false;
}

std::vector<std::string> FaultNames() { return {std::begin(kNames), std::end(kNames)}; }

}  // namespace kavsim
