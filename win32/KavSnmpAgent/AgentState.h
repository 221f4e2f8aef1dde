// The agent-wide state: one AgentState per loaded agent, reached through
// Agent(). It is constructed when the library is loaded and destroyed when it
// is unloaded, after the unload sequence has stopped the event thread.
//
// Who touches what:
// - The loader's thread constructs the state at load. At unload it sets
//   hExitEventProc, waits for hExitEvent and for the event thread's end, and
//   only then closes the handles; the state is destroyed after that.
// - SnmpExtensionInit (the host's thread, once) writes nControllerCount, each
//   entry's bAttached and StartMark, dwUptimeReference, the events,
//   pSecurityDescriptor, hEventThread and the trap queue's capacity, all
//   before it starts the event thread. They are read-only afterwards, on
//   every thread, and need no lock.
// - An entry's library object is guarded by the entry's Lock, held around
//   every use of it: by the query threads (SnmpExtensionQuery,
//   KavSnmpExtensionQueryController), the event thread's pollers, and
//   KavSnmpExtensionEventMark, which only tries it and never waits. Start-up
//   takes it too, though nothing else runs yet. An entry lock is taken before
//   the port's mutex inside the transport, and never together with another
//   entry's lock.
// - The trap queue, the settings record and the trace have locks of their own
//   (Traps, Settings, Debug): any thread may use them, entry lock held or not.
//   None of them is held while an entry lock is taken, and the trace's lock
//   is the last taken of all.
// - hStopPollers belongs to the event thread, which creates it before it
//   starts the pollers and closes it after they have ended; the pollers only
//   wait on it.
#pragma once

#include <cstdint>

#include "library/agent_api/KavSnmpAgent.h"
#include "library/commands/CKavlib.h"
#include "platform/thread_annotations.h"
#include "platform/windows.h"
#include "win32/KavSnmpAgent/CDebug.h"
#include "win32/KavSnmpAgent/Settings.h"
#include "win32/KavSnmpAgent/TrapQueue.h"

inline constexpr int kMaxControllers = 4;
inline constexpr int kLastScsiPort = 15;

// One table entry: controller number index + 1.
struct ControllerEntry {
  // Held around every use of Library: the query threads and the event thread
  // share it, and a library object has no lock of its own (its cached system
  // information is rewritten by the poll while a query reads it).
  kav::Mutex Lock;
  CKavlib Library GUARDED_BY(Lock);
  // Whether Attach succeeded. An entry whose Attach failed keeps its number
  // but is never polled or queried, because the library object knows neither
  // its controller kind nor its event log.
  bool bAttached = false;
  // The port, serial number and event mark as discovery left them.
  KavEventMark StartMark = {};
};

struct AgentState {
  AgentState() = default;
  AgentState(const AgentState&) = delete;
  AgentState& operator=(const AgentState&) = delete;

  // Whether controller index i (0-based) may be polled and queried.
  bool ControllerUsable(int index) const {
    return index >= 0 && index < nControllerCount && index < kMaxControllers &&
           Controllers[index].bAttached;
  }

  CDebug Debug;
  // Only the entries below nControllerCount are used.
  ControllerEntry Controllers[kMaxControllers];
  int32_t nControllerCount = 0;
  DWORD dwUptimeReference = 0;
  TrapQueue Traps;
  AgentSettings Settings;

  HANDLE hTrapEvent = nullptr;      // signalled for every queued trap
  HANDLE hExitEventProc = nullptr;  // stop request
  HANDLE hExitEvent = nullptr;      // stop acknowledgement
  HANDLE hEventThread = nullptr;
  HANDLE hStopPollers = nullptr;  // the event thread's stop for its pollers
  PSECURITY_DESCRIPTOR pSecurityDescriptor = nullptr;
};

// The loaded agent's state.
AgentState& Agent();
