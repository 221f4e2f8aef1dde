// kavsnmpd's query workers with the test agent, driven by Net-SNMP's event
// loop as kavsnmpd drives them: every query answered once with its own result
// however many wait at once, a slow controller given up at its deadline
// without holding up the other, and queries still out dropped at a stop.
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/library/fd_event_manager.h>
#include <net-snmp/library/large_fd_set.h>
#include <stdlib.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/AgentModule.h"
#include "host/ControllerWorkers.h"

namespace kavhost {
namespace {

using Clock = std::chrono::steady_clock;
constexpr uint8_t kGet = 0xA0;

OidVector Name(std::initializer_list<uint32_t> tail) {
  OidVector name = {1, 3, 6, 1, 4, 1, 47319};
  name.insert(name.end(), tail);
  return name;
}

// One round of the loop: the watched descriptors for up to `ms`, then the
// timers due.
void RunLoopOnce(int ms) {
  int count = 0;
  netsnmp_large_fd_set reads, writes, errors;
  netsnmp_large_fd_set_init(&reads, FD_SETSIZE);
  netsnmp_large_fd_set_init(&writes, FD_SETSIZE);
  netsnmp_large_fd_set_init(&errors, FD_SETSIZE);
  netsnmp_external_event_info2(&count, &reads, &writes, &errors);
  timeval wait = {0, ms * 1000};
  int ready = netsnmp_large_fd_set_select(count, &reads, &writes, &errors, &wait);
  if (ready > 0) netsnmp_dispatch_external_events2(&ready, &reads, &writes, &errors);
  run_alarms();
  netsnmp_large_fd_set_cleanup(&reads);
  netsnmp_large_fd_set_cleanup(&writes);
  netsnmp_large_fd_set_cleanup(&errors);
}

bool RunLoopUntil(const std::function<bool()>& done, int timeout_ms) {
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (!done()) {
    if (Clock::now() > end) return false;
    RunLoopOnce(20);
  }
  return true;
}

class ControllerWorkersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("FAKE_AGENT_SLOW_MS", "1500", 1);
    std::string error;
    ASSERT_TRUE(agent_.Load(KAV_FAKE_AGENT, &error)) << error;
    ASSERT_TRUE(agent_.Start(&error)) << error;
  }
  void TearDown() override { unsetenv("FAKE_AGENT_SLOW_MS"); }

  AgentModule agent_;
};

// What each answer was, by the order of the asks.
struct Answers {
  std::vector<int> calls;      // callbacks per query
  std::vector<int64_t> value;  // the first binding's number; -1000 for none
  std::vector<int> order;      // query numbers in the order answered

  ControllerWorkers::Callback For(size_t query) {
    if (calls.size() <= query) {
      calls.resize(query + 1);
      value.resize(query + 1);
    }
    return [this, query](const QueryResult* result) {
      ++calls[query];
      value[query] =
          result == nullptr || result->bindings.empty() ? -1000 : result->bindings[0].value.number;
      order.push_back(static_cast<int>(query));
    };
  }
};

TEST_F(ControllerWorkersTest, EveryQueryIsAnsweredOnceWithItsOwnResult) {
  ControllerWorkers workers(&agent_, std::chrono::seconds(5));
  std::string error;
  ASSERT_TRUE(workers.Start(&error)) << error;
  Answers answers;
  // Many at once on two controllers and the no-controller worker, so that
  // workers find queries waiting and answers come in together.
  constexpr size_t kEach = 30;
  std::vector<int64_t> expected;
  for (size_t i = 0; i < kEach; ++i) {
    ASSERT_EQ(workers.Ask(1, kGet, {Name({1, 1, 1, 0})}, answers.For(expected.size())),
              ControllerWorkers::Admission::kQueued);
    expected.push_back(42);
    ASSERT_EQ(workers.Ask(2, kGet, {Name({1, 2, 1, 0})}, answers.For(expected.size())),
              ControllerWorkers::Admission::kQueued);
    expected.push_back(-7);
    ASSERT_EQ(workers.Ask(kNoController, kGet, {Name({1, 1, 1, 0})}, answers.For(expected.size()),
                          "192.0.2.1"),
              ControllerWorkers::Admission::kQueued);
    expected.push_back(42);
  }
  ASSERT_TRUE(RunLoopUntil([&] { return answers.order.size() == expected.size(); }, 20000));
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(answers.calls[i], 1) << "query " << i;
    EXPECT_EQ(answers.value[i], expected[i]) << "query " << i;
  }
  // And nothing more comes: no answer is settled twice.
  for (int i = 0; i < 5; ++i) RunLoopOnce(20);
  EXPECT_EQ(answers.order.size(), expected.size());
  // A later query after the workers went back to sleep is answered too.
  ASSERT_EQ(workers.Ask(2, kGet, {Name({1, 2, 1, 0})}, answers.For(expected.size())),
            ControllerWorkers::Admission::kQueued);
  ASSERT_TRUE(RunLoopUntil([&] { return answers.order.size() == expected.size() + 1; }, 5000));
  EXPECT_EQ(answers.value.back(), -7);
  workers.Stop();
}

