// The record of sent events and the traps of events missed while stopped;
// see EventKeeper.h.
#include "host/EventKeeper.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "host/EventReplay.h"
#include "host/HostLog.h"
#include "host/TrapRelay.h"
#include "host/metrics/HostFigures.h"
#include "library/commands/CKavlib.h"
#include "library/commands/EventText.h"
#include "library/transport/WinIoctlInterface.h"
#include "platform/call_deadline.h"

namespace kavhost {
namespace {

// However short --max-wait is, reading a whole log may take this long.
constexpr std::chrono::milliseconds kLeastReadWait{5000};
// At the stop, a controller busy in an exchange is asked again this often,
// this many times, before the mark saved last stands.
constexpr std::chrono::milliseconds kFinishRetryPause{20};
constexpr int kFinishAttempts = 25;

struct LibraryDeleter {
  void operator()(CKavlib* library) const { FreeCKavlib(library); }
};
using Library = std::unique_ptr<CKavlib, LibraryDeleter>;

SavedEventMark ToSaved(const HostEventMark& mark) {
  SavedEventMark saved;
  saved.slots = mark.slots;
  saved.pointer = mark.pointer;
  std::copy(mark.newest.begin(), mark.newest.end(), saved.newest.begin());
  return saved;
}

const char* OutcomeText(ReplayOutcome outcome) {
  switch (outcome) {
    case ReplayOutcome::kCameRound:
      return "came round while kavsnmpd was stopped: events logged before the ones it holds were "
             "lost, how many cannot be told";
    case ReplayOutcome::kStartedAnew:
      return "started anew while kavsnmpd was stopped (the controller restarted or its log was "
             "cleared): events logged to the old log after kavsnmpd stopped are gone";
    default:
      return "";
  }
}

}  // namespace

EventKeeper::~EventKeeper() {
  if (alarm_ != 0) snmp_alarm_unregister(alarm_);
}

void EventKeeper::Start(AgentModule* agent, bool replay, std::chrono::milliseconds max_wait) {
  agent_ = agent;
  std::string error;
  if (!file_.Open(StateDirectory(), &error)) {
    LogWarning("%s; events logged while kavsnmpd is stopped will not be sent after a restart",
               error.c_str());
    return;
  }
  usable_ = true;
  if (!file_.Load(&marks_, &error)) LogWarning("%s", error.c_str());

  for (uint32_t number = 1; number <= 4; ++number) {
    HostEventMark start;
    if (!agent_->EventMark(number, false, &start)) continue;
    if (!UsableSerial(start.serial)) {
      LogWarning(
          "Controller#%u (port %u) has no serial number kavsnmpd can key it by; events it "
          "logs while kavsnmpd is stopped will not be sent after a restart",
          number, start.port);
      continue;
    }
    serials_[number] = start.serial;
    const auto saved = marks_.find(start.serial);
    if (saved == marks_.end()) {
      LogInfo(
          "Controller#%u (serial %s): first start with this controller, no events to send "
          "from before it",
          number, start.serial.c_str());
    } else if (!replay) {
      LogInfo(
          "Controller#%u (serial %s): events logged while kavsnmpd was stopped are not sent "
          "(--no-replay)",
          number, start.serial.c_str());
    } else {
      Replay(number, start, saved->second, max_wait);
    }
    marks_[start.serial] = ToSaved(start);
  }
  Save();
  alarm_ = snmp_alarm_register(1, SA_REPEAT, OnAlarm, this);
}

void EventKeeper::Replay(uint32_t number, const HostEventMark& start, const SavedEventMark& saved,
                         std::chrono::milliseconds max_wait) {
  const std::string serial = start.serial;
  auto fail = [&](const std::string& why) {
    LogWarning(
        "Controller#%u (serial %s): the events logged while kavsnmpd was stopped cannot "
        "be sent: %s",
        number, serial.c_str(), why.c_str());
  };
  const std::optional<int32_t> level = AgentNotificationLevel();
  if (!level) return fail("the agent reported no notification level");

  // The log is read through a library object of our own, as any program
  // that drives the controller does; the agent's own object is its poll's.
  Library library(AllocateCKavlib());
  auto* transport = new (std::nothrow) WinIoctlInterface();
  if (library == nullptr || transport == nullptr) {
    delete transport;
    return fail("out of memory");
  }
  kav::platform::CallDeadline deadline(std::chrono::steady_clock::now() +
                                       std::max(max_wait, kLeastReadWait));
  if (!transport->OpenPort(static_cast<int>(start.port))) {
    delete transport;
    return fail("its port " + std::to_string(start.port) + " does not open");
  }
  int status = library->Attach(transport);  // the library's now, whatever it answers
  const uint8_t* info = library->CachedSystemInfo();
  const std::string read_serial(
      reinterpret_cast<const char*>(info + kSysInfoSerial),
      strnlen(reinterpret_cast<const char*>(info + kSysInfoSerial), kSysInfoSerialSize));
  if (status != KAV_OK) return fail("it did not attach (status " + std::to_string(status) + ")");
  if (read_serial != serial) return fail("another controller answers on its port now");
  // A whole-log read gives up at once when an event arrives during it.
  int count = 0;
  for (int attempt = 0; attempt < 3 && status == KAV_OK && count <= 0; ++attempt) {
    status = library->ReadEvents(0, &count);
  }
  if (status != KAV_OK || count <= 0) {
    return fail("its event log could not be read (status " + std::to_string(status) + ")");
  }
  std::vector<EventRecord> ring(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) library->GetEvent(i, ring[static_cast<size_t>(i)].data());
  const ReplayPlan plan = PlanReplay(saved, start.pointer,
                                     static_cast<uint32_t>(library->EventPointerHandedOut()), ring);

  LogDebug(
      "Controller#%u: saved pointer %u, the agent's start %u, read %d, ring of %d: %zu to send",
      number, saved.pointer, start.pointer, library->EventPointerHandedOut(), count,
      plan.indices.size());
  if (plan.outcome == ReplayOutcome::kOtherRing) {
    return fail("its event ring changed size (" + std::to_string(saved.slots) + " slots then, " +
                std::to_string(count) + " now)");
  }
  if (plan.outcome != ReplayOutcome::kInOrder) {
    LogWarning(
        "Controller#%u (serial %s): its event log (%d records) %s; the %zu it still holds "
        "from before kavsnmpd started are sent",
        number, serial.c_str(), count, OutcomeText(plan.outcome), plan.indices.size());
  }
  int sent = 0, below_level = 0, unknown = 0;
  for (int index : plan.indices) {
    ComposedEvent event;
    if (!ComposeEvent(static_cast<int>(number), ring[static_cast<size_t>(index)].data(), info,
                      &event)) {
      ++unknown;
      continue;
    }
    if (*level == 0 || event.severity > *level) {
      ++below_level;
      continue;
    }
    LogDebug("replayed trap [%d] %s", event.specific, event.message.c_str());
    SendTrapToSinks(ControllerTrap(event.specific, event.message));
    ++sent;
  }
  LogInfo(
      "Controller#%u (serial %s): %zu events logged while kavsnmpd was stopped: %d sent as "
      "traps, %d below the notification level %d%s",
      number, serial.c_str(), plan.indices.size(), sent, below_level, *level,
      unknown > 0 ? (", " + std::to_string(unknown) + " of no known type").c_str() : "");
}

void EventKeeper::Refresh() {
  if (!usable_) return;
  bool moved = false;
  for (const auto& [number, serial] : serials_) {
    HostEventMark now;
    if (!agent_->EventMark(number, true, &now) || now.serial != serial) continue;
    SavedEventMark saved = ToSaved(now);
    if (marks_[serial] == saved) continue;
    marks_[serial] = saved;
    moved = true;
  }
  if (moved) Save();
}

void EventKeeper::Finish() {
  if (alarm_ != 0) snmp_alarm_unregister(alarm_);
  alarm_ = 0;
  if (!usable_) return;
  for (int attempt = 0; attempt < kFinishAttempts; ++attempt) {
    bool all = true;
    for (const auto& [number, serial] : serials_) {
      HostEventMark now;
      if (!agent_->EventMark(number, true, &now)) {
        all = false;
        continue;
      }
      if (now.serial == serial) marks_[serial] = ToSaved(now);
    }
    if (all) break;
    std::this_thread::sleep_for(kFinishRetryPause);
  }
  Save();
}

void EventKeeper::Save() {
  std::string error;
  if (file_.Save(marks_, &error)) {
    save_failed_ = false;
    return;
  }
  if (!save_failed_) {
    LogWarning(
        "%s; events logged while kavsnmpd is stopped may be sent again or not at all "
        "after a restart",
        error.c_str());
  }
  save_failed_ = true;
}

void EventKeeper::OnAlarm(unsigned int, void* self) { static_cast<EventKeeper*>(self)->Refresh(); }

}  // namespace kavhost
