// Controller discovery; see Discovery.h.
#include "win32/KavSnmpAgent/Discovery.h"

#include <new>

#include "library/transport/WinIoctlInterface.h"
#include "win32/KavSnmpAgent/AgentState.h"
#include "win32/KavSnmpAgent/EventMark.h"

namespace {

// Attaches the entry to the port that answered the probe; the entry owns the
// transport from then on. Returns the library status of Attach.
int TakeUpController(ControllerEntry& entry, WinIoctlInterface* transport, int port) {
  // Nothing else runs yet; the lock is taken for the rule that guards the
  // library object.
  kav::MutexLock hold(&entry.Lock);
  int status = entry.Library.Attach(transport);
  entry.bAttached = status == KAV_OK;
  entry.StartMark = KavEventMark{};
  if (status == KAV_OK) {
    // Everything logged so far counts as seen: only later events are reported.
    int seen = 0;
    entry.Library.ReadEvents(0, &seen);
    MarkEventsHandedOut(entry, static_cast<DWORD>(port), &entry.StartMark);
  }
  return status;
}

}  // namespace

void DiscoverControllers() {
  AgentState& agent = Agent();
  agent.Settings.Read();
  int count = 0;
  WinIoctlInterface* transport = new (std::nothrow) WinIoctlInterface();
  for (int port = 0; port <= kLastScsiPort && transport != nullptr; ++port) {
    if (!transport->OpenPort(port)) continue;
    // A port that answered the probe takes a table entry and a controller
    // number whether or not Attach succeeds.
    int status = TakeUpController(agent.Controllers[count], transport, port);
    transport = nullptr;
    if (status != KAV_OK) {
      agent.Debug.Trace("Controller#%d on port %d not attached, state = 0x%X\r\n", count + 1, port,
                        status);
    }
    ++count;
    if (count == kMaxControllers) break;
    transport = new (std::nothrow) WinIoctlInterface();
  }
  delete transport;  // the probe object left over after the last port
  agent.nControllerCount = count;
  agent.Debug.Trace("[%d] devices found.\r\n", count);
}
