// The per-unit hardware monitor of kind-3 controllers (command 27 with a unit
// and a sub-command): a unit's record, the text of one group, the assembled
// unit status record; and command 86 with one byte.
#include <algorithm>
#include <cstring>
#include <vector>

#include "library/commands/CKavlib.h"
#include "library/commands/CommandCodes.h"

using namespace kavcmd;

namespace {

enum UnitSubCommand : uint8_t { kUnitRecord = 0, kGroupText = 1, kValueList = 2, kBattery = 3 };

constexpr int kGroups = 5;          // groups 0 to 4
constexpr int kGroupCountsAt = 30;  // unit record bytes 30 to 34
constexpr int kGroupBlockSize = 1025;
constexpr int kGroupTextSize = 768;
constexpr int kFirstValuesAt = 1 + kGroupTextSize;
constexpr int kSecondValuesAt = kFirstValuesAt + 128;
constexpr int kMaxGroupValues = 32;  // room in each value array of a block
constexpr int kValueSize = 4;
constexpr int kGroup1BlockAt = 769;
constexpr int kBatteryBlockAt = kGroup1BlockAt + 4 * kGroupBlockSize;
constexpr char kBatteryText[] = "Battery Status";
static_assert(kBatteryBlockAt == 4869);
static_assert(kBatteryBlockAt + kGroupBlockSize == kMonitorUnitStatusSize);

// `count` values of the list from byte `from`; values the controller did not
// send stay zero.
void CopyValues(uint8_t* to, const uint8_t* list, int list_length, int64_t from, int count) {
  const int64_t wanted = int64_t{count} * kValueSize;
  const int64_t present = std::clamp<int64_t>(list_length - from, 0, wanted);
  if (present > 0) std::memcpy(to, list + from, static_cast<size_t>(present));
}

}  // namespace

int CKavlib::GetMonitorUnitInfo(int unit, uint8_t* record) {
  if (record == nullptr) return KAV_INVALID_ARGUMENT;
  if (!AddressesByUnit()) return KAV_NOT_AVAILABLE;
  const uint8_t u = static_cast<uint8_t>(unit);
  if (u > m_SystemInfo[kSysInfoHighestUnit]) return KAV_INVALID_ARGUMENT;
  std::memset(record, 0, kMonitorUnitRecordSize);
  const uint8_t payload[2] = {u, kUnitRecord};
  uint8_t reply[kCommandReplyArea] = {};
  int length = 0;
  const int status =
      SendCommand(kCmdHardwareMonitor, payload, sizeof(payload), reply, sizeof(reply), &length);
  if (status == KAV_OK) {
    std::memcpy(record, reply, static_cast<size_t>(std::clamp(length, 0, kMonitorUnitRecordSize)));
  }
  return status;
}

int CKavlib::GetMonitorUnitText(int unit, int group, uint8_t* buffer, int capacity) {
  // A negative capacity is refused like 0: there is nothing to zero or fill.
  const uint8_t g = static_cast<uint8_t>(group);
  if (buffer == nullptr || capacity <= 0 || g >= kGroups) return KAV_INVALID_ARGUMENT;
  if (!AddressesByUnit()) return KAV_NOT_AVAILABLE;
  const uint8_t u = static_cast<uint8_t>(unit);
  if (u > m_SystemInfo[kSysInfoHighestUnit]) return KAV_INVALID_ARGUMENT;
  std::memset(buffer, 0, static_cast<size_t>(capacity));

  uint8_t unit_record[kMonitorUnitRecordSize];
  int status = GetMonitorUnitInfo(unit, unit_record);
  if (status != KAV_OK) return status;
  const uint8_t payload[3] = {u, kGroupText, g};
  uint8_t reply[kCommandReplyArea] = {};
  int length = 0;
  status =
      SendCommand(kCmdHardwareMonitor, payload, sizeof(payload), reply, sizeof(reply), &length);
  if (status != KAV_OK) return status;
  if (length > capacity) return KAV_REPLY_TOO_LARGE;
  if (length > 0) std::memcpy(buffer, reply, static_cast<size_t>(length));
  return KAV_OK;
}

