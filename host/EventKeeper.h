// Events logged while kavsnmpd was stopped: the agent takes every
// controller's log up at its newest event when it starts, so what was logged
// during an upgrade or a restart would never become a trap. kavsnmpd keeps,
// per controller serial number, how far the agent handed its events out
// (EventStateFile), and at its next start sends a trap for each event logged
// since then that the ring still holds, oldest first, before any trap of the
// agent's, through the agent's level and the same receivers.
//
// Everything runs on the thread of Net-SNMP's loop: Start before the trap
// relay starts, Refresh on a one-second alarm, Finish before the relay stops.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <string>

#include "host/AgentModule.h"
#include "host/EventStateFile.h"

namespace kavhost {

class EventKeeper {
 public:
  EventKeeper() = default;
  EventKeeper(const EventKeeper&) = delete;
  EventKeeper& operator=(const EventKeeper&) = delete;
  ~EventKeeper();

  // Reads the saved marks, sends the missed events when `replay` (a
  // controller's log is read with each wait bounded by `max_wait`), saves the
  // marks of this start and keeps them up to date from then on. A state
  // folder that cannot be used is logged; kavsnmpd serves on without it.
  void Start(AgentModule* agent, bool replay, std::chrono::milliseconds max_wait);
  // Takes up the agent's marks as they stand and saves them when they moved.
  void Refresh();
  // The last Refresh, waiting a little for a controller busy in an exchange.
  void Finish();

 private:
  void Replay(uint32_t number, const HostEventMark& start, const SavedEventMark& saved,
              std::chrono::milliseconds max_wait);
  void Save();
  static void OnAlarm(unsigned int, void* self);

  AgentModule* agent_ = nullptr;
  EventStateFile file_;
  bool usable_ = false;
  SavedEventMarks marks_;
  std::map<uint32_t, std::string> serials_;  // controller number -> serial
  unsigned int alarm_ = 0;
  bool save_failed_ = false;  // logged once until a save succeeds again
};

}  // namespace kavhost
