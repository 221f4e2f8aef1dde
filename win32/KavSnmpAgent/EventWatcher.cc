// The event thread and the per-controller event poll; see EventWatcher.h.
//
// Each controller is polled by a thread of its own, started by Event_Thread,
// so a controller whose exchanges stall delays only its own events. The
// pollers share nothing but the trap queue and the settings, which have their
// own locks; a controller's entry is shared with the query path under its
// entry lock.
//
// A poll takes every new record out of the library's copy of the ring at
// once and queues its trap without pausing: the ring holds what arrives
// between two polls, and nothing else must keep the thread from the next one.
// The host collects the queued traps at its own pace.
#include "win32/KavSnmpAgent/EventWatcher.h"

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "library/agent_api/AgentReports.h"
#include "library/commands/EventText.h"
#include "platform/env_number.h"
#include "platform/event_log.h"
#include "platform/little_endian.h"
#include "win32/KavSnmpAgent/AgentLog.h"
#include "win32/KavSnmpAgent/AgentState.h"

namespace {

constexpr DWORD kPassPauseMs = 1000;
// The shortest pause KAV_EVENT_POLL_MS may set; none may be longer than the
// default, as the ring must hold what arrives between two polls.
constexpr DWORD kShortestPassPauseMs = 10;

// The pause between two polls of a controller: 1 s, or KAV_EVENT_POLL_MS
// (10 to 1000) for tests that cannot wait out a second per event; read when
// the event thread starts.
DWORD PassPauseMs() {
  const kav::EnvNumber ms =
      kav::ReadEnvNumber("KAV_EVENT_POLL_MS", kShortestPassPauseMs, kPassPauseMs);
  if (ms.text == nullptr) return kPassPauseMs;
  if (!ms.valid) {
    Agent().Debug.Trace("KAV_EVENT_POLL_MS '%s' ignored (10 to 1000): polls 1 s apart\r\n",
                        ms.text);
    return kPassPauseMs;
  }
  return static_cast<DWORD>(ms.value);
}

using Record = std::array<uint8_t, kEventRecordSize>;

// Waits up to `ms` for the stop request; true once it has been seen. The
// request is an auto-reset event, consumed by the wait that sees it: *seen,
// the event thread's own, remembers it. The pauses of the thread wait here, so
// an unload never sits out a pause.
bool StopRequested(DWORD ms, bool* seen) {
  if (*seen) return true;
  const HANDLE request = Agent().hExitEventProc;
  if (request == nullptr) {
    if (ms != 0) Sleep(ms);
    return false;
  }
  if (WaitForSingleObject(request, ms) == WAIT_OBJECT_0) *seen = true;
  return *seen;
}

DWORD LeaveThread() {
  Agent().Debug.Trace("Event_Thread exited!!\r\n");
  SetEvent(Agent().hExitEvent);
  return 0;
}

// What a read found besides the new records: a ring that came round (and the
// events it overwrote unread, at least), or a log that started anew.
void ReportRingChange(int index, const KavNewEvents& news) {
  if (news.lapped && news.lost > 0) {
    ReportCountToLog(EVENTLOG_WARNING_TYPE, kAgentReportEventsLost, static_cast<DWORD>(news.lost),
                     "Controller#%d: its event log (%d records) was overwritten before it could be "
                     "read: at least %d events were lost and not reported (more by whole laps of "
                     "%d, which cannot be told); the %d events it still holds are read",
                     index + 1, news.count, news.lost, news.count, news.count);
  } else if (news.lapped) {
    ReportToLog(EVENTLOG_WARNING_TYPE,
                "Controller#%d: its event log (%d records) came round since the last poll: the "
                "%d events it holds are read; any logged before them were overwritten unread, "
                "which cannot be told",
                index + 1, news.count, news.count);
  } else if (news.restarted) {
    ReportToLog(EVENTLOG_INFORMATION_TYPE,
                "Controller#%d: its event log started anew since the last poll (the controller "
                "restarted or its log was cleared); the %d events it holds are read",
                index + 1, news.count);
  }
}

// Traps of one poll: queued one by one, losses reported once per poll.
class TrapBatch {
 public:
  void Queue(const ComposedEvent& event, const std::string& time_text) {
    AgentState& agent = Agent();
    agent.Debug.Trace("Event Trap: [%d] %s %s\r\n", event.specific, time_text.c_str(),
                      event.message.c_str());
    PendingTrap dropped;
    if (agent.Traps.Push(PendingTrap{event.specific, event.message}, &dropped)) {
      agent.Debug.Trace("Trap queue full, dropped: [%d] %s\r\n", dropped.specific,
                        dropped.message.c_str());
      ++m_nDropped;
      m_LastDropped = std::move(dropped);
    }
    SetEvent(agent.hTrapEvent);
  }
  ~TrapBatch() {
    if (m_nDropped == 0) return;
    ReportCountToLog(EVENTLOG_WARNING_TYPE, kAgentReportTrapsDropped,
                     static_cast<DWORD>(m_nDropped),
                     "Trap queue full (%zu traps): the host did not collect them in time; %d "
                     "oldest traps dropped, the last of them [%d] %s",
                     Agent().Traps.Capacity(), m_nDropped, m_LastDropped.specific,
                     m_LastDropped.message.c_str());
  }