TEST_F(ControllerWorkersTest, SlowControllerIsGivenUpWithoutHoldingUpTheOther) {
  ControllerWorkers workers(&agent_, std::chrono::milliseconds(300));
  std::string error;
  ASSERT_TRUE(workers.Start(&error)) << error;
  Answers answers;
  // Query 0 takes 1.5 s on controller 1; query 1 waits behind it and is
  // given up at its deadline too, never sent; controller 2 answers meanwhile.
  ASSERT_EQ(workers.Ask(1, kGet, {Name({1, 1, 11, 0})}, answers.For(0)),
            ControllerWorkers::Admission::kQueued);
  ASSERT_EQ(workers.Ask(1, kGet, {Name({1, 1, 1, 0})}, answers.For(1)),
            ControllerWorkers::Admission::kQueued);
  ASSERT_EQ(workers.Ask(2, kGet, {Name({1, 2, 1, 0})}, answers.For(2)),
            ControllerWorkers::Admission::kQueued);
  ASSERT_TRUE(RunLoopUntil([&] { return answers.order.size() == 3; }, 5000));
  EXPECT_EQ(answers.order.front(), 2) << "the healthy controller answers first";
  EXPECT_EQ(answers.value[2], -7);
  EXPECT_EQ(answers.value[0], -1000) << "given up";
  EXPECT_EQ(answers.value[1], -1000) << "given up";
  // While the slow exchange still runs past the bound, its controller takes
  // no queue; the other still does.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(workers.Ask(1, kGet, {Name({1, 1, 1, 0})}, answers.For(3)),
            ControllerWorkers::Admission::kStalled);
  ASSERT_EQ(workers.Ask(2, kGet, {Name({1, 2, 1, 0})}, answers.For(4)),
            ControllerWorkers::Admission::kQueued);
  ASSERT_TRUE(RunLoopUntil([&] { return answers.order.size() == 4; }, 5000));
  EXPECT_EQ(answers.value[4], -7);
  EXPECT_EQ(answers.calls[3], 0) << "a refused query is never called back";
  workers.Stop();
}

TEST_F(ControllerWorkersTest, StopDropsTheQueriesStillOut) {
  Answers answers;
  {
    ControllerWorkers workers(&agent_, std::chrono::seconds(5));
    std::string error;
    ASSERT_TRUE(workers.Start(&error)) << error;
    ASSERT_EQ(workers.Ask(1, kGet, {Name({1, 1, 11, 0})}, answers.For(0)),
              ControllerWorkers::Admission::kQueued);
    for (size_t i = 1; i < 10; ++i) {
      ASSERT_EQ(workers.Ask(1, kGet, {Name({1, 1, 1, 0})}, answers.For(i)),
                ControllerWorkers::Admission::kQueued);
    }
    RunLoopOnce(20);
    workers.Stop();
    EXPECT_EQ(workers.Ask(2, kGet, {Name({1, 2, 1, 0})}, answers.For(10)),
              ControllerWorkers::Admission::kStalled);
  }
  for (int i = 0; i < 5; ++i) RunLoopOnce(20);
  EXPECT_TRUE(answers.order.empty());
}

}  // namespace
}  // namespace kavhost
