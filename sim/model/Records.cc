// Encoders of the firmware's records.
#include "sim/model/Records.h"

#include "sim/model/Configuration.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace kavsim {
namespace {

// Copies at most `width` bytes of the text into a record that starts zero-filled, so a shorter
// text is padded with zeros and a text of exactly `width` bytes gets no terminator. If the field
// would run past the end of the record, nothing is written at all. For example, "ABC" in a 16-byte
// field gives 3 letters followed by 13 zero bytes.
void PutText(std::vector<uint8_t>& rec, int offset, size_t width, const std::string& text) {
  size_t n = std::min(width, text.size());
  if (static_cast<size_t>(offset) + width > rec.size()) return;
  std::memcpy(rec.data() + offset, text.data(), n);
}

// Writes `v` little-endian, so 0x12345678 becomes 78 56 34 12. There is no bounds check, so
// `offset + 3` must lie inside the record.
void Put32(std::vector<uint8_t>& rec, int offset, uint32_t v) {
  for (int i = 0; i < 4; ++i) rec[offset + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Keeps only the low 16 bits of `v`, low byte first, so a port of 8080 (0x1F90) is written as 90
// 1F.
void Put16(std::vector<uint8_t>& rec, int offset, uint32_t v) {
  rec[offset] = static_cast<uint8_t>(v);
  rec[offset + 1] = static_cast<uint8_t>(v >> 8);
}

}  // namespace

const char* SubsystemName(const FirmwareState& s) {
  return s.jbod ? "Kavor JBOD Subsystem" : "Kavor RAID Subsystem";
}

// Builds the 256-byte system information record from the state. The raid set, volume and disk
// counts are each stored in a single byte.
std::vector<uint8_t> SystemInfoRecord(const FirmwareState& s) {
  using namespace layout;
  std::vector<uint8_t> rec(kSystemInfoSize, 0);
  PutText(rec, kSysModel, 16, s.model);
  PutText(rec, kSysSerial, 16, s.serial);
  PutText(rec, kSysVendor, 16, s.vendor);
  PutText(rec, kSysFirmware, 16, s.firmware_version);
  PutText(rec, kSysBoot, 16, s.boot_version);
  Put32(rec, kSysMemory, s.memory_mb);
  std::copy(s.ip_address.begin(), s.ip_address.end(), rec.begin() + kSysAddress);
  Put32(rec, kSysEventSlots, s.events.Slots());
  std::copy(s.netmask.begin(), s.netmask.end(), rec.begin() + kSysNetmask);
  Put16(rec, kSysHttpPort, s.http_port);
  rec[kSysRaidSets] = static_cast<uint8_t>(s.raid_sets.size());
  rec[kSysVolumes] = static_cast<uint8_t>(s.volumes.size());
  rec[kSysDisks] = static_cast<uint8_t>(s.disks.size());
  // This byte is always 5, whatever the monitor state holds.
  rec[kSysMonitorComplete] = 5;
  rec[kSysHostBus] = s.host_bus;
  rec[kSysLayout177] = s.layout_byte_177;
  rec[kSysAvailability] = s.availability;
  rec[kSysLayout188] = s.layout_byte_188;
  rec[kSysKind] = static_cast<uint8_t>(s.kind);
  rec[kSysHighestUnit] = s.highest_unit;
  rec[kSysLongVolumes] = s.long_volume_records ? 1 : 0;
  rec[kSysUtcClock] = s.utc_clock ? 1 : 0;
  // Overrides are applied after every modelled field, so a scenario's "system_info_bytes" win over
  // anything written above. Offsets outside the record are skipped.
  for (const auto& [offset, value] : s.system_info_overrides) {
    if (offset >= 0 && offset < static_cast<int>(kSystemInfoSize)) rec[offset] = value;
  }
  return rec;
}

std::vector<uint8_t> SubsystemRecord(const FirmwareState& s) {
  std::vector<uint8_t> rec(kSubsystemRecordSize, 0);
  // The name takes bytes 0 to 19 and the subsystem number bytes 24 to 39.
  PutText(rec, 0, 20, SubsystemName(s));
  PutText(rec, 24, 16, s.subsystem_number);
  return rec;
}

// A number with no raid set yields the all-zero record, including a zero present byte; only a
// found set gets present = 1.
std::vector<uint8_t> RaidSetRecord(const FirmwareState& s, int number) {
  using namespace layout;
  std::vector<uint8_t> rec(kRaidRecordSize, 0);
  const RaidSet* found = FindRaidSet(s, number);
  if (found == nullptr) return rec;
  const RaidSet& r = *found;
  PutText(rec, kRaidName, 16, r.name);
  Put32(rec, kRaidCapacity, r.capacity_mb);
  Put32(rec, kRaidFree, r.free_mb);
  // Capping at 32 members keeps the member bytes (25 to 56) clear of the state byte at 60.
  size_t members = std::min<size_t>(r.members.size(), kRaidMaxMembers);
  rec[kRaidMemberCount] = static_cast<uint8_t>(members);
  for (size_t i = 0; i < members; ++i) rec[kRaidMembers + i] = static_cast<uint8_t>(r.members[i]);
  rec[kRaidState] = static_cast<uint8_t>(r.state);
  rec[kRaidPresent] = 1;
  const int volume = FirstVolumeSetOn(s, number);
  rec[kRaidFirstVolume] = volume < 0 ? 255 : static_cast<uint8_t>(volume);
  return rec;
}

// The record is 128 bytes long with long volume records and 64 bytes otherwise; a missing volume
// set gives that many zeros.
std::vector<uint8_t> VolumeSetRecord(const FirmwareState& s, int number) {
  using namespace layout;
  std::vector<uint8_t> rec(s.long_volume_records ? 128 : 64, 0);
  const VolumeSet* found = FindVolumeSet(s, number);
  if (found == nullptr) return rec;
  const VolumeSet& v = *found;
  PutText(rec, kVolName, 16, v.name);
  // A capacity of 0 is reported as 1.
  Put32(rec, kVolCapacity, std::max<uint32_t>(v.capacity_mb, 1));
  rec[kVolRaidSet] = static_cast<uint8_t>(v.raid_set);
  rec[kVolLevel] = static_cast<uint8_t>(v.level);
  rec[kVolState] = static_cast<uint8_t>(v.state);
  rec[kVolProgress] = static_cast<uint8_t>(v.progress);
  Put32(rec, kVolStripe, v.stripe_kb);
  std::copy(v.parameters.begin(), v.parameters.end(), rec.begin() + kVolParameters);
  rec[kVolParameter8] = v.parameter8;
  // The 64-bit block count is written little-endian into bytes 40 to 47.
  for (int i = 0; i < 8; ++i)
    rec[kVolBlocks + i] = static_cast<uint8_t>(v.capacity_blocks >> (8 * i));
  // Only 128-byte records have room for the raid set list; 64-byte records skip it. The count
  // includes the main raid set and is capped at 8, so two extra sets give count 3 in byte 64 and
  // set numbers in bytes 65 to 67.
  if (rec.size() > static_cast<size_t>(kVolRaidSets + 8)) {
    const size_t sets = std::min<size_t>(1 + v.more_raid_sets.size(), 8);
    rec[kVolRaidSetCount] = static_cast<uint8_t>(sets);
    rec[kVolRaidSets] = static_cast<uint8_t>(v.raid_set);
    for (size_t i = 1; i < sets; ++i)
      rec[kVolRaidSets + i] = static_cast<uint8_t>(v.more_raid_sets[i - 1]);
  }
  return rec;
}

// Scans the disks for the one matching both device number and unit; when none matches, the record
// stays all zero with no present bit.
std::vector<uint8_t> DeviceRecord(const FirmwareState& s, int device, int unit) {
  using namespace layout;
  std::vector<uint8_t> rec(kDeviceRecordSize, 0);
  for (const Disk& d : s.disks) {
    if (d.number != device || d.unit != unit) continue;
    PutText(rec, kDevModel, 40, d.model);
    PutText(rec, kDevSerial, 20, d.serial);
    PutText(rec, kDevFirmware, 8, d.firmware);
    Put32(rec, kDevCapacity, d.capacity_mb);
    rec[kDevState] = static_cast<uint8_t>(d.state);
    // A disk in no raid set (-1) is written as 255, and byte 81 repeats the same value.
    rec[kDevRaidSet] = d.raid_set < 0 ? 255 : static_cast<uint8_t>(d.raid_set);
    rec[kDevUnit] = static_cast<uint8_t>(d.unit);
    rec[kDevNumber] = static_cast<uint8_t>(d.number);
    rec[kDevPresent] =
        kDevPresentBit | (d.state == DiskState::kPassThrough ? kDevPassThroughBit : 0);
    rec[kDevHoldingRaidSet] = rec[kDevRaidSet];
    rec[kDevTemperature] = static_cast<uint8_t>(d.temperature);
    break;
  }
  return rec;
}

// The reply has variable length. It starts with four count bytes, then 2 bytes per voltage, 4 per
// fan (value, then limit), 1 per temperature, then the status bytes and the trailer. The default
// monitor gives 4 + 8 + 4 + 2 + 1 + 4 = 23 bytes.
std::vector<uint8_t> HardwareMonitorReply(const FirmwareState& s) {
  const HardwareMonitor& m = s.monitor;
  // Counts are bytes on the wire; the loader keeps each group below 50 entries.
  std::vector<uint8_t> out;
  out.push_back(static_cast<uint8_t>(m.voltages.size()));
  out.push_back(static_cast<uint8_t>(m.fans.size()));
  out.push_back(static_cast<uint8_t>(m.temperatures.size()));
  out.push_back(static_cast<uint8_t>(m.status.size()));
  auto put16 = [&out](int v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
  };
  for (const Reading& r : m.voltages) put16(r.value);
  for (const Reading& r : m.fans) {
    put16(r.value);
    put16(r.limit);
  }
  // A present sensor's value is clamped to 0 to 127; 0x80 marks a sensor that gave no reading.
  for (const Reading& r : m.temperatures)
    out.push_back(r.present ? static_cast<uint8_t>(std::clamp(r.value, 0, 0x7F)) : 0x80);
  out.insert(out.end(), m.status.begin(), m.status.end());
  // The trailer adds no bytes, one bare value byte, or the four bytes 55 AA 01 followed by the
  // value.
  switch (m.trailer) {
    case HardwareMonitor::Trailer::kNone:
      break;
    case HardwareMonitor::Trailer::kPlain:
      out.push_back(m.trailer_value);
      break;
    case HardwareMonitor::Trailer::kTagged:
      out.insert(out.end(), {0x55, 0xAA, 0x01, m.trailer_value});
      break;
  }
  return out;
}

}  // namespace kavsim
