// SIGTERM and SIGINT handling through a self-pipe watched by Net-SNMP's loop:
// the wake-up alone ends the loop's wait; the main loop then sees requested().
#include "host/StopSignal.h"

namespace kavhost {

bool StopSignal::Install(std::string* error) { return pipe_.Install(0, "signal pipe", error); }

void StopSignal::Watch() { pipe_.Watch(nullptr); }

void StopSignal::Unwatch() { pipe_.Unwatch(); }

bool StopSignal::requested() const { return pipe_.last_signal() != 0; }

const char* StopSignal::signal_name() const {
  const int number = pipe_.last_signal();
  return number == SIGINT ? "SIGINT" : number == SIGTERM ? "SIGTERM" : "signal";
}

}  // namespace kavhost
