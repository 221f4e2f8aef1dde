// The per-controller query workers; see ControllerWorkers.h.
#include "host/ControllerWorkers.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/metrics/FirmwareObjects.h"
#include "host/metrics/HostFigures.h"

namespace kavhost {

uint32_t WorkerFor(const OidVector& name, bool get) {
  const uint32_t controller = ControllerOf(name);
  if (controller != kNoController || get) return controller;
  // A GETNEXT from before the first controller's objects starts the walk at
  // controller 1.
  OidVector first = ControllersPrefix();
  first.push_back(1);
  return CompareOids(name, first) < 0 ? 1 : kNoController;
}

ControllerWorkers::ControllerWorkers(AgentModule* agent, std::chrono::milliseconds bound)
    : agent_(agent), bound_(bound) {}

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
      slots_[slot].thread = std::thread(&ControllerWorkers::Run, this, slot);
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
  // After an exchange that took too long, one request at a time finds out
  // whether the controller answers again; the others are not kept waiting.
  return slot.last_was_slow && (busy || !slot.queue.empty());
}

ControllerWorkers::Admission ControllerWorkers::Submit(uint32_t slot_number,
                                                       std::shared_ptr<Query> query) {
  std::lock_guard<std::mutex> hold(lock_);
  Slot& slot = slots_[slot_number < kWorkerSlots ? slot_number : kNoController];
  if (stopping_ || Stalled(slot, Clock::now())) return Admission::kStalled;
  query->state = Query::State::kQueued;
  slot.queue.push_back(std::move(query));
  slot.wake.notify_one();
  return Admission::kQueued;
}

std::vector<std::shared_ptr<ControllerWorkers::Query>> ControllerWorkers::TakeFinished() {
  uint64_t count = 0;
  while (read(wake_fd_, &count, sizeof count) < 0 && errno == EINTR) {
  }
  std::lock_guard<std::mutex> hold(lock_);
  std::vector<std::shared_ptr<Query>> finished;
  finished.swap(finished_);
  return finished;
}

bool ControllerWorkers::Abandon(const std::shared_ptr<Query>& query) {
  std::lock_guard<std::mutex> hold(lock_);
  if (query->state == Query::State::kFinished) return false;
  query->state = Query::State::kAbandoned;
  return true;
}

void ControllerWorkers::Run(uint32_t slot_number) {
  Slot& slot = slots_[slot_number];
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    slot.wake.wait(hold, [&] { return stopping_ || !slot.queue.empty(); });
    if (stopping_) return;
    std::shared_ptr<Query> query = std::move(slot.queue.front());
    slot.queue.pop_front();
    const Clock::time_point now = Clock::now();
    // Answered with genErr by the loop already, or about to be: never sent.
    if (query->state == Query::State::kAbandoned || now >= query->deadline) continue;
    query->state = Query::State::kRunning;
    slot.running = query;
    slot.running_since = now;
    hold.unlock();
    QueryResult result = agent_->Query(query->request_type, query->names);
    hold.lock();
    slot.last_was_slow = Clock::now() - slot.running_since > bound_;
    slot.running.reset();
    if (query->state == Query::State::kAbandoned) continue;
    query->result = std::move(result);
    query->state = Query::State::kFinished;
    finished_.push_back(std::move(query));
    const uint64_t one = 1;
    while (write(wake_fd_, &one, sizeof one) < 0 && errno == EINTR) {
    }
  }
}

void ControllerWorkers::Stop() {
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
    for (Slot& slot : slots_) slot.wake.notify_all();
  }
  for (Slot& slot : slots_) {
    if (slot.thread.joinable()) slot.thread.join();
  }
  std::lock_guard<std::mutex> hold(lock_);
  for (Slot& slot : slots_) slot.queue.clear();
}

}  // namespace kavhost
