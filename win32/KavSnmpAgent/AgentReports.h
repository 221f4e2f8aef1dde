// Event ids of the agent's reports to the system event log, for hosts that
// act on a report rather than only show it (kavsnmpd counts dropped traps and
// lost events alike as traps that were never sent).
#pragma once

#include "platform/win_types.h"

// Settings in force, logs that came round or started anew and other reports to be read.
inline constexpr DWORD kAgentReportNote = 0;
// Traps the host did not collect in time; the binary data is the number
// dropped since the last such report, a 32-bit DWORD.
inline constexpr DWORD kAgentReportTrapsDropped = 2;
// Events a controller overwrote before the agent could read them; the binary
// data is the least number lost in one read, a 32-bit DWORD.
inline constexpr DWORD kAgentReportEventsLost = 3;
