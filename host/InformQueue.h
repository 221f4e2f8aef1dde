// The informs waiting for one receiver: kept in order, one in flight at a
// time, tried again with back-off until acknowledged or too old, and bounded.
// Pure bookkeeping (no sockets, no clock of its own), so that the rules can
// be checked without a network; InformSender does the sending.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <utility>
#include <vector>

namespace kavhost {

using InformClock = std::chrono::steady_clock;

// How many back-off steps to wait before the next attempt after `failures`
// attempts in a row went unanswered: 1, 2, 4, 8, 16, then 30 (seconds at the
// default step). The first retry comes soon (a lost datagram); the cap keeps
// a receiver that restarts from waiting long for informs once it is back.
inline int InformBackOffSteps(int failures) {
  if (failures <= 0) return 0;
  if (failures >= 6) return 30;
  return 1 << (failures - 1);
}

template <typename Payload>
class InformQueue {
 public:
  struct Entry {
    uint64_t id = 0;
    InformClock::time_point created;
    int attempts = 0;
    Payload payload;
  };

  // `back_off_step` is the unit of InformBackOffSteps; tests shorten it.
  InformQueue(size_t max_pending, std::chrono::seconds retry_window,
              InformClock::duration back_off_step = std::chrono::seconds(1))
      : max_pending_(std::max<size_t>(max_pending, 1)),
        window_(retry_window),
        step_(back_off_step) {}

  // Queues an inform. When the queue is full the oldest is given up (even the
  // one in flight, whose answer is then ignored) and returned.
  std::vector<Entry> Push(Payload payload, InformClock::time_point now) {
    std::vector<Entry> given_up;
    while (entries_.size() >= max_pending_) {
      given_up.push_back(std::move(entries_.front()));
      entries_.pop_front();
    }
    entries_.push_back(Entry{++last_id_, now, 0, std::move(payload)});
    return given_up;
  }

  // The inform to send now, marked in flight; nullptr when none is due (the
  // queue is empty, one is in flight, or the back-off runs until due()).
  Entry* Next(InformClock::time_point now) {
    if (in_flight_ != 0 || entries_.empty() || now < next_try_) return nullptr;
    Entry& head = entries_.front();
    ++head.attempts;
    in_flight_ = head.id;
    return &head;
  }

  // The receiver acknowledged the attempt for `id`. True when that inform was
  // still queued (it is now done); false for one given up meanwhile.
  bool Acknowledged(uint64_t id, InformClock::time_point now) {
    if (id != in_flight_) return false;
    in_flight_ = 0;
    failures_ = 0;
    next_try_ = now;
    if (entries_.empty() || entries_.front().id != id) return false;
    entries_.pop_front();
    return true;
  }

  // The attempt for `id` went unanswered (or could not be sent). The receiver
  // did not answer for as long as the head has been waiting, so every inform
  // at the front whose window is over is given up and returned; the next
  // attempt waits for the back-off, but never past the new head's window.
  std::vector<Entry> Failed(uint64_t id, InformClock::time_point now) {
    std::vector<Entry> given_up;
    if (id != in_flight_) return given_up;
    in_flight_ = 0;
    ++failures_;
    while (!entries_.empty() && now - entries_.front().created >= window_) {
      given_up.push_back(std::move(entries_.front()));
      entries_.pop_front();
    }
    next_try_ = now + step_ * InformBackOffSteps(failures_);
    if (!entries_.empty()) {
      next_try_ = std::min(next_try_, std::max(now, entries_.front().created + window_));
    }
    return given_up;
  }

  // Everything still queued, oldest first (at shutdown).
  std::vector<Entry> TakeAll() {
    std::vector<Entry> all(std::make_move_iterator(entries_.begin()),
                           std::make_move_iterator(entries_.end()));
    entries_.clear();
    in_flight_ = 0;
    return all;
  }

  size_t size() const { return entries_.size(); }
  bool in_flight() const { return in_flight_ != 0; }
  // When the next attempt is due (meaningful while nothing is in flight).
  InformClock::time_point due() const { return next_try_; }

 private:
  size_t max_pending_;
  std::chrono::seconds window_;
  InformClock::duration step_;
  std::deque<Entry> entries_;
  uint64_t last_id_ = 0;
  uint64_t in_flight_ = 0;  // 0: none
  int failures_ = 0;        // attempts in a row without an answer
  InformClock::time_point next_try_{};
};

}  // namespace kavhost
