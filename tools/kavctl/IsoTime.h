// An event's time stamp as ISO 8601 with the zone, for scripts: the
// controller keeps its clock in this machine's local time (clock sync).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kavctl {

// "2024-03-17T09:05:07+01:00"; empty for a stamp that is not a calendar
// time (a count the firmware keeps before its clock is set).
std::optional<std::string> IsoEventTime(uint32_t stamp);

}  // namespace kavctl
