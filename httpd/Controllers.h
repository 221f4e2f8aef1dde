// The controllers kavhttpd serves, found and numbered as every program of the
// system numbers them (SCSI ports 0 to 15 in order, the first four that answer
// the driver's probe are controllers 1 to 4), each with its own worker thread.
//
// The probe is the driver's and answers at once; attaching (the library's
// first exchanges with the firmware) is the worker's first job, so a
// controller whose firmware stalls keeps only itself waiting. The worker tries
// again, further apart each time up to a limit, until the controller answers:
// a controller is never given up.
//
// A controller's exchanges run one at a time on its worker, each under the
// per-port mutex that every program shares, so a controller that stalls holds
// up only its own queue. The queue is bounded: a controller takes at most
// max_in_flight requests at once (waiting or inside an exchange).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/thread_annotations.h"

class CKavlib;
class KavInterface;

namespace kavhttpd {

inline constexpr int kMaxControllers = 4;
inline constexpr int kLastScsiPort = 15;
// Seconds between attempts to attach a controller: the first wait, doubled
// after each failed attempt up to the last.
inline constexpr int kFirstAttachRetryS = 2;
inline constexpr int kLastAttachRetryS = 30;

// One pass-through exchange a request waits for.
class Exchange {
 public:
  virtual ~Exchange() = default;
  virtual const std::string& request() const = 0;
  // False once the request was answered otherwise (time-out, stop): the worker
  // then skips it.
  virtual bool wanted() const = 0;
  // The library status and, on success, the firmware's response. Called on the
  // worker's thread.
  virtual void Finish(int status, const uint8_t* response, int length) = 0;
};

enum class Attachment {
  kAttaching,     // the first attempt is under way and not yet overdue
  kNotAnswering,  // an attempt failed or is overdue; it is tried again
  kAttached,      // for good: a controller is attached once
};

// What is known of a controller at one moment.
struct ControllerInfo {
  int number = 0;                       // 1 to 4
  int port = 0;                         // SCSI port
  int attach_status = 0;                // library status of the last failed Attach (0: none failed)
  std::string model, serial, firmware;  // from the system information, once attached
  Attachment attachment = Attachment::kAttaching;
  int retry_s = kFirstAttachRetryS;  // the wait after a failed attempt to attach
  bool answering = true;             // false while the controller stalls
};

class Controller {
 public:
  // Takes ownership of library (released with FreeCKavlib) and of transport,
  // an opened port the library has not been attached to yet. The worker
  // starts attaching at once. An exchange (Attach included) still under way
  // stall_after_s seconds after it began counts as a stall.
  Controller(int number, int port, CKavlib* library, KavInterface* transport, int max_in_flight,
             int stall_after_s);
  ~Controller();  // see Stop
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  int number() const { return number_; }
  int port() const { return port_; }
  ControllerInfo info() const EXCLUDES(mutex_);
  // Queues the exchange; false when max_in_flight requests are already taken.
  // Only for an attached controller (attachment never goes back), since the
  // worker takes no exchange before it is attached.
  bool Submit(std::shared_ptr<Exchange> exchange) EXCLUDES(mutex_);
  // Logs the start of a stall when an exchange has been under way for
  // stall_after_s; called about once a second. The end of a stall, and a
  // stall that ends an exchange, are logged by the worker itself.
  void CheckStall() EXCLUDES(mutex_);
  // Stops taking exchanges and lets the worker end. Waits up to wait_ms for
  // an exchange under way; false when it is still running then (the caller
  // must not destroy the object, the process should just exit).
  bool Stop(int wait_ms) EXCLUDES(mutex_);

 private:
  using Clock = std::chrono::steady_clock;

  void Run() EXCLUDES(mutex_);
  // Attaches, trying again until it succeeds; false when stopped first.
  bool AttachUntilDone() EXCLUDES(mutex_);
  // Before and after every library call of the worker: tracks whether the
  // controller answers and logs the changes.
  void BeginCallLocked() REQUIRES(mutex_);
  void EndCallLocked(bool answered, int status) REQUIRES(mutex_);
  void LogStallLocked(const std::string& why) REQUIRES(mutex_);

  const int number_;
  const int port_;
  CKavlib* library_;
  KavInterface* transport_;  // owned: before Attach by this object, then by library_
  bool transport_handed_over_ GUARDED_BY(mutex_) = false;
  const size_t max_in_flight_;
  const Clock::duration stall_after_;
  mutable kav::Mutex mutex_;
  std::condition_variable_any wake_;
  std::condition_variable_any idle_;
  ControllerInfo info_ GUARDED_BY(mutex_);
  // The worker's library call under way.
  std::optional<Clock::time_point> call_started_ GUARDED_BY(mutex_);
  std::deque<std::shared_ptr<Exchange>> queue_ GUARDED_BY(mutex_);
  size_t taken_ GUARDED_BY(mutex_) = 0;  // queued plus the one under way
  bool stopping_ GUARDED_BY(mutex_) = false;
  bool finished_ GUARDED_BY(mutex_) = false;  // the worker has left its loop
  std::thread worker_;
};

// Probes ports 0 to 15 through the miniport transport and starts a worker for
// each of the first four controllers found, which attaches it.
std::vector<std::unique_ptr<Controller>> DiscoverControllers(int max_in_flight, int stall_after_s);

}  // namespace kavhttpd