int CKavlib::GetMonitorUnitStatus(int unit, uint8_t* record) {
  if (record == nullptr) return KAV_INVALID_ARGUMENT;
  if (!AddressesByUnit()) return KAV_NOT_AVAILABLE;
  std::memset(record, 0, kMonitorUnitStatusSize);
  uint8_t unit_record[kMonitorUnitRecordSize] = {};
  int status = GetMonitorUnitInfo(unit, unit_record);
  if (status != KAV_OK) return status;
  const uint8_t u = static_cast<uint8_t>(unit);
  if (u > m_SystemInfo[kSysInfoHighestUnit]) return KAV_INVALID_ARGUMENT;

  uint8_t list[kCommandReplyArea] = {};
  int list_length = 0;
  const uint8_t list_payload[3] = {u, kValueList, 0};
  status = SendCommand(kCmdHardwareMonitor, list_payload, sizeof(list_payload), list, sizeof(list),
                       &list_length);
  if (status != KAV_OK) return status;

  std::vector<uint8_t> text(kCommandReplyArea);
  const uint8_t count0 = unit_record[kGroupCountsAt];
  if (count0 != 0 && GetMonitorUnitText(unit, 0, text.data(), kCommandReplyArea) == KAV_OK) {
    record[0] = count0;
    record[1] = text[0];
  }
  // Groups 1 to 4 take their values from the list in turn: n first values,
  // then n second values. A group whose text cannot be read is left empty,
  // but its values are still passed over, so the next group finds its own.
  int64_t position = 0;
  for (int group = 1; group < kGroups; ++group) {
    const int count = unit_record[kGroupCountsAt + group];
    if (count == 0) continue;
    if (GetMonitorUnitText(unit, group, text.data(), kCommandReplyArea) == KAV_OK) {
      uint8_t* block = record + kGroup1BlockAt + (group - 1) * kGroupBlockSize;
      // The block has room for 32 values per array; a larger count is reported
      // as 32 with the first 32 values.
      const int kept = std::min(count, kMaxGroupValues);
      block[0] = static_cast<uint8_t>(kept);
      std::memcpy(block + 1, text.data(), kGroupTextSize);
      CopyValues(block + kFirstValuesAt, list, list_length, position, kept);
      CopyValues(block + kSecondValuesAt, list, list_length, position + count * kValueSize, kept);
    }
    position += 2 * count * kValueSize;
  }

  std::memset(list, 0, sizeof(list));
  int battery_length = 0;  // only the first byte counts, read from the zeroed area
  const uint8_t battery_payload[3] = {u, kBattery, 0};
  status = SendCommand(kCmdHardwareMonitor, battery_payload, sizeof(battery_payload), list,
                       sizeof(list), &battery_length);
  if (status == KAV_NOT_AVAILABLE) return KAV_OK;  // no battery on this unit
  if (status != KAV_OK) return status;
  // The battery answered, so it has an entry; its reading is the answer's
  // first byte, and an empty answer reads as 0 from the zeroed area, the same
  // as it does for every other reading the controller leaves out.
  uint8_t* block = record + kBatteryBlockAt;
  block[0] = 1;
  std::memcpy(block + 1, kBatteryText, sizeof(kBatteryText) - 1);
  const uint8_t value[kValueSize] = {list[0], 0, 0, 0};
  std::memcpy(block + kFirstValuesAt, value, sizeof(value));
  return KAV_OK;
}

int CKavlib::SetOption86(int value) {
  const uint8_t payload[1] = {static_cast<uint8_t>(value)};
  uint8_t reply[kCommandReplyArea] = {};
  int length = 0;
  return SendCommand(kCmdOption86, payload, sizeof(payload), reply, sizeof(reply), &length);
}
