// The metrics walk: one GETNEXT at a time on the controller's worker,
// controller by controller; the wake-up is kept pending while the walk has a
// next step to send. Only a complete walk replaces what a controller showed.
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
  kav::MutexLock hold(&lock_);
  stopping_ = true;
  done_.notify_all();
}

void ViewWalker::Wake() {
  uint64_t one = 1;
  ssize_t n = write(wake_fd_, &one, sizeof one);
  (void)n;  // a full counter is still readable: the wake-up is pending either way
}

bool ViewWalker::WaitForWalk(std::chrono::milliseconds deadline) {
  kav::MutexLock hold(&lock_);
  if (stopping_) return false;
  // A walk already under way serves this scrape too, rather than a second
  // one after it: what it reports is at most one walk old.
  const uint64_t wanted = started_ > finished_ ? started_ : finished_ + 1;
  if (requested_ < wanted) {
    requested_ = wanted;
    Wake();
  }
  // Past the deadline the scrape shows what the walks before found: a
  // controller is shown as not answering only when its query timed out at the
  // workers' bound or failed, never because a scrape could not wait longer.
  const auto until = std::chrono::steady_clock::now() + deadline;
  while (!stopping_ && finished_ < wanted) {
    if (done_.wait_until(lock_, until) == std::cv_status::timeout) break;
  }
  return !stopping_ && finished_ >= wanted;
}

void ViewWalker::OnWake(int /*fd*/, void* self) { static_cast<ViewWalker*>(self)->Step(); }

void ViewWalker::Step() {
  uint64_t drained = 0;
  ssize_t n = read(wake_fd_, &drained, sizeof drained);
  (void)n;
  if (!walking_) {
    kav::MutexLock hold(&lock_);
    if (stopping_ || requested_ <= finished_) return;
    ++started_;
    walking_ = true;
    controller_ = 1;
    cursor_ = ControllerNode(1);
    objects_.clear();
  }

  // Nothing to do until the step out is answered; its answer wakes us again.
  if (in_flight_) return;
  in_flight_ = true;
  auto admission =
      workers_->Ask(controller_, kAgentGetNext, {cursor_}, [this](const QueryResult* result) {
        OnAnswer(result ? StepEnd::kAnswered : StepEnd::kTimedOut, result);
      });
  if (admission == ControllerWorkers::Admission::kStalled) OnAnswer(StepEnd::kStalled, nullptr);
  if (admission == ControllerWorkers::Admission::kFull) OnAnswer(StepEnd::kRefused, nullptr);
}

void ViewWalker::OnAnswer(StepEnd step, const QueryResult* result) {
  in_flight_ = false;
  const HostBinding* answer = step == StepEnd::kAnswered ? &result->bindings.front() : nullptr;
  const bool failed = step == StepEnd::kAnswered && result->exchange_failed;
  const bool answered = answer != nullptr && !failed && result->error_status == 0 &&
                        answer->value_valid && answer->value.type != kTypeNull &&
                        CompareOids(answer->name, cursor_) > 0;
  if (answered && ControllerOf(answer->name) == controller_ &&
      objects_.size() < kMaxObjectsPerController) {
    cursor_ = answer->name;
    if (objects_.empty()) figures_->MarkAnswered(controller_);
    objects_.push_back(*answer);
    if (IsLastObject(*answer)) FinishController(true);
  } else if (step == StepEnd::kTimedOut) {
    // Given up at the workers' bound: an exchange that timed out. What the
    // controller showed before stays, with it marked as not answering.
    figures_->NoteTimeout(controller_);
    FinishController(false);
  } else if (step == StepEnd::kStalled) {
    figures_->MarkNotAnswering(controller_);
    FinishController(false);
  } else if (failed) {
    figures_->NoteExchangeFailure(controller_);
    FinishController(false);
  } else {
    // The end of the controller's objects (or none at all: a number without
    // a controller, a JBOD subsystem), or the walk's share of the waiting work
    // was not to be had this time.
    FinishController(step == StepEnd::kAnswered && !objects_.empty());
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

void ViewWalker::FinishController(bool complete) {
  if (complete) figures_->PublishWalk(controller_, std::move(objects_));
  objects_.clear();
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
  kav::MutexLock hold(&lock_);
  finished_ = started_;
  done_.notify_all();
}

}  // namespace kavhost
