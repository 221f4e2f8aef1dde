// Disk failures, replacements and rebuilds, and the work of the controller on
// its clock (initialisations and migrations of volume sets, rebuilds of raid
// sets); see DiskFaults.h.
#include "sim/firmware/DiskFaults.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <vector>

#include "sim/firmware/EventCodes.h"
#include "sim/model/Configuration.h"

namespace kavsim {
namespace {

constexpr int kReplacementTemperature = 33;  // a new disk's reading (a failed one may read 0)
constexpr size_t kSerialWidth = 20;          // device record bytes 40 to 59

int64_t Ms(uint32_t seconds) { return int64_t{seconds} * 1000; }

// Members a volume set can lose and keep its data.
int Tolerance(const VolumeSet& v) {
  if (v.level == 0) return 0;
  if (v.level == 6 || v.level == 60) return 2;
  return 1;
}

bool Rebuilding(const RaidSet& r) { return r.rebuild_ends_ms != 0; }

std::vector<VolumeSet*> VolumesOn(FirmwareState& s, const RaidSet& r) {
  std::vector<VolumeSet*> on;
  for (VolumeSet& v : s.volumes) {
    if (!v.pass_through && UsesRaidSet(v, r.number)) on.push_back(&v);
  }
  return on;
}

// Members whose data is missing: failed ones, and those being (or waiting to
// be) rebuilt.
int MissingMembers(const FirmwareState& s, const RaidSet& r) {
  int missing = 0;
  for (const Disk& d : s.disks) {
    if (d.raid_set == r.number && (d.state == DiskState::kFailed || d.needs_rebuild)) ++missing;
  }
  return missing;
}

// Members the raid set can lose: the most any of its volume sets can (one
// when it holds none).
int Tolerance(FirmwareState& s, const RaidSet& r) {
  const std::vector<VolumeSet*> on = VolumesOn(s, r);
  if (on.empty()) return 1;
  int most = 0;
  for (const VolumeSet* v : on) most = std::max(most, Tolerance(*v));
  return most;
}

// A volume set's state from its raid sets, for one that has not failed and
// has no work of the host's running.
VolumeState StateFromRaidSets(const FirmwareState& s, const VolumeSet& v) {
  VolumeState state = VolumeState::kNormal;
  auto worse = [&state](VolumeState other) {
    auto rank = [](VolumeState x) {
      switch (x) {
        case VolumeState::kFailed:
          return 3;
        case VolumeState::kDegraded:
          return 2;
        case VolumeState::kRebuilding:
          return 1;
        default:
          return 0;
      }
    };
    if (rank(other) > rank(state)) state = other;
  };
  std::vector<int> sets = {v.raid_set};
  sets.insert(sets.end(), v.more_raid_sets.begin(), v.more_raid_sets.end());
  for (int number : sets) {
    const RaidSet* r = FindRaidSet(s, number);
    if (r == nullptr) continue;
    switch (r->state) {
      case RaidSetState::kFailed:
        worse(VolumeState::kFailed);
        break;
      case RaidSetState::kDegraded:
        worse(VolumeState::kDegraded);
        break;
      case RaidSetState::kRebuilding:
        worse(VolumeState::kRebuilding);
        break;
      case RaidSetState::kNormal:
        break;
    }
  }
  return state;
}

bool HostWorkRunning(const VolumeSet& v) { return v.work_ends_ms != 0; }

std::string DiskName(const FirmwareState& s, size_t position) {
  return "disk " + std::to_string(position + 1) + " (" + DeviceEventName(s, s.disks[position]) +
         ")";
}

std::string RaidSetName(const RaidSet& r) {
  return "raid set " + std::to_string(r.number + 1) + " \"" + r.name + "\"";  // its kavRaidSetIndex
}

const char* DiskStateName(DiskState state) {
  switch (state) {
    case DiskState::kFree:
      return "free";
    case DiskState::kRaidMember:
      return "a raid set member";
    case DiskState::kHotSpare:
      return "a hot spare";
    case DiskState::kFailed:
      return "failed";
    case DiskState::kPassThrough:
      return "a pass-through disk";
  }
  return "?";
}

// The disk at kavDiskIndex `index`, or the reason there is none.
bool CheckIndex(const FirmwareState& s, int index, DiskFaultResult* refused) {
  if (index >= 1 && static_cast<size_t>(index) <= s.disks.size()) return true;
  refused->ok = false;
  refused->text = s.disks.empty()
                      ? "no disk " + std::to_string(index) + ": this controller has no disks"
                      : "no disk " + std::to_string(index) + ": the disks are numbered 1 to " +
                            std::to_string(s.disks.size()) +
                            " (kavDiskIndex: their order in the disk table)";
  return false;
}

bool CheckSeconds(uint32_t seconds, DiskFaultResult* refused) {
  if (seconds <= kMaxRebuildSeconds) return true;
  refused->ok = false;
  refused->text = "a rebuild takes 1 to " + std::to_string(kMaxRebuildSeconds) + " seconds";
  return false;
}

// ---- rebuilds ------------------------------------------------------------------------

// Starts rebuilding the raid set onto the member at `position` at `at_ms`.
void StartRebuild(Firmware& fw, RaidSet& r, size_t position, uint32_t seconds, int64_t at_ms) {
  FirmwareState& s = fw.state();
  s.disks[position].needs_rebuild = true;
  r.rebuild_disk = static_cast<int>(position);
  r.rebuild_seconds = std::max<uint32_t>(seconds, 1);
  r.rebuild_started_ms = at_ms;
  r.rebuild_ends_ms = at_ms + Ms(r.rebuild_seconds);
  r.rebuild_progress = 0;
  r.state = RaidSetState::kRebuilding;
  fw.LogEventAt(event::kRaidSet, event::kRebuildRaidSet, 0, r.name, at_ms);
  for (VolumeSet* v : VolumesOn(s, r)) {
    // A failed volume set has nothing to rebuild; one that initialises or
    // migrates takes its state from the raid set when that work completes.
    if (v->state == VolumeState::kFailed || HostWorkRunning(*v)) continue;
    v->state = VolumeState::kRebuilding;
    v->progress = 0;
    fw.LogEventAt(event::kVolumeSet, event::kStartRebuilding, 0, v->name, at_ms);
  }
}

// Starts the raid set's next rebuild if it has one: onto a member that waits
// for it, or onto a hot spare that takes a failed member's place. Says what
// it did ("" when nothing).
std::string StartNextRebuild(Firmware& fw, RaidSet& r, uint32_t seconds, int64_t at_ms) {
  FirmwareState& s = fw.state();
  if (r.state == RaidSetState::kFailed || Rebuilding(r)) return "";
  for (size_t i = 0; i < s.disks.size(); ++i) {
    const Disk& d = s.disks[i];
    if (d.raid_set == r.number && d.needs_rebuild && d.state == DiskState::kRaidMember) {
      StartRebuild(fw, r, i, seconds, at_ms);
      return "; " + RaidSetName(r) + " rebuilding onto " + DiskName(s, i) + " over " +
             std::to_string(r.rebuild_seconds) + " s";
    }
  }
  for (size_t f = 0; f < s.disks.size(); ++f) {
    Disk& failed = s.disks[f];
    if (failed.raid_set != r.number || failed.state != DiskState::kFailed) continue;
    for (size_t i = 0; i < s.disks.size(); ++i) {
      Disk& spare = s.disks[i];
      if (spare.state != DiskState::kHotSpare || spare.capacity_mb < failed.capacity_mb) continue;
      auto place = std::find(r.members.begin(), r.members.end(), failed.number);
      if (place != r.members.end()) {
        *place = spare.number;
      } else {
        r.members.push_back(spare.number);
      }
      failed.raid_set = -1;
      failed.needs_rebuild = false;
      spare.state = DiskState::kRaidMember;
      spare.raid_set = r.number;
      StartRebuild(fw, r, i, seconds, at_ms);
      return "; hot spare " + DiskName(s, i) + " took the place of " + DiskName(s, f) + " in " +
             RaidSetName(r) + ", rebuilding over " + std::to_string(r.rebuild_seconds) + " s";
    }
    return "; no hot spare large enough: " + RaidSetName(r) + " stays degraded until " +
           DiskName(s, f) + " is replaced";
  }
  return "";
}

void StopRebuild(RaidSet& r) {
  r.rebuild_disk = -1;
  r.rebuild_started_ms = r.rebuild_ends_ms = 0;
  r.rebuild_progress = 0;
}

void CompleteRebuild(Firmware& fw, RaidSet& r, int64_t at_ms) {
  FirmwareState& s = fw.state();
  if (r.rebuild_disk >= 0 && static_cast<size_t>(r.rebuild_disk) < s.disks.size()) {
    s.disks[static_cast<size_t>(r.rebuild_disk)].needs_rebuild = false;
  }
  StopRebuild(r);
  r.state = MissingMembers(s, r) == 0 ? RaidSetState::kNormal : RaidSetState::kDegraded;
  for (VolumeSet* v : VolumesOn(s, r)) {
    if (v->state != VolumeState::kRebuilding) continue;
    fw.LogEventAt(event::kVolumeSet, event::kCompleteRebuild, 0, v->name, at_ms);
    v->state = StateFromRaidSets(s, *v);
    v->progress = 0;
  }
  StartNextRebuild(fw, r, r.rebuild_seconds, at_ms);
}

// ---- host work on volume sets -------------------------------------------------------

void CompleteVolumeWork(Firmware& fw, VolumeSet& v) {
  const bool migrated = v.state == VolumeState::kMigrating;
  const int64_t ended = v.work_ends_ms;
  v.work_started_ms = v.work_ends_ms = 0;
  v.state = StateFromRaidSets(fw.state(), v);
  v.progress = 0;
  fw.LogEventAt(event::kVolumeSet, migrated ? event::kCompleteMigrate : event::kCompleteInit, 0,
                v.name, ended);
}

int Percent(int64_t now, int64_t started, int64_t ends) {
  if (ends <= started) return 0;
  return static_cast<int>(std::clamp<int64_t>((now - started) * 100 / (ends - started), 0, 99));
}

// ---- a member lost -------------------------------------------------------------------

// The member at `position` of raid set r has just failed; `missing` members
// (itself included) have no data now. Logs what follows and says it.
std::string LoseMember(Firmware& fw, RaidSet& r, size_t position, int missing, uint32_t seconds) {
  FirmwareState& s = fw.state();
  if (r.rebuild_disk == static_cast<int>(position)) StopRebuild(r);  // the disk it rebuilt onto
  const bool survives = missing <= Tolerance(s, r);
  std::string text;
  if (survives) {
    r.state = Rebuilding(r) ? RaidSetState::kRebuilding : RaidSetState::kDegraded;
    fw.LogEvent(event::kRaidSet, event::kRaidSetDegraded, 0, r.name);
    text = "; " + RaidSetName(r) + " degraded";
  } else {
    // Nothing is rebuilt on a failed raid set any more.
    StopRebuild(r);
    r.state = RaidSetState::kFailed;
    for (Disk& member : s.disks) {
      if (member.raid_set == r.number) member.needs_rebuild = false;
    }
    text = "; " + RaidSetName(r) + " failed";
  }
  for (VolumeSet* v : VolumesOn(s, r)) {
    if (v->state == VolumeState::kFailed) continue;
    if (missing > Tolerance(*v)) {
      v->state = VolumeState::kFailed;
      v->progress = 0;
      v->work_started_ms = v->work_ends_ms = 0;
      fw.LogEvent(event::kVolumeSet, event::kVolumeFailed, 0, v->name);
      text += ", volume set " + std::to_string(v->number + 1) + " \"" + v->name + "\" failed";
    } else {
      if (!HostWorkRunning(*v) && !(Rebuilding(r) && v->state == VolumeState::kRebuilding)) {
        v->state = StateFromRaidSets(s, *v);
        v->progress = 0;
      }
      fw.LogEvent(event::kVolumeSet, event::kVolumeDegraded, 0, v->name);
      text += ", volume set " + std::to_string(v->number) + " \"" + v->name + "\" degraded";
    }
  }
  if (survives) text += StartNextRebuild(fw, r, seconds, fw.NowMs());
  return text;
}

}  // namespace

DiskFaultResult FailDisk(Firmware& fw, int index, uint32_t rebuild_seconds) {
  FirmwareState& s = fw.state();
  DiskFaultResult result;
  if (!CheckIndex(s, index, &result) || !CheckSeconds(rebuild_seconds, &result)) return result;
  AdvanceBackgroundWork(fw);
  const size_t position = static_cast<size_t>(index - 1);
  Disk& d = s.disks[position];
  if (d.state == DiskState::kFailed) {
    result.text = DiskName(s, position) + " has failed already (replace it)";
    return result;
  }
  if (d.state == DiskState::kPassThrough) {
    result.text =
        DiskName(s, position) +
        " is a pass-through disk; kavsim fails raid set members, hot spares and free disks";
    return result;
  }
  const uint32_t seconds = rebuild_seconds != 0 ? rebuild_seconds : s.rebuild_seconds;
  RaidSet* r =
      d.state == DiskState::kRaidMember && d.raid_set >= 0 ? FindRaidSet(s, d.raid_set) : nullptr;
  // Members without data before this one; a raid set that the scenario
  // describes as degraded misses one even without a failed disk.
  int missing = 0;
  if (r != nullptr) {
    missing = MissingMembers(s, *r);
    if (missing == 0 &&
        (r->state == RaidSetState::kDegraded || r->state == RaidSetState::kRebuilding))
      missing = 1;
    if (!d.needs_rebuild) ++missing;
  }
  const DiskState was = d.state;
  d.state = DiskState::kFailed;
  fw.LogEvent(event::kDevice, event::kDeviceFailed, d.number, DeviceEventName(s, d));
  result.ok = true;
  result.text = DiskName(s, position) + " failed";
  if (was == DiskState::kHotSpare) result.text += " (it was a hot spare)";
  if (r != nullptr && r->state == RaidSetState::kFailed) {
    result.text += "; " + RaidSetName(*r) + " had failed already";
  } else if (r != nullptr) {
    result.text += LoseMember(fw, *r, position, missing, seconds);
  }
  return result;
}

DiskFaultResult ReplaceDisk(Firmware& fw, int index, uint32_t rebuild_seconds) {
  FirmwareState& s = fw.state();
  DiskFaultResult result;
  if (!CheckIndex(s, index, &result) || !CheckSeconds(rebuild_seconds, &result)) return result;
  AdvanceBackgroundWork(fw);
  const size_t position = static_cast<size_t>(index - 1);
  Disk& d = s.disks[position];
  if (d.state != DiskState::kFailed) {
    result.text = DiskName(s, position) + " is " + DiskStateName(d.state) +
                  ", not failed: only a failed disk can be replaced";
    return result;
  }
  // A new serial of its own: the old one with "-R" and a number.
  std::string serial;
  do {
    const std::string suffix = "-R" + std::to_string(++s.disks_replaced);
    serial = d.serial.substr(0, kSerialWidth - std::min(kSerialWidth, suffix.size())) + suffix;
  } while (std::any_of(s.disks.begin(), s.disks.end(),
                       [&serial](const Disk& o) { return o.serial == serial; }));
  d.serial = serial;
  d.state = DiskState::kFree;
  d.needs_rebuild = false;
  if (d.temperature == 0) d.temperature = kReplacementTemperature;
  fw.LogEvent(event::kDevice, event::kDeviceInserted, d.number, DeviceEventName(s, d));
  result.ok = true;
  result.text = DiskName(s, position) + " replaced by a new disk, serial " + serial;

  RaidSet* r = d.raid_set >= 0 ? FindRaidSet(s, d.raid_set) : nullptr;
  if (r == nullptr) {
    d.raid_set = -1;
    result.text += ", free";
    return result;
  }
  // It takes its place in the raid set that the failed disk left degraded.
  d.state = DiskState::kRaidMember;
  if (r->state == RaidSetState::kFailed) {
    result.text += "; it stays a member of " + RaidSetName(*r) +
                   ", which has failed (nothing to rebuild from)";
    return result;
  }
  d.needs_rebuild = true;
  if (Rebuilding(*r)) {
    result.text += "; it joins " + RaidSetName(*r) + ", to be rebuilt after the rebuild under way";
    return result;
  }
  StartRebuild(fw, *r, position, rebuild_seconds != 0 ? rebuild_seconds : s.rebuild_seconds,
               fw.NowMs());
  result.text += "; it joins " + RaidSetName(*r) + ", rebuilding over " +
                 std::to_string(r->rebuild_seconds) + " s";
  return result;
}

void AdvanceBackgroundWork(Firmware& fw) {
  FirmwareState& s = fw.state();
  const int64_t now = fw.NowMs();
  // Work that ended completes in the order it ended (a completion can start
  // a rebuild that has ended by now too).
  for (;;) {
    int64_t first = std::numeric_limits<int64_t>::max();
    VolumeSet* volume = nullptr;
    RaidSet* raid_set = nullptr;
    for (VolumeSet& v : s.volumes) {
      if (v.work_ends_ms != 0 && v.work_ends_ms <= now && v.work_ends_ms < first) {
        first = v.work_ends_ms;
        volume = &v;
      }
    }
    for (RaidSet& r : s.raid_sets) {
      if (Rebuilding(r) && r.rebuild_ends_ms <= now && r.rebuild_ends_ms < first) {
        first = r.rebuild_ends_ms;
        raid_set = &r;
        volume = nullptr;
      }
    }
    if (volume != nullptr) {
      CompleteVolumeWork(fw, *volume);
    } else if (raid_set != nullptr) {
      CompleteRebuild(fw, *raid_set, first);
    } else {
      break;
    }
    ++s.generation;
  }
  // Progress that moved with the clock changes the model too; progress that
  // stayed does not, so answers in between need nothing derived again.
  const auto follow = [&s](int& progress, int now_percent) {
    if (progress == now_percent) return;
    progress = now_percent;
    ++s.generation;
  };
  for (RaidSet& r : s.raid_sets) {
    if (Rebuilding(r))
      follow(r.rebuild_progress, Percent(now, r.rebuild_started_ms, r.rebuild_ends_ms));
  }
  for (VolumeSet& v : s.volumes) {
    if (HostWorkRunning(v)) {
      follow(v.progress, Percent(now, v.work_started_ms, v.work_ends_ms));
    } else if (v.state == VolumeState::kRebuilding) {
      // The slowest of its raid sets' rebuilds; a rebuild the scenario
      // describes (none running) keeps its progress.
      int progress = -1;
      for (const RaidSet& r : s.raid_sets) {
        if (Rebuilding(r) && UsesRaidSet(v, r.number)) {
          progress = progress < 0 ? r.rebuild_progress : std::min(progress, r.rebuild_progress);
        }
      }
      if (progress >= 0) follow(v.progress, progress);
    }
  }
}

}  // namespace kavsim
