// The rules of the informs waiting for one receiver: order with one in
// flight, the back-off schedule, the retry window and the bound.
#include <gtest/gtest.h>

#include <string>

#include "host/InformQueue.h"

namespace kavhost {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Queue = InformQueue<std::string>;

// A fixed start 1000 s past the clock's epoch; every push, attempt and deadline below is timed
// from it, so no result depends on the real clock.
const InformClock::time_point t0 = InformClock::time_point() + seconds(1000);

TEST(InformQueueTest, SendsInOrderWithOneInFlight) {
  // A bound of 8 entries and a retry window of 300 s, neither reached here.
  Queue queue(8, seconds(300));
  // Push returns the entries it gave up to make room; empty means none.
  for (const char* name : {"a", "b", "c"}) EXPECT_TRUE(queue.Push(name, t0).empty());
  Queue::Entry* first = queue.Next(t0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->payload, "a");
  uint64_t a = first->id;
  // Next hands out nothing while an attempt is unanswered, so the entries go one at a time in push
  // order.
  EXPECT_EQ(queue.Next(t0), nullptr) << "a second one while the first is in flight";
  EXPECT_TRUE(queue.Acknowledged(a, t0));
  // Only the first answer to an attempt's id counts; a repeat returns false.
  EXPECT_FALSE(queue.Acknowledged(a, t0)) << "a second answer to the same attempt";
  for (const char* name : {"b", "c"}) {
    Queue::Entry* next = queue.Next(t0);
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->payload, name);
    EXPECT_TRUE(queue.Acknowledged(next->id, t0));
  }
  EXPECT_EQ(queue.size(), 0u);
  EXPECT_EQ(queue.Next(t0), nullptr);
}

TEST(InformQueueTest, WaitsLongerAfterEachUnansweredAttemptAndStartsAfreshAfterAnAnswer) {
  Queue queue(8, seconds(3600));
  queue.Push("a", t0);
  InformClock::time_point now = t0;
  // Each failure doubles the wait from the 1 s step, capped at 30 s: 1, 2, 4, 8, 16, then 32 cut
  // to 30.
  const int expected[] = {1, 2, 4, 8, 16, 30, 30, 30};
  for (int wait : expected) {
    Queue::Entry* entry = queue.Next(now);
    ASSERT_NE(entry, nullptr);
    // The back-off is counted from the failure's time, not the attempt's, so due is the failure
    // time plus the wait.
    now += seconds(3);  // the attempt's wait for an answer
    EXPECT_TRUE(queue.Failed(entry->id, now).empty());
    EXPECT_EQ(queue.due(), now + seconds(wait));
    EXPECT_EQ(queue.Next(queue.due() - milliseconds(1)), nullptr) << "before the back-off ends";
    now = queue.due();
  }
  Queue::Entry* entry = queue.Next(now);
  ASSERT_NE(entry, nullptr);
  // Eight failed attempts and this ninth.
  EXPECT_EQ(entry->attempts, 9);
  EXPECT_TRUE(queue.Acknowledged(entry->id, now));
  queue.Push("b", now);
  entry = queue.Next(now);
  ASSERT_NE(entry, nullptr);
  EXPECT_TRUE(queue.Failed(entry->id, now).empty());
  // After an acknowledgement the next entry's first failure waits a single step again.
  EXPECT_EQ(queue.due(), now + seconds(1)) << "an answer resets the back-off";
}

TEST(InformQueueTest, TheBackOffScalesWithItsStep) {
  for (const InformClock::duration step :
       {InformClock::duration(seconds(1)), InformClock::duration(milliseconds(100))}) {
    SCOPED_TRACE(std::chrono::duration_cast<milliseconds>(step).count());
    // The third argument is the step; with 100 ms the waits are 100, 200, 400, 800, 1600 ms, then
    // capped at 3000 ms.
    Queue queue(8, seconds(3600), step);
    queue.Push("a", t0);
    InformClock::time_point now = t0;
    for (int steps : {1, 2, 4, 8, 16, 30, 30}) {
      Queue::Entry* entry = queue.Next(now);
      ASSERT_NE(entry, nullptr);
      EXPECT_TRUE(queue.Failed(entry->id, now).empty());
      EXPECT_EQ(queue.due(), now + step * steps);
      // A tenth of a step before due is still too early.
      EXPECT_EQ(queue.Next(queue.due() - step / 10), nullptr) << "before the back-off ends";
      now = queue.due();
    }
  }
}

