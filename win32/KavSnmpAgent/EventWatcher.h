// The event thread: reads every controller's new events once a second and
// queues a trap for each event whose severity passes the notification level.
// It polls each controller from a thread of its own, so one controller's
// stalled exchange never holds back another controller's traps.
#pragma once

#include "platform/windows.h"

// Runs until the stop request (hExitEventProc) is set, stops its pollers,
// then acknowledges the request (hExitEvent) and returns 0. A controller whose
// poller cannot be started is polled by this thread itself.
DWORD WINAPI Event_Thread(LPVOID parameter);

// One poll of controller `index`: its new events, oldest first; a ring that
// came round (every record it holds is new, the loss reported and counted) or
// a log that started anew is said in the log. Returns the library status of
// the reads (0 when there was nothing new).
int PollControllerEvents(int index);
