// The agent-wide state and the library's load and unload handling.
//
// The state is defined before the load and unload notifications, in this
// file, so that it is constructed before the load notification and destroyed
// after the unload notification has stopped the event thread.
#include "win32/KavSnmpAgent/AgentState.h"

#include "win32/KavSnmpAgent/EventWatcher.h"

namespace {
AgentState g_Agent;
}  // namespace

AgentState& Agent() { return g_Agent; }

namespace {

#ifndef _WIN32
constexpr DWORD DLL_PROCESS_DETACH = 0;
constexpr DWORD DLL_PROCESS_ATTACH = 1;
#endif

// Long enough for one controller exchange to time out and the poll to end.
constexpr DWORD kUnloadWaitMs = 65000;
constexpr DWORD kUnloadSliceMs = 50;

bool ThreadEnded() {
  const HANDLE thread = g_Agent.hEventThread;
  return thread == nullptr || WaitForSingleObject(thread, 0) == WAIT_OBJECT_0;
}

// Asks the event thread to stop and waits, bounded, until it has left the
// library's code. True when it has (or never ran).
bool StopEventThread() {
  AgentState& agent = g_Agent;
  if (agent.hExitEventProc == nullptr || agent.hExitEvent == nullptr) return ThreadEnded();
  SetEvent(agent.hExitEventProc);
  const DWORD start = GetTickCount();
  auto remaining = [start]() -> DWORD {
    DWORD elapsed = GetTickCount() - start;
    return elapsed >= kUnloadWaitMs ? 0 : kUnloadWaitMs - elapsed;
  };
  for (;;) {
    DWORD slice = remaining() < kUnloadSliceMs ? remaining() : kUnloadSliceMs;
    if (WaitForSingleObject(agent.hExitEvent, slice) == WAIT_OBJECT_0) break;
    // A thread that is gone without acknowledging (the process is ending)
    // is not waited for.
    if (ThreadEnded()) return true;
    if (remaining() == 0) return false;
  }
#ifdef _WIN32
  // A thread ends only after the loader has told every DLL that it leaves,
  // which waits for the loader lock that this unload holds: waiting for the
  // thread's end here would always sit out the whole bound. The
  // acknowledgement is the thread's last step in the library; one slice
  // gives it the moment it needs to return into the system's code, where it
  // waits for the loader lock, before the library is unmapped.
  Sleep(kUnloadSliceMs);
  return true;
#else
  // The acknowledgement comes just before the thread returns; the library
  // must stay mapped until that return is complete.
  if (agent.hEventThread == nullptr) return true;
  DWORD rest = remaining();
  return WaitForSingleObject(agent.hEventThread, rest == 0 ? 1 : rest) == WAIT_OBJECT_0;
#endif
}

void ProcessDetach() {
  AgentState& agent = g_Agent;
  agent.Debug.Trace("CleanUp(...) starting...\r\n");
  Sleep(100);
  agent.Debug.Trace("CleanUp(...) done.\r\n");
  bool stopped = StopEventThread();
  if (!stopped) {
    agent.Debug.Trace("Event_Thread did not stop in time.\r\n");
    return;
  }
  for (HANDLE* handle : {&agent.hEventThread, &agent.hExitEventProc, &agent.hExitEvent}) {
    if (*handle != nullptr) CloseHandle(*handle);
    *handle = nullptr;
  }
  // The trap event stays open: the service host was handed it and may still
  // hold it in its wait loop.
  if (agent.pSecurityDescriptor != nullptr) LocalFree(agent.pSecurityDescriptor);
  agent.pSecurityDescriptor = nullptr;
}

BOOL ProcessNotification(DWORD reason) {
  switch (reason) {
    case DLL_PROCESS_ATTACH:
      g_Agent.Debug.Trace("DLL_PROCESS_ATTACH.\r\n");
      break;
    case DLL_PROCESS_DETACH:
      ProcessDetach();
      g_Agent.Debug.Trace("DLL_PROCESS_DETACH.\r\n");
      break;
    default:
      break;
  }
  return TRUE;
}

#ifndef _WIN32
// Load and unload of the shared library stand for process attach and detach.
struct ProcessNotifications {
  ProcessNotifications() { ProcessNotification(DLL_PROCESS_ATTACH); }
  ~ProcessNotifications() { ProcessNotification(DLL_PROCESS_DETACH); }
};
ProcessNotifications g_ProcessNotifications;
#endif

}  // namespace

#ifdef _WIN32
// The loader's notifications of the DLL's load and unload.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
  return ProcessNotification(reason);
}
#endif
