// The workers that run the agent's queries off the SNMP loop: one thread per
// controller, so a controller whose exchanges stall holds back only the
// queries addressed to it, and the loop itself never waits for a controller.
//
// The loop asks (Ask) and is called back on the loop when the answer is in.
// Every query carries a deadline, its arrival plus the wait bound: a query
// still unanswered then is given up and called back without a result, which
// its asker answers as genErr; a worker never sends a query given up or
// overdue, and the answer of one given up while it ran is thrown away. A
// controller whose running exchange has taken longer than the bound, or whose
// last exchange did while its next query is already on its way (the one that
// tells whether it answers again), gets no queue: Ask refuses at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/AgentModule.h"

namespace kavhost {

// Queries for names that address no controller (before, between or after
// the controllers' subtrees) go to a worker of their own.
inline constexpr uint32_t kNoController = 0;
inline constexpr uint32_t kWorkerSlots = 5;  // controllers 1-4 and kNoController

// The worker a binding for `name` goes to: the controller the name addresses;
// a GETNEXT from before every controller's objects walks from controller 1.
uint32_t WorkerFor(const OidVector& name, bool get);

class ControllerWorkers {
 public:
  using Clock = std::chrono::steady_clock;
  // Called on the loop with the agent's result, or with null when the query
  // was given up at its deadline.
  using Callback = std::function<void(const QueryResult* result)>;
  enum class Admission { kQueued, kStalled };

  ControllerWorkers(AgentModule* agent, std::chrono::milliseconds bound);
  ~ControllerWorkers();
  ControllerWorkers(const ControllerWorkers&) = delete;
  ControllerWorkers& operator=(const ControllerWorkers&) = delete;

  // Starts the worker threads.
  bool Start(std::string* error);
  std::chrono::milliseconds bound() const { return bound_; }

  // Loop thread: hands the query to worker `slot`, or refuses it when that
  // controller is stalled (then `done` is never called).
  Admission Ask(uint32_t slot, uint8_t request_type, std::vector<OidVector> names, Callback done);

  // Stops the workers after their current query. Queries still out are
  // dropped without their callbacks.
  void Stop();

 private:
  struct Query {
    uint8_t request_type = 0;
    std::vector<OidVector> names;
    Clock::time_point deadline;
    enum class State { kQueued, kRunning, kFinished, kAbandoned } state = State::kQueued;
    QueryResult result;
  };
  struct Slot {
    std::deque<std::shared_ptr<Query>> queue;
    std::shared_ptr<Query> running;
    Clock::time_point running_since;
    bool last_was_slow = false;  // the last finished exchange exceeded the bound
    std::thread thread;
    std::condition_variable wake;
  };
  struct Outstanding {
    std::shared_ptr<Query> query;
    Callback done;
  };

  void Run(uint32_t slot);
  bool Stalled(const Slot& slot, Clock::time_point now) const;
  // Loop side: answers in, deadlines passed.
  static void OnFinished(int fd, void* self);
  static void OnTick(unsigned int, void* self);
  void Settle(std::list<Outstanding>::iterator it, const QueryResult* result);

  AgentModule* agent_;
  const std::chrono::milliseconds bound_;

  std::mutex lock_;  // guards the slots, the queries' state and stopping_
  Slot slots_[kWorkerSlots];
  bool stopping_ = false;
  int wake_fd_ = -1;  // readable when a query has finished

  // Loop thread only.
  std::list<Outstanding> outstanding_;
  bool watching_ = false;
  unsigned int tick_ = 0;
};

}  // namespace kavhost
