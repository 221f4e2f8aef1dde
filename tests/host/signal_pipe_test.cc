// kavsnmpd's signal self-pipe: a signal is kept until Net-SNMP's loop reads the
// pipe, signals caught meanwhile wake the loop once, and the signals get the
// chosen disposition back when the pipe ends.
#include "host/SignalPipe.h"

#include <gtest/gtest.h>
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/library/fd_event_manager.h>
#include <signal.h>
#include <sys/select.h>

#include <string>

namespace kavhost {
namespace {

// One pass of the loop's external events without waiting; the number of
// callbacks run.
int DispatchReadyFds() {
  int numfds = 0;
  fd_set readfds, writefds, exceptfds;
  FD_ZERO(&readfds);
  FD_ZERO(&writefds);
  FD_ZERO(&exceptfds);
  netsnmp_external_event_info(&numfds, &readfds, &writefds, &exceptfds);
  timeval none = {0, 0};
  int count = select(numfds, &readfds, &writefds, &exceptfds, &none);
  if (count <= 0) return 0;
  const int ready = count;
  netsnmp_dispatch_external_events(&count, &readfds, &writefds, &exceptfds);
  return ready;
}

sighandler_t Disposition(int number) {
  struct sigaction current;
  sigaction(number, nullptr, &current);
  return current.sa_handler;
}

TEST(SignalPipeTest, SignalsBeforeTheLoopWatchesWakeItOnce) {
  int wakes = 0;
  {
    SignalPipe pipe({SIGUSR2, SIGHUP}, SIG_DFL);
    std::string error;
    ASSERT_TRUE(pipe.Install(SA_RESTART, "test pipe", &error)) << error;
    EXPECT_EQ(pipe.last_signal(), 0);
    raise(SIGUSR2);
    raise(SIGHUP);
    EXPECT_EQ(pipe.last_signal(), SIGHUP);
    pipe.Watch([&wakes] { ++wakes; });
    DispatchReadyFds();
    EXPECT_EQ(wakes, 1);
    // Drained: nothing more until the next signal.
    DispatchReadyFds();
    EXPECT_EQ(wakes, 1);
    raise(SIGUSR2);
    DispatchReadyFds();
    EXPECT_EQ(wakes, 2);
    EXPECT_EQ(pipe.last_signal(), SIGUSR2);
    pipe.Unwatch();
    raise(SIGUSR2);
    EXPECT_EQ(DispatchReadyFds(), 0);
    EXPECT_EQ(wakes, 2);
  }
}

TEST(SignalPipeTest, EndingThePipeRestoresTheChosenDisposition) {
  const struct { sighandler_t disposition; } cases[] = {{SIG_IGN}, {SIG_DFL}};
  for (const auto& c : cases) {
    {
      SignalPipe pipe({SIGUSR2}, c.disposition);
      std::string error;
      ASSERT_TRUE(pipe.Install(0, "test pipe", &error)) << error;
      EXPECT_NE(Disposition(SIGUSR2), c.disposition);
      pipe.Watch(nullptr);
    }
    EXPECT_EQ(Disposition(SIGUSR2), c.disposition);
    EXPECT_EQ(DispatchReadyFds(), 0);
  }
}

}  // namespace
}  // namespace kavhost