TEST(InformQueueTest, GivesUpWhenTheWindowIsOverWithTheLastAttemptAtItsEnd) {
  Queue queue(8, seconds(13));
  queue.Push("old", t0);
  queue.Push("newer", t0 + seconds(12));
  InformClock::time_point now = t0;
  // Each attempt waits 3 s: attempts at 0, 4 (3 + 1), 9 (7 + 2) and, instead
  // of 12 + 4, at the window's end, 13; the window is over when that one fails.
  std::vector<Queue::Entry> given_up;
  int attempts = 0;
  while (given_up.empty()) {
    Queue::Entry* entry = queue.Next(now);
    ASSERT_NE(entry, nullptr) << "at " << (now - t0).count();
    // No attempt is handed out past the window's end at t0 + 13 s.
    EXPECT_LE(now, t0 + seconds(13));
    ++attempts;
    now += seconds(3);
    given_up = queue.Failed(entry->id, now);
    now = std::max(now, queue.due());
  }
  EXPECT_EQ(attempts, 4);
  ASSERT_EQ(given_up.size(), 1u);
  // Only "old" is given up: "newer" was pushed at 12 s, so its window runs on to 25 s.
  EXPECT_EQ(given_up[0].payload, "old");
  EXPECT_EQ(given_up[0].attempts, 4);
  ASSERT_EQ(queue.size(), 1u) << "the newer one is still inside its window";
}

TEST(InformQueueTest, AReceiverThatDoesNotAnswerCostsQueuedInformsPastTheirWindow) {
  Queue queue(8, seconds(10));
  queue.Push("a", t0);
  queue.Push("b", t0 + seconds(1));
  queue.Push("c", t0 + seconds(30));
  Queue::Entry* entry = queue.Next(t0 + seconds(30));
  ASSERT_NE(entry, nullptr);
  // The failure at 33 s gives up, in push order, every entry whose 10 s window is over: a's ended
  // at 10 s and b's at 11 s; c, pushed at 30 s, stays.
  std::vector<Queue::Entry> given_up = queue.Failed(entry->id, t0 + seconds(33));
  ASSERT_EQ(given_up.size(), 2u);
  EXPECT_EQ(given_up[0].payload, "a");
  EXPECT_EQ(given_up[1].payload, "b");
  EXPECT_EQ(given_up[1].attempts, 0) << "never tried: it waited behind a";
  EXPECT_EQ(queue.size(), 1u);
}

TEST(InformQueueTest, AFullQueueGivesUpTheOldestEvenInFlightAndIgnoresItsAnswer) {
  Queue queue(2, seconds(300));
  queue.Push("a", t0);
  Queue::Entry* a = queue.Next(t0);
  ASSERT_NE(a, nullptr);
  uint64_t a_id = a->id;
  queue.Push("b", t0);
  // With a bound of 2, the third push gives up the oldest, a, although its attempt is still out.
  std::vector<Queue::Entry> given_up = queue.Push("c", t0);
  ASSERT_EQ(given_up.size(), 1u);
  EXPECT_EQ(given_up[0].payload, "a");
  EXPECT_EQ(queue.size(), 2u);
  EXPECT_EQ(queue.Next(t0), nullptr) << "a's attempt is still out";
  // The answer to the given-up attempt returns false yet ends that attempt, so the next call hands
  // out b.
  EXPECT_FALSE(queue.Acknowledged(a_id, t0)) << "a was given up and counted already";
  Queue::Entry* b = queue.Next(t0);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->payload, "b");
}

}  // namespace
}  // namespace kavhost
