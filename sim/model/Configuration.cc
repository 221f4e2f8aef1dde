// Raid set and volume set tables by number, and their description for
// `kavsimctl show`.
#include "sim/model/Configuration.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <sstream>

namespace kavsim {
namespace {

template <typename Table>
auto* FindNumbered(Table& table, int number) {
  for (auto& entry : table) {
    if (entry.number == number) return &entry;
  }
  return static_cast<decltype(&table.front())>(nullptr);
}

template <typename Table>
int FreeNumber(const Table& table, int limit) {
  for (int n = 0; n < limit; ++n) {
    if (std::none_of(table.begin(), table.end(), [n](const auto& e) { return e.number == n; }))
      return n;
  }
  return -1;
}

template <typename Table, typename Entry>
Entry& AddNumbered(Table& table, Entry entry) {
  auto at = std::find_if(table.begin(), table.end(),
                         [&entry](const Entry& e) { return e.number > entry.number; });
  return *table.insert(at, std::move(entry));
}

const char* Named(const char* const* names, size_t count, int v) {
  return v > 0 && static_cast<size_t>(v) < count ? names[v] : "?";
}

}  // namespace

RaidSet* FindRaidSet(FirmwareState& s, int number) { return FindNumbered(s.raid_sets, number); }
const RaidSet* FindRaidSet(const FirmwareState& s, int number) {
  return FindNumbered(s.raid_sets, number);
}
VolumeSet* FindVolumeSet(FirmwareState& s, int number) { return FindNumbered(s.volumes, number); }
const VolumeSet* FindVolumeSet(const FirmwareState& s, int number) {
  return FindNumbered(s.volumes, number);
}

Disk* FindDisk(FirmwareState& s, int unit, int device) {
  for (Disk& d : s.disks) {
    if (d.unit == unit && d.number == device) return &d;
  }
  return nullptr;
}

int FreeRaidSetNumber(const FirmwareState& s, int limit) { return FreeNumber(s.raid_sets, limit); }
int FreeVolumeSetNumber(const FirmwareState& s, int limit) { return FreeNumber(s.volumes, limit); }

RaidSet& AddRaidSet(FirmwareState& s, RaidSet r) { return AddNumbered(s.raid_sets, std::move(r)); }
VolumeSet& AddVolumeSet(FirmwareState& s, VolumeSet v) {
  return AddNumbered(s.volumes, std::move(v));
}

bool UsesRaidSet(const VolumeSet& v, int raid_set) {
  return v.raid_set == raid_set || std::find(v.more_raid_sets.begin(), v.more_raid_sets.end(),
                                             raid_set) != v.more_raid_sets.end();
}

int FirstVolumeSetOn(const FirmwareState& s, int raid_set) {
  for (const VolumeSet& v : s.volumes) {
    if (UsesRaidSet(v, raid_set)) return v.number;
  }
  return -1;
}

std::string DeviceEventName(const FirmwareState& s, const Disk& d) {
  if (s.AddressesByUnit())
    return "Unit " + std::to_string(d.unit) + " Dev " + std::to_string(d.number);
  char slot[24];  // "SLOT " and any int
  std::snprintf(slot, sizeof slot, "SLOT %02d", d.number + 1);
  return slot;
}

uint32_t MegabytesOfBlocks(uint64_t blocks) {
  constexpr uint64_t kBlocksPerMegabyte = 2048;
  const uint64_t megabytes =
      blocks / kBlocksPerMegabyte + (blocks % kBlocksPerMegabyte != 0 ? 1 : 0);
  return static_cast<uint32_t>(std::min<uint64_t>(megabytes, 0xFFFFFFFFu));
}

// Raid sets, volume sets and disks are shown by the numbers SNMP managers and
// kavctl show them by (kavRaidSetIndex, kavVolumeSetIndex, kavDiskIndex, the
// number kavsimctl's --disk takes); a disk's slot beside it.
std::string DescribeConfiguration(const FirmwareState& s) {
  static const char* const kRaidStates[] = {"?", "normal", "degraded", "rebuilding", "failed"};
  static const char* const kVolumeStates[] = {
      "?", "normal", "degraded", "failed", "initializing", "rebuilding", "migrating", "checking"};
  static const char* const kDiskStates[] = {"?",         "free",   "member",
                                            "hot-spare", "failed", "pass-through"};
  std::ostringstream o;
  for (const RaidSet& r : s.raid_sets) {
    o << "  raid set " << r.number + 1 << " \"" << r.name
      << "\": " << Named(kRaidStates, std::size(kRaidStates), static_cast<int>(r.state));
    if (r.rebuild_ends_ms != 0 && r.rebuild_disk >= 0 &&
        static_cast<size_t>(r.rebuild_disk) < s.disks.size()) {
      o << " " << r.rebuild_progress << "% onto disk " << r.rebuild_disk + 1 << ", "
        << r.rebuild_seconds << " s in all";
    }
    o << ", " << r.members.size() << " members, " << r.capacity_mb << " MB, " << r.free_mb
      << " MB free" << (r.pass_through ? ", pass-through" : "") << "\n";
  }
  for (const VolumeSet& v : s.volumes) {
    o << "  volume set " << v.number + 1 << " \"" << v.name
      << "\": " << Named(kVolumeStates, std::size(kVolumeStates), static_cast<int>(v.state));
    if (v.state == VolumeState::kInitializing || v.state == VolumeState::kMigrating ||
        v.state == VolumeState::kRebuilding || v.state == VolumeState::kChecking) {
      o << " " << v.progress << "%";
    }
    o << ", raid set " << v.raid_set + 1;
    for (int more : v.more_raid_sets) o << "+" << more + 1;
    o << ", raid level " << v.level << ", " << v.capacity_mb << " MB, stripe " << v.stripe_kb
      << " KB" << (v.pass_through ? ", pass-through" : "") << "\n";
  }
  for (size_t i = 0; i < s.disks.size(); ++i) {
    const Disk& d = s.disks[i];
    o << "  disk " << i + 1 << " ("
      << (s.AddressesByUnit() ? "unit " + std::to_string(d.unit) + " " : "") << "slot " << d.number
      << "): " << Named(kDiskStates, std::size(kDiskStates), static_cast<int>(d.state));
    if (d.raid_set >= 0) o << ", raid set " << d.raid_set + 1;
    if (d.needs_rebuild) {
      const RaidSet* r = FindRaidSet(s, d.raid_set);
      o << (r != nullptr && r->rebuild_ends_ms != 0 && r->rebuild_disk == static_cast<int>(i)
                ? " (being rebuilt)"
                : " (waits for a rebuild)");
    }
    o << ", " << d.capacity_mb << " MB, serial " << d.serial << "\n";
  }
  if (!s.firmware_commands.empty()) {
    o << "firmware commands:";
    for (const FirmwareState::FirmwareCommand& c : s.firmware_commands) {
      o << " " << int{c.code} << "[";
      for (size_t i = 0; i < c.payload.size() && i < 8; ++i)
        o << (i ? " " : "") << int{c.payload[i]};
      if (c.payload.size() > 8) o << " ...";
      o << "]";
    }
    o << "\n";
  }
  return o.str();
}

}  // namespace kavsim
