// Walks the agent's view for the metrics endpoint, driven from the SNMP
// thread, one GETNEXT at a time: the walk asks the agent exactly as a
// manager's GETNEXT does, on the addressed controller's worker, which asks
// that controller alone, so the loop goes on
// serving requests while a step waits for its controller. A step given up at
// the workers' wait bound counts as the controller not answering.
//
// A scrape (on an HTTP thread) asks for a walk and waits for it up to a
// deadline. Each controller is walked on its own, from its node
// 1.3.6.1.4.1.47319.1.N, and ends at the last row its own counts announce,
// which saves the step past the end; only where the counts cannot tell (no
// rows at all) does the walk take it. A controller walked to its end has its
// objects published; one whose step timed out, failed or was refused as
// stalled is marked as not answering and keeps what it showed before.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <string>
#include <vector>

#include "host/HostValue.h"
#include "platform/thread_annotations.h"

namespace kavhost {

class ControllerWorkers;
class HostFigures;
struct QueryResult;

class ViewWalker {
 public:
  ViewWalker(ControllerWorkers* workers, HostFigures* figures);
  ~ViewWalker();
  ViewWalker(const ViewWalker&) = delete;
  ViewWalker& operator=(const ViewWalker&) = delete;

  // Registers the wake-up descriptor with Net-SNMP's loop (SNMP thread).
  bool Start(std::string* error);
  // Unregisters it and releases every waiting scrape (SNMP thread).
  void Stop() EXCLUDES(lock_);

  // HTTP thread: wants a walk that starts no earlier than now (or the one in
  // progress) and waits for its end, at most `deadline`. False when the walk
  // did not end in time (the scrape then shows the walks before).
  bool WaitForWalk(std::chrono::milliseconds deadline) EXCLUDES(lock_);

 private:
  // How a step out ended.
  enum class StepEnd {
    kAnswered,  // the agent's result (values, nothing more, or a failed exchange)
    kTimedOut,  // given up at the workers' bound
    kStalled,   // refused: the controller is known not to answer
    kRefused,   // refused: the waiting work was at its bound
  };
  static void OnWake(int fd, void* self);
  void Step();
  void OnAnswer(StepEnd step, const QueryResult* result);
  void Wake();
  // The end of the current controller's walk; `complete`: it answered to the
  // end of its objects, which replace what it showed.
  void FinishController(bool complete);
  bool IsLastObject(const HostBinding& object);

  ControllerWorkers* workers_;
  HostFigures* figures_;
  int wake_fd_ = -1;
  bool registered_ = false;

  // Shared with the HTTP threads.
  kav::Mutex lock_;
  std::condition_variable_any done_;
  bool stopping_ GUARDED_BY(lock_) = false;
  uint64_t requested_ GUARDED_BY(lock_) = 0;  // the newest walk a scrape waits for
  uint64_t started_ GUARDED_BY(lock_) = 0;    // walks begun
  uint64_t finished_ GUARDED_BY(lock_) = 0;   // walks ended

  // SNMP thread only.
  bool walking_ = false;
  bool in_flight_ = false;  // a step is out to a worker
  uint32_t controller_ = 0;
  OidVector cursor_;
  std::vector<HostBinding> objects_;
  // The row counts the controller reports for its raid set, volume set and
  // disk tables (-1 until read), which tell its last object.
  int64_t rows_[3] = {-1, -1, -1};
};

}  // namespace kavhost
