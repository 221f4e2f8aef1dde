// Event ids of the agent's reports to the system event log, for hosts that
// act on a report rather than only show it (kavsnmpd counts dropped traps and
// lost events alike as traps that were never sent, and shows the settings in
// force in its metrics).
#pragma once

#include <cstdint>

#include "platform/win_types.h"

// Logs that came round or started anew and other reports to be read.
inline constexpr DWORD kAgentReportNote = 0;
// Traps the host did not collect in time; the binary data is the number
// dropped since the last such report, a 32-bit DWORD.
inline constexpr DWORD kAgentReportTrapsDropped = 2;
// Events a controller overwrote before the agent could read them; the binary
// data is the least number lost in one read, a 32-bit DWORD.
inline constexpr DWORD kAgentReportEventsLost = 3;
// The settings in force, at the first read and whenever they or where they
// came from change; the binary data is an AgentSettingsReport.
inline constexpr DWORD kAgentReportSettings = 4;

// The binary data of kAgentReportSettings, in the machine's byte order.
struct AgentSettingsReport {
  // The notification level events are judged against, as the file gives it
  // (no range check: 0 or below sends no trap).
  int32_t level;
  // 1 when the settings in force were read from the settings file (a file
  // that could not be read since leaves them in force), 0 when they are the
  // defaults: the file is missing, the program files folder is unknown, or it
  // could not be read and none was read before.
  uint32_t read_from_file;
};
static_assert(sizeof(AgentSettingsReport) == 8, "the report's binary data is 8 bytes");
