// Event time stamps as ISO 8601; see IsoTime.h.
#include "tools/kavctl/IsoTime.h"

#include <cstdio>
#include <ctime>

namespace kavctl {

std::optional<std::string> IsoEventTime(uint32_t stamp) {
  // The packed calendar stamp: flag bit, month, year since 2000, day, hour,
  // minute, second (as the event texts read it).
  if ((stamp & 0x80000000u) == 0) return std::nullopt;
  std::tm local{};
  local.tm_mon = static_cast<int>((stamp >> 27) & 0x0F) - 1;
  local.tm_year = 100 + static_cast<int>((stamp >> 22) & 0x1F);
  local.tm_mday = static_cast<int>((stamp >> 17) & 0x1F);
  local.tm_hour = static_cast<int>((stamp >> 12) & 0x1F);
  local.tm_min = static_cast<int>((stamp >> 6) & 0x3F);
  local.tm_sec = static_cast<int>(stamp & 0x3F);
  if (local.tm_mon < 0 || local.tm_mon > 11 || local.tm_mday < 1 || local.tm_mday > 31 ||
      local.tm_hour > 23 || local.tm_min > 59 || local.tm_sec > 59) {
    return std::nullopt;
  }
  const std::tm given = local;
  local.tm_isdst = -1;  // the zone's rule for that day decides
  if (std::mktime(&local) == static_cast<std::time_t>(-1)) return std::nullopt;
  // mktime moves a day that does not exist (31 February); such a stamp has no time.
  if (local.tm_mday != given.tm_mday || local.tm_mon != given.tm_mon) return std::nullopt;
  const long offset = local.tm_gmtoff;
  const long minutes = (offset < 0 ? -offset : offset) / 60;
  char text[100];  // room for any int the fields could hold
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld",
                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                local.tm_sec, offset < 0 ? '-' : '+', minutes / 60, minutes % 60);
  return std::string(text);
}

}  // namespace kavctl
