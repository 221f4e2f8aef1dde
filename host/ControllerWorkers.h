// The workers that run the agent's queries off the SNMP loop: one thread per
// controller, so a controller whose exchanges stall holds back only the
// requests addressed to it, and the loop itself never waits for a controller.
//
// Every query carries a deadline (its arrival plus the wait bound). The loop
// answers a query that is still unfinished at its deadline with genErr and
// abandons it; a worker never sends an abandoned or overdue query, and the
// result of one abandoned while running is thrown away. A controller whose
// running exchange has taken longer than the bound, or whose last exchange
// did and whose next request is already on its way (the one that tells
// whether it answers again), gets no further queue: its requests are refused
// at once.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "host/AgentModule.h"

namespace kavhost {

// Requests for names that address no controller (before, between or after
// the controllers' subtrees) go to a worker of their own.
inline constexpr uint32_t kNoController = 0;
inline constexpr uint32_t kWorkerSlots = 5;  // controllers 1-4 and kNoController

// The worker a binding for `name` goes to: the controller the name addresses;
// a GETNEXT from before every controller's objects walks from controller 1.
uint32_t WorkerFor(const OidVector& name, bool get);

class ControllerWorkers {
 public:
  using Clock = std::chrono::steady_clock;

  struct Query {
    uint8_t request_type = 0;
    std::vector<OidVector> names;
    Clock::time_point arrived;
    Clock::time_point deadline;
    void* owner = nullptr;  // the caller's record of the request
    // The rest is the workers' (under their lock) until the query is handed
    // back by TakeFinished or Abandon.
    enum class State { kQueued, kRunning, kFinished, kAbandoned } state = State::kQueued;
    QueryResult result;
  };

  enum class Admission { kQueued, kStalled };

  ControllerWorkers(AgentModule* agent, std::chrono::milliseconds bound);
  ~ControllerWorkers();
  ControllerWorkers(const ControllerWorkers&) = delete;
  ControllerWorkers& operator=(const ControllerWorkers&) = delete;

  // The descriptor that turns readable when a query has finished; -1 when it
  // could not be made (then Start failed).
  bool Start(std::string* error);
  int finished_fd() const { return wake_fd_; }
  std::chrono::milliseconds bound() const { return bound_; }

  // Hands `query` to worker `slot`, or refuses it when that controller is
  // stalled (then nothing is queued).
  Admission Submit(uint32_t slot, std::shared_ptr<Query> query);
  // The queries finished since the last call (drains the descriptor).
  std::vector<std::shared_ptr<Query>> TakeFinished();
  // Gives up `query` if it has not finished: true when it was abandoned (the
  // caller answers it), false when it finished (TakeFinished returns it).
  bool Abandon(const std::shared_ptr<Query>& query);
  // Stops the workers after their current query; queued ones are dropped.
  void Stop();

 private:
  struct Slot {
    std::deque<std::shared_ptr<Query>> queue;
    std::shared_ptr<Query> running;
    Clock::time_point running_since;
    bool last_was_slow = false;  // the last finished exchange exceeded the bound
    std::thread thread;
    std::condition_variable wake;
  };

  void Run(uint32_t slot);
  bool Stalled(const Slot& slot, Clock::time_point now) const;

  AgentModule* agent_;
  const std::chrono::milliseconds bound_;
  mutable std::mutex lock_;
  Slot slots_[kWorkerSlots];
  std::vector<std::shared_ptr<Query>> finished_;
  bool stopping_ = false;
  int wake_fd_ = -1;
};

}  // namespace kavhost