 private:
  int m_nDropped = 0;
  PendingTrap m_LastDropped;
};

}  // namespace

int PollControllerEvents(int index) {
  AgentState& agent = Agent();
  // Entries without an event log copy (Attach failed, or a JBOD subsystem)
  // have nothing to poll.
  if (!agent.ControllerUsable(index)) return KAV_NO_TRANSPORT;
  ControllerEntry& entry = agent.Controllers[index];
  uint8_t system_info[kSystemInfoSize] = {};
  std::vector<Record> records;  // oldest new record first
  KavNewEvents news;
  {
    kav::MutexLock hold(&entry.Lock);
    if (!entry.Library.HasEventBuffers()) return KAV_NOT_AVAILABLE;
    int status = entry.Library.GetSystemInfo(system_info);
    if (status != KAV_OK) return status;
    status = entry.Library.ReadNewEvents(&news);
    if (status != KAV_OK) return status;
    for (int n = news.count - 1; n >= 0; --n) {
      Record record{};
      if (entry.Library.GetEvent(n, record.data()) != 0) records.push_back(record);
    }
  }
  ReportRingChange(index, news);
  TrapBatch batch;
  for (const Record& record : records) {
    uint32_t stamp = kav::ReadLe32(record.data() + 4);
    std::string time_text = FormatEventTime(stamp);
    ComposedEvent event;
    if (!ComposeEvent(index + 1, record.data(), system_info, &event)) continue;
    agent.Settings.Read();
    const KavSettings settings = agent.Settings.Current();
    if (settings.NoLevel != 0 && event.severity <= settings.NoLevel) batch.Queue(event, time_text);
  }
  return KAV_OK;
}

namespace {

// What a poller is started with; the poller owns it.
struct PollerStart {
  int index;
  DWORD pause_ms;
  HANDLE left;  // set as the poller's last step in the library
};

// A running poller, as Event_Thread stops it.
struct Poller {
  HANDLE thread;
  HANDLE left;
};

// One controller's poll loop, so that an exchange stalled on one controller
// delays only that controller's events, never another's.
DWORD WINAPI PollerThread(LPVOID parameter) {
  std::unique_ptr<PollerStart> start(static_cast<PollerStart*>(parameter));
  const HANDLE left = start->left;
  do {
    PollControllerEvents(start->index);
  } while (WaitForSingleObject(Agent().hStopPollers, start->pause_ms) == WAIT_TIMEOUT);
  start.reset();
  SetEvent(left);
  return 0;
}

// Starts a poller for every usable controller. Controllers whose poller
// cannot be started are left in `own` for Event_Thread to poll itself. The
// pollers' stop is set once Event_Thread has seen the stop request; it is a
// manual-reset event, so that each poller sees it.
std::vector<Poller> StartPollers(DWORD pause_ms, std::vector<int>* own) {
  AgentState& agent = Agent();
  std::vector<Poller> pollers;
  if (agent.nControllerCount > 0) {
    agent.hStopPollers = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  }
  for (int index = 0; index < agent.nControllerCount; ++index) {
    if (!agent.ControllerUsable(index)) continue;
    HANDLE left =
        agent.hStopPollers == nullptr ? nullptr : CreateEventA(nullptr, TRUE, FALSE, nullptr);
    auto start = std::make_unique<PollerStart>(PollerStart{index, pause_ms, left});
    HANDLE thread =
        left == nullptr ? nullptr : CreateThread(nullptr, 0, PollerThread, start.get(), 0, nullptr);
    if (thread != nullptr) static_cast<void>(start.release());  // the poller's now
    if (thread == nullptr) {
      if (left != nullptr) CloseHandle(left);
      agent.Debug.Trace("Controller#%d polled by Event_Thread itself\r\n", index + 1);
      own->push_back(index);
    } else {
      pollers.push_back(Poller{thread, left});
    }
  }
  return pollers;
}

void StopPollers(const std::vector<Poller>& pollers) {
  AgentState& agent = Agent();
  if (agent.hStopPollers == nullptr) return;
  SetEvent(agent.hStopPollers);
  // A poller notices the stop between two exchanges; each exchange is bounded
  // by its own time-out. What is waited for is its acknowledgement: on
  // Windows a thread ends only once the loader lock is free, and the unload
  // that stops the pollers holds it.
  for (const Poller& poller : pollers) {
    WaitForSingleObject(poller.left, INFINITE);
#ifndef _WIN32
    // Here a thread's end needs nothing of the loader: the library stays
    // mapped until the poller has returned.
    WaitForSingleObject(poller.thread, INFINITE);
#endif
    CloseHandle(poller.thread);
    CloseHandle(poller.left);
  }
  CloseHandle(agent.hStopPollers);
  agent.hStopPollers = nullptr;
}

}  // namespace

DWORD WINAPI Event_Thread(LPVOID) {
  bool stop_seen = false;
  std::vector<int> own;
  const DWORD pause_ms = PassPauseMs();
  const std::vector<Poller> pollers = StartPollers(pause_ms, &own);
  for (;;) {
    bool stop = false;
    for (int index : own) {
      if ((stop = StopRequested(0, &stop_seen))) break;
      PollControllerEvents(index);
    }
    if (stop || StopRequested(pause_ms, &stop_seen)) break;
  }
  StopPollers(pollers);
  return LeaveThread();
}
