// kavctl's bound on waiting for controllers (--timeout). A controller that
// stops answering must not hold a command for the library's own time-outs
// (a minute an exchange, polled) or the port lock's: the bound is passed down
// to the platform as the working thread's call deadline
// (platform/call_deadline.h), which ends every device call, lock wait and
// pause of that thread by it. The library then fails the exchange like any
// other, and kavctl reports the controller as not answering. Each
// controller's work runs on a thread of its own, so a stalled controller
// costs the others nothing, and every thread ends by the deadline and is
// joined: none is left behind holding a controller.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "tools/kavctl/Commands.h"

namespace kavctl {

class Deadline {
 public:
  explicit Deadline(int seconds);
  std::chrono::steady_clock::time_point at() const { return at_; }
  int seconds() const { return seconds_; }
  bool Passed() const { return std::chrono::steady_clock::now() >= at_; }

 private:
  int seconds_;
  std::chrono::steady_clock::time_point at_;
};

// Runs work(c) for each controller that still answers, each on a thread of
// its own under the deadline, after attaching it if it is not yet, and
// returns once all have returned. With
// standard error on a terminal it says, after a second, which controllers it
// is still waiting for. The work must not write to `io`.
void RunOnEach(Controllers& controllers, Io& io, const Deadline& deadline,
               const std::function<void(Controller&)>& work);

// After work on `c` ended with `status`: whether the controller did not
// answer (the deadline passed, or the library's own exchange time-out). Such
// a controller is marked (c.answering false) and left alone from then on.
bool MarkIfNotAnswering(Controller& c, int status, const Deadline& deadline);

// "kavctl: controller #2 (port 9): not answering (no answer within 10 s)"
// on standard error; returns kExitNotAnswering.
int ReportNotAnswering(Io& io, const Controller& c, const Deadline& deadline);

}  // namespace kavctl
