// The metrics walk: one GETNEXT at a time on the controller's worker,
// controller by controller; the wake-up is kept pending while the walk has a
// next step to send.
#include "host/metrics/ViewWalker.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>
#include <net-snmp/library/fd_event_manager.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/AgentModule.h"
#include "host/ControllerWorkers.h"
#include "host/HostLog.h"
#include "host/metrics/FirmwareObjects.h"
#include "host/metrics/HostFigures.h"

namespace kavhost {
namespace {

constexpr uint8_t kAgentGetNext = 0xA1;
// More objects than any controller serves (its tables have at most 255 rows
// of at most 10 columns); a controller that keeps answering beyond is cut off
// there.
constexpr size_t kMaxObjectsPerController = 20000;

// The scalars that count the rows of the tables that end the MIB, and those
// tables' groups, in the MIB's order.
constexpr uint32_t kCountScalars[3] = {12, 13, 14};  // raid sets, volume sets, disks
constexpr uint32_t kCountedGroups[3] = {3, 4, 5};

uint32_t LastColumn(uint32_t group) {
  uint32_t last = 0;
  for (const FirmwareObject& object : FirmwareObjects())
    if (object.group == group && object.column > last) last = object.column;
  return last;
}

OidVector ControllerNode(uint32_t controller) {
  OidVector node = ControllersPrefix();
  node.push_back(controller);
  return node;
}

}  // namespace

ViewWalker::ViewWalker(ControllerWorkers* workers, HostFigures* figures)
    : workers_(workers), figures_(figures) {}

ViewWalker::~ViewWalker() {
  Stop();
  if (wake_fd_ >= 0) close(wake_fd_);
}

bool ViewWalker::Start(std::string* error) {
  wake_fd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd_ < 0) {
    *error = std::string("cannot create the metrics walk's wake-up: ") + strerror(errno);
    return false;
  }
  if (register_readfd(wake_fd_, OnWake, this) != FD_REGISTERED_OK) {
    *error = "cannot watch the metrics walk's wake-up";
    return false;
  }
  registered_ = true;
  return true;
}

void ViewWalker::Stop() {
  if (registered_) unregister_readfd(wake_fd_);
  registered_ = false;
  std::lock_guard<std::mutex> hold(lock_);
  stopping_ = true;
  done_.notify_all();
}

void ViewWalker::Wake() {
  uint64_t one = 1;
  ssize_t n = write(wake_fd_, &one, sizeof one);
  (void)n;  // a full counter is still readable: the wake-up is pending either way
}

bool ViewWalker::WaitForWalk(std::chrono::milliseconds deadline) {
  std::unique_lock<std::mutex> hold(lock_);
  if (stopping_) return false;
  // A walk already under way serves this scrape too, rather than a second
  // one after it: what it reports is at most one walk old.
  const uint64_t wanted = started_ > finished_ ? started_ : finished_ + 1;
  if (requested_ < wanted) {
    requested_ = wanted;
    Wake();
  }
  const auto until = std::chrono::steady_clock::now() + deadline;
  bool ended = done_.wait_until(hold, until, [&] { return stopping_ || finished_ >= wanted; });
  if (ended) return !stopping_;
  if (asking_ != 0 && std::chrono::steady_clock::now() - asked_at_ >= kSlowAnswer) {
    LogInfo("metrics: controller %u has not answered for %lld ms; it is shown as not answering",
            asking_,
            static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - asked_at_)
                                       .count()));
    figures_->MarkNotAnswering(asking_);
  }
  return false;
}

void ViewWalker::OnWake(int /*fd*/, void* self) { static_cast<ViewWalker*>(self)->Step(); }

void ViewWalker::Step() {
  uint64_t drained = 0;
  ssize_t n = read(wake_fd_, &drained, sizeof drained);
  (void)n;
  if (!walking_) {
    std::lock_guard<std::mutex> hold(lock_);
    if (stopping_ || requested_ <= finished_) return;
    ++started_;
    walking_ = true;
    controller_ = 1;
    cursor_ = ControllerNode(1);
    got_any_ = false;
    objects_.clear();
  }

  // Nothing to do until the step out is answered; its answer wakes us again.
  if (in_flight_) return;
  {
    std::lock_guard<std::mutex> hold(lock_);
    asking_ = controller_;
    asked_at_ = std::chrono::steady_clock::now();
  }
  in_flight_ = true;
  auto admission = workers_->Ask(controller_, kAgentGetNext, {cursor_},
                                 [this](const QueryResult* result) { OnAnswer(result); });
  if (admission != ControllerWorkers::Admission::kQueued) OnAnswer(nullptr);
}

void ViewWalker::OnAnswer(const QueryResult* result) {
  in_flight_ = false;
  {
    std::lock_guard<std::mutex> hold(lock_);
    asking_ = 0;
  }
  const HostBinding* answer = result != nullptr ? &result->bindings.front() : nullptr;
  const bool answered = answer != nullptr && result->error_status == 0 && answer->value_valid &&
                        answer->value.type != kTypeNull && CompareOids(answer->name, cursor_) > 0;
  if (answered && ControllerOf(answer->name) == controller_ &&
      objects_.size() < kMaxObjectsPerController) {
    cursor_ = answer->name;
    got_any_ = true;
    objects_.push_back(*answer);
    if (IsLastObject(*answer)) FinishController(true, true);
  } else {
    // Given up at the workers' bound, or refused as stalled: the controller
    // is not answering. A controller number with nothing behind it answers
    // at once with nothing, however busy the machine, and is never taken for
    // one (the query is confined to the controller it names).
    const bool timed_out = result == nullptr;
    if (timed_out) figures_->NoteTimeout(controller_);
    FinishController(got_any_ && !timed_out, got_any_ || timed_out);
  }
  // Keep the wake-up pending while the walk goes on, so the loop comes back
  // after serving whatever else is ready.
  if (walking_) Wake();
}

bool ViewWalker::IsLastObject(const HostBinding& object) {
  std::optional<FirmwareInstance> instance = IdentifyInstance(object.name);
  if (!instance) return false;
  const FirmwareObject& what = *instance->object;
  for (int t = 0; t < 3; ++t) {
    if (what.group == 1 && what.column == kCountScalars[t] && object.value.type == kTypeInteger)
      rows_[t] = object.value.number;
  }
  // The last object is the last column's last row of the last table that has
  // rows, when every table after it is known to be empty.
  for (int t = 2; t >= 0; --t) {
    if (rows_[t] < 0) return false;
    if (rows_[t] == 0) continue;
    return what.group == kCountedGroups[t] && what.column == LastColumn(kCountedGroups[t]) &&
           instance->index.size() == 1 && instance->index[0] == rows_[t];
  }
  return false;
}

void ViewWalker::FinishController(bool answered_to_end, bool exists) {
  figures_->PublishWalk(controller_, answered_to_end, exists, std::move(objects_));
  objects_.clear();
  got_any_ = false;
  for (int64_t& rows : rows_) rows = -1;
  if (controller_ < kMaxControllers) {
    ++controller_;
    cursor_ = ControllerNode(controller_);
    return;
  }
  walking_ = false;
  uint64_t drained = 0;
  ssize_t n = read(wake_fd_, &drained, sizeof drained);
  (void)n;
  std::lock_guard<std::mutex> hold(lock_);
  finished_ = started_;
  done_.notify_all();
}

}  // namespace kavhost
