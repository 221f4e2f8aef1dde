// The pace of kavsnmpd's inform attempts as KAV_INFORM_ATTEMPT_MS sets it:
// bounded, validated, and the default when unset or refused.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "host/InformSender.h"

namespace kavhost {
namespace {

using std::chrono::milliseconds;

TEST(InformTimingTest, TheEnvironmentShortensTheAttemptsWithinBounds) {
  // Accepted values run from 50 to 3000 ms; the back-off step is a third of the wait, rounded down
  // (300 gives 100, 50 gives 16); unset or empty means the 3000 ms default with no warning.
  const struct {
    const char* value;  // nullptr: unset
    long attempt_ms, step_ms;
    bool warned;
  } cases[] = {
      {nullptr, 3000, 1000, false},
      {"", 3000, 1000, false},
      {"300", 300, 100, false},
      {"50", 50, 16, false},
      {"3000", 3000, 1000, false},
      {"49", 3000, 1000, true},
      {"3001", 3000, 1000, true},
      {"-5", 3000, 1000, true},
      {"300ms", 3000, 1000, true},
      {"many", 3000, 1000, true},
      {"99999999999999999999", 3000, 1000, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value != nullptr ? c.value : "(unset)");
    if (c.value == nullptr) {
      unsetenv("KAV_INFORM_ATTEMPT_MS");
    } else {
      setenv("KAV_INFORM_ATTEMPT_MS", c.value, 1);
    }
    std::string warning;
    const InformTiming timing = InformTimingFromEnvironment(&warning);
    EXPECT_EQ(timing.attempt_wait, milliseconds(c.attempt_ms));
    EXPECT_EQ(timing.back_off_step, milliseconds(c.step_ms));
    EXPECT_EQ(!warning.empty(), c.warned) << warning;
    // Every refused value, whether out of range, signed, suffixed, not a number or overflowing,
    // warns and names the default it falls back to.
    if (c.warned) EXPECT_NE(warning.find("each inform attempt waits 3 s"), std::string::npos);
  }
  // Leaves the variable unset for the tests that run after this one.
  unsetenv("KAV_INFORM_ATTEMPT_MS");
}

}  // namespace
}  // namespace kavhost
