// The per-controller query workers; see ControllerWorkers.h.
#include "host/ControllerWorkers.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/library/fd_event_manager.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "host/metrics/FirmwareObjects.h"
#include "host/metrics/HostFigures.h"

namespace kavhost {
namespace {

// How often the loop looks for queries past their deadline while any is out.
constexpr long kDeadlineTickUs = 100000;

}  // namespace

uint32_t WorkerFor(const OidVector& name, bool get) {
  const uint32_t controller = ControllerOf(name);
  if (controller != kNoController || get) return controller;
  // A GETNEXT from before the first controller's objects starts the walk at
  // controller 1.
  OidVector first = ControllersPrefix();
  first.push_back(1);
  return CompareOids(name, first) < 0 ? 1 : kNoController;
}

ControllerWorkers::ControllerWorkers(AgentModule* agent, std::chrono::milliseconds bound,
                                     WorkLimits limits)
    : agent_(agent), bound_(bound), budget_(limits) {}

ControllerWorkers::~ControllerWorkers() {
  Stop();
  if (wake_fd_ >= 0) close(wake_fd_);
}

bool ControllerWorkers::Start(std::string* error) {
  wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd_ < 0) {
    *error = std::string("cannot make the query workers' wake-up descriptor: ") + strerror(errno);
    return false;
  }
  for (uint32_t slot = 0; slot < kWorkerSlots; ++slot) {
    try {
      threads_[slot] = std::thread(&ControllerWorkers::Run, this, slot);
    } catch (const std::system_error& e) {
      *error = std::string("cannot start a query worker: ") + e.what();
      Stop();
      return false;
    }
  }
  return true;
}

bool ControllerWorkers::Stalled(const Slot& slot, Clock::time_point now) const {
  const bool busy = slot.running != nullptr;
  if (busy && now - slot.running_since > bound_) return true;
  // After an exchange that took too long, one query at a time finds out
  // whether the controller answers again; the others are not kept waiting.
  return slot.last_was_slow && (busy || !slot.queue.empty());
}

bool ControllerWorkers::Admit(Query& query) {
  query.counted = budget_.Take(query.slot, query.source, query.names.size());
  return query.counted;
}

void ControllerWorkers::Release(Query& query) {
  if (!query.counted) return;
  query.counted = false;
  budget_.Give(query.slot, query.source, query.names.size());
}

ControllerWorkers::Admission ControllerWorkers::Ask(uint32_t slot_number, uint8_t request_type,
                                                    std::vector<OidVector> names, Callback done,
                                                    const std::string& source) {
  auto query = std::make_shared<Query>();
  query->request_type = request_type;
  query->slot = slot_number < kWorkerSlots ? slot_number : kNoController;
  query->names = std::move(names);
  query->source = source;
  const Clock::time_point now = Clock::now();
  query->deadline = now + bound_;
  query->done = std::move(done);
  bool wake = false;
  {
    kav::MutexLock hold(&lock_);
    Slot& slot = slots_[query->slot];
    if (stopping_ || Stalled(slot, now)) return Admission::kStalled;
    if (!Admit(*query)) return Admission::kFull;
    // In the loop's list before the worker can see it: its answer finds its place.
    query->out = outstanding_.insert(outstanding_.end(), query);
    slot.queue.push_back(query);
    // A worker awake runs this query before it sleeps: no wake-up for it.
    wake = slot.sleeping;
    slot.sleeping = false;
  }
  if (wake) wakes_[query->slot].Post();
  if (!watching_) watching_ = register_readfd(wake_fd_, OnFinished, this) == FD_REGISTERED_OK;
  if (tick_ == 0) {
    timeval every = {0, kDeadlineTickUs};
    tick_ = snmp_alarm_register_hr(every, SA_REPEAT, OnTick, this);
  }
  return Admission::kQueued;
}

void ControllerWorkers::Settle(const std::shared_ptr<Query>& query, const QueryResult* result) {
  Callback done = std::move(query->done);
  std::shared_ptr<Query> keep = query;  // `result` may point into it
  outstanding_.erase(query->out);
  done(result);
}

void ControllerWorkers::OnFinished(int, void* raw) {
  auto* self = static_cast<ControllerWorkers*>(raw);
  // Read before the answers are taken: an answer that comes after them writes
  // the descriptor again, and is not left waiting for the next one.
  uint64_t count = 0;
  while (read(self->wake_fd_, &count, sizeof count) < 0 && errno == EINTR) {
  }
  {
    kav::MutexLock hold(&self->lock_);
    self->settling_.swap(self->finished_);
    self->answers_signalled_ = false;
  }
  // The workers are done with a finished query: its result is read unlocked.
  for (const std::shared_ptr<Query>& query : self->settling_) self->Settle(query, &query->result);
  self->settling_.clear();
}

