// Walks the agent's view for the metrics endpoint, on the SNMP thread, one
// GETNEXT per turn of Net-SNMP's loop: the walk asks the agent exactly as a
// manager's GETNEXT does (SnmpExtensionQuery, which relays to the addressed
// controller), and an SNMP request that arrives meanwhile waits for at most
// one of its steps.
//
// A scrape (on an HTTP thread) asks for a walk and waits for it up to a
// deadline. Each controller is walked on its own, from its node
// 1.3.6.1.4.1.47319.1.N, and ends at the last row its own counts announce:
// a GETNEXT past a controller's last object would make the agent go on to
// ask the next controller, and a stall there would look like this one's.
// Only where the counts cannot tell (no rows at all) does the walk step past
// the end. At the end of each controller its objects are published.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "host/HostValue.h"

namespace kavhost {

class AgentModule;
class HostFigures;

class ViewWalker {
 public:
  ViewWalker(AgentModule* agent, HostFigures* figures);
  ~ViewWalker();
  ViewWalker(const ViewWalker&) = delete;
  ViewWalker& operator=(const ViewWalker&) = delete;

  // Registers the wake-up descriptor with Net-SNMP's loop (SNMP thread).
  bool Start(std::string* error);
  // Unregisters it and releases every waiting scrape (SNMP thread).
  void Stop();

  // HTTP thread: wants a walk that starts no earlier than now (or the one in
  // progress) and waits for its end, at most `deadline`. When the deadline
  // passes while a controller has kept one query for longer than an answer
  // takes, that controller is marked as not answering. False when the walk
  // did not end in time.
  bool WaitForWalk(std::chrono::milliseconds deadline);

 private:
  static void OnWake(int fd, void* self);
  void Step();
  void Wake();
  void FinishController(bool answered_to_end, bool exists);
  bool IsLastObject(const HostBinding& object);

  AgentModule* agent_;
  HostFigures* figures_;
  int wake_fd_ = -1;
  bool registered_ = false;

  // Shared with the HTTP threads.
  std::mutex lock_;
  std::condition_variable done_;
  bool stopping_ = false;
  uint64_t requested_ = 0;  // the newest walk a scrape waits for
  uint64_t started_ = 0;    // walks begun
  uint64_t finished_ = 0;   // walks ended
  uint32_t asking_ = 0;     // the controller a query is out to, or 0
  std::chrono::steady_clock::time_point asked_at_;

  // SNMP thread only.
  bool walking_ = false;
  uint32_t controller_ = 0;
  OidVector cursor_;
  bool got_any_ = false;
  std::vector<HostBinding> objects_;
  // The row counts the controller reports for its raid set, volume set and
  // disk tables (-1 until read), which tell its last object.
  int64_t rows_[3] = {-1, -1, -1};
};

}  // namespace kavhost
