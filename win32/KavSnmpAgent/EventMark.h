// Where the agent took up each controller's event log and how far its polls
// have handed events out since: what a host needs to send, after a restart,
// the events logged while it was stopped without sending any twice.
#pragma once

#include "library/agent_api/KavSnmpAgent.h"
#include "platform/thread_annotations.h"
#include "win32/KavSnmpAgent/AgentState.h"

// Fills *mark from the entry's library object and its event-log state.
void MarkEventsHandedOut(const ControllerEntry& entry, DWORD port, KavEventMark* mark)
    REQUIRES(entry.Lock);