void ControllerWorkers::OnTick(unsigned int, void* raw) {
  auto* self = static_cast<ControllerWorkers*>(raw);
  if (self->outstanding_.empty()) {
    // Nothing out since the last look: the loop need not look again.
    snmp_alarm_unregister(self->tick_);
    self->tick_ = 0;
    return;
  }
  const Clock::time_point now = Clock::now();
  // Every query has the same bound, so the list is in the order of the
  // deadlines: the first one not yet due ends the look.
  for (auto it = self->outstanding_.begin();
       it != self->outstanding_.end() && now >= (*it)->deadline;) {
    std::shared_ptr<Query> query = *it++;
    {
      kav::MutexLock hold(&self->lock_);
      // A finished one is the loop's to take with the other answers.
      if (query->state == Query::State::kFinished) continue;
      // A query still in its queue gives its place back now; a running one
      // holds it until its exchange ends.
      if (query->state == Query::State::kQueued) self->Release(*query);
      query->state = Query::State::kAbandoned;
    }
    self->Settle(query, nullptr);
  }
}

void ControllerWorkers::Run(uint32_t slot_number) {
  kav::MutexLock hold(&lock_);
  Slot& slot = slots_[slot_number];
  for (;;) {
    if (stopping_) return;
    if (slot.queue.empty()) {
      // Whoever queues the next query (or stops the workers) posts the wake.
      slot.sleeping = true;
      lock_.unlock();
      wakes_[slot_number].Wait();
      lock_.lock();
      continue;
    }
    // Sources take turns: the next query is the oldest from another source
    // than the last one served, so that a manager behind a flood waits for
    // one of the flood's queries, not for all of them.
    auto next = slot.queue.begin();
    for (auto it = slot.queue.begin(); it != slot.queue.end(); ++it) {
      if ((*it)->source != slot.last_source) {
        next = it;
        break;
      }
    }
    std::shared_ptr<Query> query = std::move(*next);
    slot.queue.erase(next);
    slot.last_source = query->source;
    const Clock::time_point now = Clock::now();
    // Given up by the loop already, or about to be: never sent.
    if (query->state == Query::State::kAbandoned || now >= query->deadline) {
      Release(*query);
      continue;
    }
    query->state = Query::State::kRunning;
    slot.running = query;
    slot.running_since = now;
    lock_.unlock();
    // Confined to this worker's controller: a GETNEXT past its last object
    // comes back unanswered instead of reaching into the next controller,
    // whose stall would then hold this worker and be blamed on this one.
    QueryResult result = agent_->QueryController(query->request_type, slot_number, query->names);
    lock_.lock();
    Release(*query);
    slot.last_was_slow = Clock::now() - slot.running_since > bound_;
    slot.running.reset();
    if (query->state == Query::State::kAbandoned) continue;
    query->result = std::move(result);
    query->state = Query::State::kFinished;
    finished_.push_back(std::move(query));
    if (answers_signalled_) continue;  // the loop has yet to read the last write
    answers_signalled_ = true;
    // Written unlocked: the loop it wakes takes the lock first thing.
    lock_.unlock();
    const uint64_t one = 1;
    while (write(wake_fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
    lock_.lock();
  }
}

void ControllerWorkers::Stop() {
  bool sleeping[kWorkerSlots] = {};
  {
    kav::MutexLock hold(&lock_);
    stopping_ = true;
    for (uint32_t slot = 0; slot < kWorkerSlots; ++slot) {
      sleeping[slot] = slots_[slot].sleeping;
      slots_[slot].sleeping = false;
    }
  }
  for (uint32_t slot = 0; slot < kWorkerSlots; ++slot) {
    if (sleeping[slot]) wakes_[slot].Post();
  }
  for (std::thread& thread : threads_) {
    if (thread.joinable()) thread.join();
  }
  {
    kav::MutexLock hold(&lock_);
    for (Slot& slot : slots_) {
      for (auto& query : slot.queue) Release(*query);
      slot.queue.clear();
    }
    finished_.clear();
  }
  if (watching_) unregister_readfd(wake_fd_);
  watching_ = false;
  if (tick_ != 0) snmp_alarm_unregister(tick_);
  tick_ = 0;
  outstanding_.clear();
}

}  // namespace kavhost
