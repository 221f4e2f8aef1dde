// Event ids of the agent's reports to the system event log, for hosts that
// act on a report rather than only show it (kavsnmpd counts dropped traps).
#pragma once

#include "platform/win_types.h"

// Settings in force, overwritten event logs and other reports to be read.
inline constexpr DWORD kAgentReportNote = 0;
// Traps the host did not collect in time; the binary data is the number
// dropped since the last such report, a 32-bit DWORD.
inline constexpr DWORD kAgentReportTrapsDropped = 2;
