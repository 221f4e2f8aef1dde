// Where the agent took up each controller's event log and how far its polls
// have handed events out since: what a host needs to send, after a restart,
// the events logged while it was stopped without sending any twice.
#pragma once

#include "library/commands/CKavlib.h"
#include "win32/KavSnmpAgent/KavSnmpAgent.h"

// Fills *mark from the library object's event-log state; the caller holds
// whatever keeps `controller` still (discovery, or the entry lock).
void MarkEventsHandedOut(const CKavlib& controller, DWORD port, KavEventMark* mark);
