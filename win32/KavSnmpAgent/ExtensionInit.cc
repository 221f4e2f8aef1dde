// SnmpExtensionInit: start-up of the agent (settings, discovery, the three
// events and the event thread).
#include <cstddef>
#include <cstdint>

#include "library/agent_api/KavSnmpAgent.h"
#include "platform/little_endian.h"
#include "platform/windows.h"
#include "win32/KavSnmpAgent/AgentState.h"
#include "win32/KavSnmpAgent/Discovery.h"
#include "win32/KavSnmpAgent/EventWatcher.h"

namespace {
// The region of the OID tree the agent registers: 1.3.6.1.4.1.47319.
UINT g_SupportedViewIds[] = {1, 3, 6, 1, 4, 1, 47319};

// Pending traps the queue holds per event slot of the controllers: a host
// that is busy for this many one-second polls loses nothing, even when every
// controller logs a full ring each second.
constexpr size_t kQueuedPollsOfEvents = 4;
// The event pointer is one byte: no ring has more slots.
constexpr uint32_t kMaxEventSlots = 256;

void SizeTrapQueue(AgentState& agent) {
  size_t slots = 0;
  for (int index = 0; index < agent.nControllerCount; ++index) {
    if (!agent.ControllerUsable(index)) continue;
    ControllerEntry& entry = agent.Controllers[index];
    uint32_t n;
    {
      kav::MutexLock hold(&entry.Lock);
      const uint8_t* info = entry.Library.CachedSystemInfo();
      n = kav::ReadLe32(info + kSysInfoEventSlots);
    }
    slots += n < kMaxEventSlots ? n : kMaxEventSlots;
  }
  size_t capacity = slots * kQueuedPollsOfEvents;
  if (capacity < TrapQueue::kDefaultCapacity) capacity = TrapQueue::kDefaultCapacity;
  agent.Traps.SetCapacity(capacity);
  agent.Debug.Trace("Trap queue holds %zu traps.\r\n", capacity);
}

// Undoes a start-up that cannot complete: no thread runs, so nothing of it is
// needed any more. The controllers stay attached.
void ReleaseStartUp(AgentState& agent) {
  for (HANDLE* event : {&agent.hTrapEvent, &agent.hExitEventProc, &agent.hExitEvent}) {
    if (*event != nullptr) CloseHandle(*event);
    *event = nullptr;
  }
  if (agent.pSecurityDescriptor != nullptr) LocalFree(agent.pSecurityDescriptor);
  agent.pSecurityDescriptor = nullptr;
  agent.Debug.Trace("SnmpExtensionInit failed: the event thread cannot run.\r\n");
}
}  // namespace

BOOL SnmpExtensionInit(DWORD uptime_reference, HANDLE* trap_event,
                       AsnObjectIdentifier* supported_view) {
  AgentState& agent = Agent();
  agent.Debug.Trace("%s\r\n", "Kavor SNMP agent started.");
  if (trap_event == nullptr || supported_view == nullptr) {
    agent.Debug.Trace("SnmpExtensionInit: missing output argument.\r\n");
    return FALSE;
  }
  // The table is filled once; a second start-up would attach its entries again.
  if (agent.nControllerCount != 0) {
    agent.Debug.Trace("SnmpExtensionInit: already started.\r\n");
    return FALSE;
  }
  DiscoverControllers();
  if (agent.nControllerCount == 0) return FALSE;
  agent.dwUptimeReference = uptime_reference;

  PSECURITY_DESCRIPTOR descriptor = LocalAlloc(LPTR, SECURITY_DESCRIPTOR_MIN_LENGTH);
  if (descriptor == nullptr) {
    agent.Debug.Trace("LocalAlloc(security descriptor) failed.\r\n");
    return FALSE;
  }
  if (!InitializeSecurityDescriptor(descriptor, SECURITY_DESCRIPTOR_REVISION) ||
      !KavSetSharedObjectDacl(descriptor)) {
    LocalFree(descriptor);
    return FALSE;
  }
  agent.pSecurityDescriptor = descriptor;
  SECURITY_ATTRIBUTES attributes;
  attributes.nLength = sizeof attributes;
  attributes.lpSecurityDescriptor = descriptor;
  attributes.bInheritHandle = TRUE;

  // The event thread may run only with all three events: without the stop
  // request or its acknowledgement the unload could not stop it, and without
  // the trap event its traps would never be collected. Start-up fails whole.
  agent.hTrapEvent = CreateEventA(&attributes, FALSE, FALSE, nullptr);
  if (agent.hTrapEvent == nullptr) agent.Debug.Trace("hTrapEvent == NULL\r\n");
  agent.hExitEventProc = CreateEventA(&attributes, FALSE, FALSE, nullptr);
  if (agent.hExitEventProc == nullptr) agent.Debug.Trace("hExitEventProc == NULL\r\n");
  agent.hExitEvent = CreateEventA(&attributes, FALSE, FALSE, nullptr);
  if (agent.hExitEvent == nullptr) agent.Debug.Trace("hExitEvent == NULL\r\n");
  if (agent.hTrapEvent == nullptr || agent.hExitEventProc == nullptr ||
      agent.hExitEvent == nullptr) {
    ReleaseStartUp(agent);
    return FALSE;
  }

  SizeTrapQueue(agent);
  agent.hEventThread = CreateThread(&attributes, 0, Event_Thread, nullptr, 0, nullptr);
  if (agent.hEventThread == nullptr) {
    agent.Debug.Trace("CreateThread(Event_Thread) failed, error %u\r\n",
                      static_cast<unsigned>(GetLastError()));
    ReleaseStartUp(agent);
    return FALSE;
  }

  *trap_event = agent.hTrapEvent;
  supported_view->idLength = sizeof g_SupportedViewIds / sizeof g_SupportedViewIds[0];
  supported_view->ids = g_SupportedViewIds;
  return TRUE;
}
