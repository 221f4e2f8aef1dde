// The controllers kavhttpd serves, found and numbered as every program of the
// system numbers them (SCSI ports 0 to 15 in order, the first four that answer
// the driver's probe are controllers 1 to 4), each with its own worker thread.
//
// A controller's exchanges run one at a time on its worker, each under the
// per-port mutex that every program shares, so a controller that stalls holds
// up only its own queue. The queue is bounded: a controller takes at most
// max_in_flight requests at once (waiting or inside an exchange).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CKavlib;

namespace kavhttpd {

inline constexpr int kMaxControllers = 4;
inline constexpr int kLastScsiPort = 15;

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

struct ControllerInfo {
  int number = 0;         // 1 to 4
  int port = 0;           // SCSI port
  int attach_status = 0;  // library status of Attach; the controller is served only when 0
  std::string model, serial, firmware;  // from the system information
};

class Controller {
 public:
  // Takes ownership of library (released with FreeCKavlib).
  Controller(ControllerInfo info, CKavlib* library, int max_in_flight);
  ~Controller();  // see Stop
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  const ControllerInfo& info() const { return info_; }
  // Queues the exchange; false when max_in_flight requests are already taken.
  bool Submit(std::shared_ptr<Exchange> exchange);
  // Stops taking exchanges and lets the worker end. Waits up to wait_ms for
  // an exchange under way; false when it is still running then (the caller
  // must not destroy the object, the process should just exit).
  bool Stop(int wait_ms);

 private:
  void Run();

  const ControllerInfo info_;
  CKavlib* library_;
  const size_t max_in_flight_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<std::shared_ptr<Exchange>> queue_;
  size_t taken_ = 0;      // queued plus the one under way
  bool stopping_ = false;
  bool finished_ = false;  // the worker has left its loop
  std::thread worker_;
};

// Probes ports 0 to 15 through the miniport transport and attaches the first
// four controllers found.
std::vector<std::unique_ptr<Controller>> DiscoverControllers(int max_in_flight);

}  // namespace kavhttpd
