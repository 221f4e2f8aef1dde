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
//
// The work waiting is bounded (WorkBudget.h); a query over a bound is
// refused at once and its asker answers it as genErr.
//
// The hand-offs cost as few wake-ups as they can: a worker is woken only when
// it sleeps, and then runs every query waiting for it before it sleeps again;
// the loop is told through one eventfd that answers are in, written only when
// the loop has taken every answer before, and takes all of them at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "host/AgentModule.h"
#include "host/WorkBudget.h"
#include "host/WorkerWake.h"
#include "platform/thread_annotations.h"

namespace kavhost {

// Queries for names that address no controller (before, between or after
// the controllers' subtrees) go to a worker of their own.
inline constexpr uint32_t kNoController = 0;
inline constexpr uint32_t kWorkerSlots = WorkBudget::kSlots;  // controllers 1-4 and kNoController

// The worker a binding for `name` goes to: the controller the name addresses;
// a GETNEXT from before every controller's objects walks from controller 1.
uint32_t WorkerFor(const OidVector& name, bool get);

class ControllerWorkers {
 public:
  using Clock = std::chrono::steady_clock;
  // Called on the loop with the agent's result, or with null when the query
  // was given up at its deadline.
  using Callback = std::function<void(const QueryResult* result)>;
  // kStalled: the controller does not answer; kFull: the query is over a
  // bound of the waiting work. Either way `done` is never called.
  enum class Admission { kQueued, kStalled, kFull };

  ControllerWorkers(AgentModule* agent, std::chrono::milliseconds bound,
                    WorkLimits limits = WorkLimits());
  ~ControllerWorkers();
  ControllerWorkers(const ControllerWorkers&) = delete;
  ControllerWorkers& operator=(const ControllerWorkers&) = delete;

  // Starts the worker threads.
  bool Start(std::string* error) EXCLUDES(lock_);
  std::chrono::milliseconds bound() const { return bound_; }

  // Loop thread: hands the query to worker `slot`, or refuses it when that
  // controller is stalled or the query is over a bound (then `done` is never
  // called). `source` names where the request came from ("" for the host's
  // own queries, which have no source share).
  Admission Ask(uint32_t slot, uint8_t request_type, std::vector<OidVector> names, Callback done,
                const std::string& source = std::string()) EXCLUDES(lock_);

  // Stops the workers after their current query. Queries still out are
  // dropped without their callbacks.
  void Stop() EXCLUDES(lock_);

 private:
  // Its state, its share and its result are under lock_; the loop reads a
  // finished query's result unlocked, the worker being done with it. The
  // callback and the query's place among those out are the loop's alone.
  struct Query {
    uint8_t request_type = 0;
    uint32_t slot = 0;
    std::vector<OidVector> names;
    std::string source;
    Clock::time_point deadline;
    enum class State { kQueued, kRunning, kFinished, kAbandoned } state = State::kQueued;
    bool counted = false;  // its share of the waiting work is still held
    QueryResult result;
    Callback done;
    std::list<std::shared_ptr<Query>>::iterator out;
  };
  struct Slot {
    std::deque<std::shared_ptr<Query>> queue;
    std::shared_ptr<Query> running;
    Clock::time_point running_since;
    bool last_was_slow = false;  // the last finished exchange exceeded the bound
    std::string last_source;     // where the last query taken came from
    bool sleeping = false;       // its worker waits for its wake to be posted
  };

  void Run(uint32_t slot) EXCLUDES(lock_);
  bool Stalled(const Slot& slot, Clock::time_point now) const REQUIRES(lock_);
  // Whether the query fits the budget, taking its share; giving the share
  // back (once).
  bool Admit(Query& query) REQUIRES(lock_);
  void Release(Query& query) REQUIRES(lock_);
  // Loop side: answers in, deadlines passed.
  static void OnFinished(int fd, void* self);
  static void OnTick(unsigned int, void* self);
  void Settle(const std::shared_ptr<Query>& query, const QueryResult* result) EXCLUDES(lock_);

  AgentModule* agent_;
  const std::chrono::milliseconds bound_;

  kav::Mutex lock_;
  Slot slots_[kWorkerSlots] GUARDED_BY(lock_);
  WorkBudget budget_ GUARDED_BY(lock_);
  bool stopping_ GUARDED_BY(lock_) = false;
  // Finished queries the loop has not taken yet, and whether wake_fd_ has
  // been written since it last took them.
  std::vector<std::shared_ptr<Query>> finished_ GUARDED_BY(lock_);
  bool answers_signalled_ GUARDED_BY(lock_) = false;
  int wake_fd_ = -1;                // readable when a query has finished
  WorkerWake wakes_[kWorkerSlots];  // posted for a sleeping worker

  // Started and joined by the owner (Start, Stop).
  std::thread threads_[kWorkerSlots];

  // Loop thread only: the queries out, oldest (and so first due) first, and
  // the answers being settled.
  std::list<std::shared_ptr<Query>> outstanding_;
  std::vector<std::shared_ptr<Query>> settling_;
  bool watching_ = false;
  unsigned int tick_ = 0;
};

}  // namespace kavhost
