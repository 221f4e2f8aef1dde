// Running a comparison on one CPU. Each exchange of a benchmark hands work
// from one thread or process to another and back; on a virtual machine whose
// idle cores sleep deeply, where each hand-over lands (and how long the core
// there takes to wake) decides more of the time than the work itself, and
// moves ratios by several times between runs. On one CPU both sides of a
// comparison pay the same hand-overs, so their ratio holds still.
// KAV_BENCH_PIN=0 leaves the scheduler free.
#pragma once

#include <sched.h>

#include <cstdlib>
#include <cstring>

namespace kavbench {

// While it lives, the calling thread and every thread and process it starts
// run on the last CPU the caller may use (unless KAV_BENCH_PIN=0); afterwards
// the caller may use its CPUs as before (what it started stays on the one).
class OneCpu {
 public:
  OneCpu() {
    const char* pin = getenv("KAV_BENCH_PIN");
    if ((pin != nullptr && strcmp(pin, "0") == 0) ||
        sched_getaffinity(0, sizeof before_, &before_) != 0) {
      return;
    }
    int last = -1;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &before_)) last = cpu;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(last, &one);
    if (last >= 0 && sched_setaffinity(0, sizeof one, &one) == 0) cpu_ = last;
  }
  ~OneCpu() {
    if (cpu_ >= 0) sched_setaffinity(0, sizeof before_, &before_);
  }
  OneCpu(const OneCpu&) = delete;
  OneCpu& operator=(const OneCpu&) = delete;
  int cpu() const { return cpu_; }

 private:
  cpu_set_t before_{};
  int cpu_ = -1;
};

}  // namespace kavbench
