// The calling thread's deadline for blocking calls; see call_deadline.h.
#include "platform/call_deadline.h"

#include <algorithm>

namespace kav::platform {
namespace {

using Clock = std::chrono::steady_clock;

thread_local bool t_has_deadline = false;
thread_local Clock::time_point t_deadline;

}  // namespace

CallDeadline::CallDeadline(Clock::time_point at)
    : previous_(t_deadline), had_previous_(t_has_deadline) {
  t_deadline = had_previous_ ? std::min(previous_, at) : at;
  t_has_deadline = true;
}

CallDeadline::~CallDeadline() {
  t_deadline = previous_;
  t_has_deadline = had_previous_;
}

DWORD BoundByCallDeadline(DWORD timeout_ms) {
  if (!t_has_deadline) return timeout_ms;
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(t_deadline - Clock::now()).count();
  if (left <= 0) return 0;
  // INFINITE is the largest DWORD, so the bound always applies to it.
  return static_cast<DWORD>(std::min<long long>(left, timeout_ms));
}

bool CallDeadlinePassed() { return t_has_deadline && Clock::now() >= t_deadline; }

}  // namespace kav::platform
