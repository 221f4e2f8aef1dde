// The event marks of the attached controllers; see EventMark.h.
#include "win32/KavSnmpAgent/EventMark.h"

#include <cstring>
#include <mutex>

#include "platform/little_endian.h"
#include "win32/KavSnmpAgent/AgentState.h"

void MarkEventsHandedOut(const CKavlib& controller, DWORD port, KavEventMark* mark) {
  *mark = KavEventMark{};
  mark->port = port;
  const uint8_t* info = controller.CachedSystemInfo();
  mark->event_slots = kav::ReadLe32(info + kSysInfoEventSlots);
  mark->event_pointer = static_cast<DWORD>(controller.EventPointerHandedOut());
  std::memcpy(mark->serial, info + kSysInfoSerial, sizeof mark->serial);
  static_assert(sizeof(KavEventMark::serial) == kSysInfoSerialSize);
  if (const uint8_t* newest = controller.NewestEventHandedOut()) {
    std::memcpy(mark->newest_event, newest, sizeof mark->newest_event);
  }
}

BOOL KavSnmpExtensionEventMark(UINT controller, BOOL now, KavEventMark* mark) {
  if (mark == nullptr || controller < 1 || controller > static_cast<UINT>(kMaxControllers)) {
    return FALSE;
  }
  const int index = static_cast<int>(controller) - 1;
  if (!ControllerUsable(index)) return FALSE;
  if (!now) {
    *mark = g_StartMarks[index];
    return TRUE;
  }
  // The entry lock is held through every exchange of a poll or a query; a
  // host asks again rather than wait behind a controller that may stall.
  std::unique_lock<std::mutex> hold(g_ControllerLocks[index], std::try_to_lock);
  if (!hold.owns_lock()) return FALSE;
  MarkEventsHandedOut(g_Controllers[index], g_StartMarks[index].port, mark);
  return TRUE;
}
