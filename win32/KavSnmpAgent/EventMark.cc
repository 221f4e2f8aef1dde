// The event marks of the attached controllers; see EventMark.h.
#include "win32/KavSnmpAgent/EventMark.h"

#include <cstring>

#include "platform/little_endian.h"

void MarkEventsHandedOut(const ControllerEntry& entry, DWORD port, KavEventMark* mark) {
  *mark = KavEventMark{};
  mark->port = port;
  const uint8_t* info = entry.Library.CachedSystemInfo();
  mark->event_slots = kav::ReadLe32(info + kSysInfoEventSlots);
  mark->event_pointer = static_cast<DWORD>(entry.Library.EventPointerHandedOut());
  std::memcpy(mark->serial, info + kSysInfoSerial, sizeof mark->serial);
  static_assert(sizeof(KavEventMark::serial) == kSysInfoSerialSize);
  if (const uint8_t* newest = entry.Library.NewestEventHandedOut()) {
    std::memcpy(mark->newest_event, newest, sizeof mark->newest_event);
  }
}

BOOL KavSnmpExtensionEventMark(UINT controller, BOOL now, KavEventMark* mark) {
  if (mark == nullptr || controller < 1 || controller > static_cast<UINT>(kMaxControllers)) {
    return FALSE;
  }
  const int index = static_cast<int>(controller) - 1;
  AgentState& agent = Agent();
  if (!agent.ControllerUsable(index)) return FALSE;
  ControllerEntry& entry = agent.Controllers[index];
  if (!now) {
    *mark = entry.StartMark;
    return TRUE;
  }
  // The entry lock is held through every exchange of a poll or a query; a
  // host asks again rather than wait behind a controller that may stall.
  if (!entry.Lock.try_lock()) return FALSE;
  MarkEventsHandedOut(entry, entry.StartMark.port, mark);
  entry.Lock.unlock();
  return TRUE;
}
