// The per-unit hardware monitor of kind-3 controllers (command 27 with a unit
// number and a sub-command) and command 86.
//
// A unit's record carries its name and, at bytes 30 to 34, the item counts of
// groups 0 to 4; each group has a text; the value list holds, for groups 1 to
// 4 in turn, the group's first values and then its second values, 4 bytes
// each; the battery reading is one byte.
#include <algorithm>
#include <cstring>

#include "sim/firmware/Firmware.h"

namespace kavsim {
namespace {

constexpr size_t kUnitRecordSize = 128;  // the host keeps the first 64 bytes
constexpr size_t kUnitNameSize = 16;
constexpr size_t kCountsAt = 30;
constexpr int kGroups = 5;

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

std::vector<uint8_t> UnitRecord(const MonitorUnit& unit) {
  std::vector<uint8_t> rec(kUnitRecordSize, 0);
  std::memcpy(rec.data(), unit.name.data(), std::min(unit.name.size(), kUnitNameSize));
  for (int g = 0; g < kGroups; ++g) {
    rec[kCountsAt + static_cast<size_t>(g)] =
        static_cast<uint8_t>(unit.groups[static_cast<size_t>(g)].Count());
  }
  return rec;
}

std::vector<uint8_t> ValueList(const MonitorUnit& unit) {
  std::vector<uint8_t> out;
  for (int g = 1; g < kGroups; ++g) {
    const MonitorGroup& group = unit.groups[static_cast<size_t>(g)];
    for (const auto& v : group.values) Put32(out, v.first);
    for (const auto& v : group.values) Put32(out, v.second);
  }
  return out;
}

}  // namespace

Answer MonitorUnitCommand(Firmware& fw, Payload p) {
  const FirmwareState& s = fw.state();
  if (p.size() < 2) return Answer::Status(letter::kBadPayload);
  const uint8_t number = p[0];
  const uint8_t sub = p[1];
  if (sub > 3 || p.size() != (sub == 0 ? 2u : 3u)) return Answer::Status(letter::kBadPayload);
  if (number > s.highest_unit) return Answer::Status(letter::kPastEnd);
  static const MonitorUnit kEmptyUnit;
  const MonitorUnit& unit = number < s.monitor_units.size() ? s.monitor_units[number] : kEmptyUnit;
  switch (sub) {
    case 0:
      return Answer::Data(UnitRecord(unit));
    case 1: {
      if (p[2] >= kGroups) return Answer::Status(letter::kBadPayload);
      const std::string& text = unit.groups[p[2]].text;
      return Answer::Data(std::vector<uint8_t>(text.begin(), text.end()));
    }
    case 2:
      return Answer::Data(ValueList(unit));
    default:
      if (!unit.battery) return Answer::Status(letter::kNotAvailable);
      return Answer::Data({*unit.battery});
  }
}

namespace {

Answer Option86(Firmware& fw, Payload p) {
  if (p.size() != 1) return Answer::Status(letter::kBadPayload);
  fw.state().option86.push_back(p[0]);
  return Answer::Status(letter::kDone);
}

}  // namespace

void RegisterMonitorUnitCommands(CommandRegistry& r) { r.Register(86, Option86); }

}  // namespace kavsim
