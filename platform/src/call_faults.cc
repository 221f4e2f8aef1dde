// Counted resource faults for tests; see testing.h.
#include "call_faults.h"

#include <atomic>

namespace kav::platform {
namespace {

constexpr int kCallFaults = 3;
// Calls left until the failing one; 0 when nothing is armed.
std::atomic<int> g_calls_left[kCallFaults];

bool Known(int call) { return call >= 0 && call < kCallFaults; }

}  // namespace

bool ShouldFailCall(KavCallFault call) {
  if (!Known(call)) return false;
  std::atomic<int>& left = g_calls_left[call];
  int before = left.load();
  while (before > 0 && !left.compare_exchange_weak(before, before - 1)) {
  }
  return before == 1;
}

}  // namespace kav::platform

extern "C" void KavTestFailCall(enum KavCallFault call, int k) {
  if (kav::platform::Known(call)) kav::platform::g_calls_left[call] = k > 0 ? k : 0;
}

extern "C" BOOL KavTestCallFaultArmed(enum KavCallFault call) {
  return kav::platform::Known(call) && kav::platform::g_calls_left[call] > 0 ? TRUE : FALSE;
}
