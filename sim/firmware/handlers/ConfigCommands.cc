// Configuration commands: raid sets (80 create, 81 delete, 82 expand), volume
// sets (96 create, 97 modify, 98 delete, 101 create over several raid sets),
// pass-through disks (64 create, 65 modify, 66 delete), and the commands whose
// meaning is the firmware's own (54, 67, 83, 84, 85, 99, 100), which are
// checked, remembered and otherwise left alone.
//
// Kind-3 controllers name devices by unit and device number; the others by a
// 32-bit device mask (unit 0). A raid set is made of free devices and has
// their capacity; a volume set takes its capacity from its raid set(s); a
// pass-through disk is a raid set of one device with a volume set that holds
// its six parameters. Every change is logged as an event.
#include <algorithm>
#include <cstdio>
#include <set>

#include "sim/firmware/EventCodes.h"
#include "sim/firmware/Firmware.h"
#include "sim/model/Configuration.h"
#include "sim/model/Records.h"
#include "platform/little_endian.h"

namespace kavsim {
namespace {

constexpr size_t kMaxFirmwareCommands = 32;  // remembered, the oldest dropped first
constexpr int kMaxMembers = layout::kRaidMaxMembers;
constexpr int kMaxVolumeRaidSets = 8;
constexpr uint8_t kHighestStripeCode = 5;  // 8 KB << code
// Expand, kind 3: 1023 bytes, devices at 5, change slots of 3 bytes from 69.
constexpr size_t kListExpandSize = 1023, kListExpandDevices = 5, kListExpandChanges = 69;
// Expand, mask form: 57 bytes, change slots 0 to 16 from 5.
constexpr size_t kMaskExpandSize = 57, kMaskExpandChanges = 5, kMaskExpandSlots = 17;

bool AllZero(Payload p, size_t from, size_t to) {
  return std::all_of(p.begin() + static_cast<std::ptrdiff_t>(from),
                     p.begin() + static_cast<std::ptrdiff_t>(to), [](uint8_t b) { return b == 0; });
}

// A fixed-width text field: up to its first zero byte, without trailing blanks.
std::string FieldText(Payload p, size_t offset, size_t width) {
  std::string text;
  for (size_t i = offset; i < offset + width && p[i] != 0; ++i)
    text.push_back(static_cast<char>(p[i]));
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::string TwoDigits(int n) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", n);
  return text;
}

Answer Refuse(char letter) { return Answer::Status(letter); }
Answer Done() { return Answer::Status(letter::kDone); }

void Remember(FirmwareState& s, uint8_t code, Payload p) {
  s.firmware_commands.push_back({code, std::vector<uint8_t>(p.begin(), p.end())});
  if (s.firmware_commands.size() > kMaxFirmwareCommands)
    s.firmware_commands.erase(s.firmware_commands.begin());
}

// ---- looking things up ---------------------------------------------------------

struct DeviceRef {
  int unit = 0;
  int device = 0;
  bool operator<(const DeviceRef& o) const {
    return unit != o.unit ? unit < o.unit : device < o.device;
  }
};

// 0 and the disk, or the letter to answer.
char FindDevice(FirmwareState& s, DeviceRef ref, Disk** disk) {
  const int highest_unit = s.AddressesByUnit() ? s.highest_unit : 0;
  if (ref.device >= kMaxDevices || ref.unit > highest_unit) return letter::kPastEnd;
  *disk = FindDisk(s, ref.unit, ref.device);
  return *disk == nullptr ? letter::kNoSuchObject : 0;
}

// Distinct free devices for a raid set: 0 and the disks, or the letter.
char FreeDevices(FirmwareState& s, const std::vector<DeviceRef>& refs, std::vector<Disk*>* disks) {
  std::set<DeviceRef> seen;
  for (const DeviceRef& ref : refs) {
    if (!seen.insert(ref).second) return letter::kBadPayload;
    Disk* disk = nullptr;
    if (char refused = FindDevice(s, ref, &disk)) return refused;
    if (disk->state != DiskState::kFree) return letter::kInUse;
    disks->push_back(disk);
  }
  return 0;
}

char FindRaidSetFor(FirmwareState& s, int number, RaidSet** raid_set) {
  if (number >= kMaxRaidSets) return letter::kPastEnd;
  *raid_set = FindRaidSet(s, number);
  return *raid_set == nullptr ? letter::kNoSuchObject : 0;
}

char FindVolumeSetFor(FirmwareState& s, int number, VolumeSet** volume) {
  if (number >= kMaxVolumes) return letter::kPastEnd;
  *volume = FindVolumeSet(s, number);
  return *volume == nullptr ? letter::kNoSuchObject : 0;
}

// Devices of a mask: unit 0, device = bit number.
std::vector<DeviceRef> MaskDevices(uint32_t mask) {
  std::vector<DeviceRef> refs;
  for (int bit = 0; bit < 32; ++bit) {
    if (mask & (1u << bit)) refs.push_back({0, bit});
  }
  return refs;
}

uint32_t SumCapacity(const std::vector<Disk*>& disks, uint32_t start) {
  uint64_t sum = start;
  for (const Disk* d : disks) sum += d->capacity_mb;
  return static_cast<uint32_t>(std::min<uint64_t>(sum, 0x7FFFFFFF));
}

// ---- volume set work on the controller's clock ---------------------------------------

void StartWork(Firmware& fw, VolumeSet& v, VolumeState state) {
  v.state = state;
  v.progress = 0;
  v.work_started_ms = fw.NowMs();
  v.work_ends_ms = v.work_started_ms + int64_t{fw.state().init_seconds} * 1000;
}

// The capacity a volume set takes from each of its raid sets.
uint32_t Share(const VolumeSet& v) {
  const uint32_t sets = static_cast<uint32_t>(1 + v.more_raid_sets.size());
  return static_cast<uint32_t>((uint64_t{v.capacity_mb} + sets - 1) / sets);
}

std::vector<int> RaidSetsOf(const VolumeSet& v) {
  std::vector<int> sets = {v.raid_set};
  sets.insert(sets.end(), v.more_raid_sets.begin(), v.more_raid_sets.end());
  return sets;
}

void GiveBack(FirmwareState& s, const VolumeSet& v) {
  for (int number : RaidSetsOf(v)) {
    if (RaidSet* r = FindRaidSet(s, number))
      r->free_mb = std::min(r->capacity_mb, r->free_mb + Share(v));
  }
}

// ---- raid sets -----------------------------------------------------------------------

// 80. Kind 3: count (4 bytes), name (16, zero padded), 0, (unit, device) pairs.
// Others: device mask (4 bytes), name (16, blank padded).
Answer CreateRaidSet(Firmware& fw, Payload p) {
  FirmwareState& s = fw.state();
  std::vector<DeviceRef> refs;
  if (s.AddressesByUnit()) {
    if (p.size() < 23 || (p.size() - 21) % 2 != 0) return Refuse(letter::kBadPayload);
    const size_t count = p[0];
    if (!AllZero(p, 1, 4) || p[20] != 0 || count == 0 || count > kMaxMembers ||
        p.size() != 2 * count + 21) {
      return Refuse(letter::kBadPayload);
    }
    for (size_t i = 0; i < count; ++i) refs.push_back({p[21 + 2 * i], p[22 + 2 * i]});
  } else {
    if (p.size() != 20 || kav::ReadLe32(p.data()) == 0) return Refuse(letter::kBadPayload);
    refs = MaskDevices(kav::ReadLe32(p.data()));
  }
  std::vector<Disk*> disks;
  if (char refused = FreeDevices(s, refs, &disks)) return Refuse(refused);
  const int number = FreeRaidSetNumber(s, kMaxRaidSets);
  if (number < 0) return Refuse(letter::kTableFull);

  RaidSet r;
  r.number = number;
  r.name = FieldText(p, 4, 16);
  if (r.name.empty()) r.name = "Raid Set # " + TwoDigits(number);
  r.capacity_mb = r.free_mb = SumCapacity(disks, 0);
  for (Disk* d : disks) {
    r.members.push_back(d->number);
    d->state = DiskState::kRaidMember;
    d->raid_set = number;
  }
  fw.LogEvent(event::kRaidSet, event::kCreateRaidSet, 0, r.name);
  AddRaidSet(s, std::move(r));
  return Done();
}

// 81: the raid set number. A raid set that still holds volume sets stays.
Answer DeleteRaidSet(Firmware& fw, Payload p) {
  FirmwareState& s = fw.state();
  if (p.size() != 1) return Refuse(letter::kBadPayload);
  RaidSet* r = nullptr;
  if (char refused = FindRaidSetFor(s, p[0], &r)) return Refuse(refused);
  if (FirstVolumeSetOn(s, r->number) >= 0) return Refuse(letter::kHoldsVolumes);
  for (Disk& d : s.disks) {
    if (d.raid_set != r->number) continue;
    d.raid_set = -1;
    d.needs_rebuild = false;
    if (d.state == DiskState::kRaidMember) d.state = DiskState::kFree;
  }
  const std::string name = r->name;
  s.raid_sets.erase(s.raid_sets.begin() + (r - s.raid_sets.data()));
  fw.LogEvent(event::kRaidSet, event::kDeleteRaidSet, 0, name);
  return Done();
}

// Change slots: 3 bytes each, the first 1 (used) or 0 (not).
bool ChangeSlotsValid(Payload p, size_t first, size_t slots) {
  for (size_t k = 0; k < slots; ++k) {
    if (p[first + 3 * k] > 1) return false;
  }
  return true;
}

// 82. Kind 3: number, count, 3 zero bytes, (unit, device) pairs from 5, change
// slots from 69 (1023 bytes). Others: number, device mask, change slots 0 to
// 16 from 5 (57 bytes).
Answer ExpandRaidSet(Firmware& fw, Payload p) {
  FirmwareState& s = fw.state();
  std::vector<DeviceRef> refs;
  if (s.AddressesByUnit()) {
    if (p.size() != kListExpandSize) return Refuse(letter::kBadPayload);
    const size_t count = p[1];
    if (count == 0 || count > kMaxMembers || !AllZero(p, 2, kListExpandDevices) ||
        !AllZero(p, kListExpandDevices + 2 * count, kListExpandChanges) ||
        !ChangeSlotsValid(p, kListExpandChanges, (kListExpandSize - kListExpandChanges) / 3)) {
      return Refuse(letter::kBadPayload);
    }
    for (size_t i = 0; i < count; ++i) {
      refs.push_back({p[kListExpandDevices + 2 * i], p[kListExpandDevices + 2 * i + 1]});
    }
  } else {
    if (p.size() != kMaskExpandSize || kav::ReadLe32(p.data() + 1) == 0 ||
        !ChangeSlotsValid(p, kMaskExpandChanges, kMaskExpandSlots) || p[kMaskExpandSize - 1] != 0) {
      return Refuse(letter::kBadPayload);
    }
    refs = MaskDevices(kav::ReadLe32(p.data() + 1));
  }
  RaidSet* r = nullptr;
  if (char refused = FindRaidSetFor(s, p[0], &r)) return Refuse(refused);
  if (r->pass_through) return Refuse(letter::kInUse);
  std::vector<Disk*> disks;
  if (char refused = FreeDevices(s, refs, &disks)) return Refuse(refused);
  if (r->members.size() + disks.size() > static_cast<size_t>(kMaxMembers))
    return Refuse(letter::kBadPayload);

  const uint32_t capacity = SumCapacity(disks, r->capacity_mb);
  r->free_mb += capacity - r->capacity_mb;
  r->capacity_mb = capacity;
  for (Disk* d : disks) {
    r->members.push_back(d->number);
    d->state = DiskState::kRaidMember;
    d->raid_set = r->number;
  }
  fw.LogEvent(event::kRaidSet, event::kExpandRaidSet, 0, r->name);
  return Done();
}

// 83: a raid set number.
Answer Command83(Firmware& fw, Payload p) {
  if (p.size() != 1) return Refuse(letter::kBadPayload);
  RaidSet* r = nullptr;
  if (char refused = FindRaidSetFor(fw.state(), p[0], &r)) return Refuse(refused);
  Remember(fw.state(), 83, p);
  return Done();
}

// 84 and 85. Kind 3: FF FF FF FF, unit, device, zeros; the others: a device mask.
Answer DeviceCommand(Firmware& fw, Payload p, uint8_t code) {
  FirmwareState& s = fw.state();
  if (s.AddressesByUnit()) {
    if (p.size() < 6 || p.size() % 2 != 0 || kav::ReadLe32(p.data()) != 0xFFFFFFFFu ||
        !AllZero(p, 6, p.size())) {
      return Refuse(letter::kBadPayload);
    }
    Disk* disk = nullptr;
    if (char refused = FindDevice(s, {p[4], p[5]}, &disk)) return Refuse(refused);
  } else if (p.size() != 4) {
    return Refuse(letter::kBadPayload);
  }
  Remember(s, code, p);
  return Done();
}

Answer Command84(Firmware& fw, Payload p) { return DeviceCommand(fw, p, 84); }
Answer Command85(Firmware& fw, Payload p) { return DeviceCommand(fw, p, 85); }

// ---- volume sets -------------------------------------------------------------------

struct VolumeRequest {
  std::vector<int> raid_sets;
  std::string name;
  uint64_t blocks = 0;
  const uint8_t* parameters = nullptr;  // 1 to 6
  uint8_t stripe_code = 0;              // parameter 7
  uint8_t parameter8 = 0;
  uint8_t options = 0;
};

Answer MakeVolumeSet(Firmware& fw, const VolumeRequest& request) {
  FirmwareState& s = fw.state();
  if (request.blocks == 0 || request.stripe_code > kHighestStripeCode)
    return Refuse(letter::kBadPayload);
  std::vector<RaidSet*> sets;
  for (int number : request.raid_sets) {
    RaidSet* r = nullptr;
    if (char refused = FindRaidSetFor(s, number, &r)) return Refuse(refused);
    if (r->pass_through) return Refuse(letter::kInUse);
    sets.push_back(r);
  }
  VolumeSet v;
  v.capacity_blocks = request.blocks;
  v.capacity_mb = MegabytesOfBlocks(request.blocks);
  v.raid_set = request.raid_sets.front();
  v.more_raid_sets.assign(request.raid_sets.begin() + 1, request.raid_sets.end());
  for (const RaidSet* r : sets) {
    if (r->free_mb < Share(v)) return Refuse(letter::kNoCapacity);
  }
  v.number = FreeVolumeSetNumber(s, kMaxVolumes);
  if (v.number < 0) return Refuse(letter::kTableFull);

  v.name = request.name.empty() ? "Volume#" + TwoDigits(v.number) : request.name;
  std::copy_n(request.parameters, v.parameters.size(), v.parameters.begin());
  v.level = v.parameters[0];
  v.stripe_kb = 8u << request.stripe_code;
  v.parameter8 = request.parameter8;
  v.options = request.options;
  StartWork(fw, v, VolumeState::kInitializing);
  for (RaidSet* r : sets) r->free_mb -= Share(v);
  fw.LogEvent(event::kVolumeSet, event::kCreateVolume, 0, v.name);
  fw.LogEvent(event::kVolumeSet, event::kStartInitialize, 0, v.name);
  AddVolumeSet(s, std::move(v));
  return Done();
}

// The fields that 96 and 101 share, from the name on, starting at `at`: name
// (16), blocks (8), parameters 1 to 6, 7 (stripe code), 8, options.
void ReadVolumeFields(Payload p, size_t at, VolumeRequest* request) {
  request->name = FieldText(p, at, 16);
  request->blocks = kav::ReadLe64(p.data() + at + 16);
  request->parameters = p.data() + at + 24;
  request->stripe_code = p[at + 30];
  request->parameter8 = p[at + 31];
  request->options = p[at + 32];
}

// 96: raid set, name (16), blocks (8), parameters 1 to 6, 7 (stripe code), 8,
// options; 34 bytes.
Answer CreateVolumeSet(Firmware& fw, Payload p) {
  if (p.size() != 34) return Refuse(letter::kBadPayload);
  VolumeRequest request;
  request.raid_sets = {p[0]};
  ReadVolumeFields(p, 1, &request);
  return MakeVolumeSet(fw, request);
}

// 101: count (1 to 8), raid set numbers (8 bytes, the rest 0), then as 96
// from the name on; 42 bytes. Only firmware with long volume set records
// keeps volume sets over several raid sets.
Answer CreateVolumeSetOnRaidSets(Firmware& fw, Payload p) {
  if (!fw.state().long_volume_records) return Refuse(letter::kNotAvailable);
  if (p.size() != 42) return Refuse(letter::kBadPayload);
  const size_t count = p[0];
  if (count == 0 || count > kMaxVolumeRaidSets || !AllZero(p, 1 + count, 9))
    return Refuse(letter::kBadPayload);
  VolumeRequest request;
  std::set<int> seen;
  for (size_t i = 0; i < count; ++i) {
    if (!seen.insert(p[1 + i]).second) return Refuse(letter::kBadPayload);
    request.raid_sets.push_back(p[1 + i]);
  }
  ReadVolumeFields(p, 9, &request);
  return MakeVolumeSet(fw, request);
}

// 97: volume set, name (16; zero keeps it), blocks (8; zero keeps them),
// parameter 8, stripe code, parameters 1 to 6, 4 zero bytes; 37 bytes. A new
// capacity or stripe size starts a migration.
Answer ModifyVolumeSet(Firmware& fw, Payload p) {
  FirmwareState& s = fw.state();
  if (p.size() != 37 || p[26] > kHighestStripeCode || !AllZero(p, 33, 37)) {
    return Refuse(letter::kBadPayload);
  }
  VolumeSet* v = nullptr;
  if (char refused = FindVolumeSetFor(s, p[0], &v)) return Refuse(refused);
  if (v->pass_through) return Refuse(letter::kInUse);

  VolumeSet changed = *v;
  const uint64_t blocks = kav::ReadLe64(p.data() + 17);
  if (blocks != 0) {
    changed.capacity_blocks = blocks;
    changed.capacity_mb = MegabytesOfBlocks(blocks);
  }
  if (Share(changed) > Share(*v)) {
    for (int number : RaidSetsOf(*v)) {
      const RaidSet* r = FindRaidSet(s, number);
      if (r == nullptr || r->free_mb < Share(changed) - Share(*v))
        return Refuse(letter::kNoCapacity);
    }
  }
  if (p[1] != 0 && !FieldText(p, 1, 16).empty()) changed.name = FieldText(p, 1, 16);
  changed.parameter8 = p[25];
  changed.stripe_kb = 8u << p[26];
  std::copy_n(p.data() + 27, changed.parameters.size(), changed.parameters.begin());
  changed.level = changed.parameters[0];
  const bool reshaped = changed.capacity_mb != v->capacity_mb || changed.stripe_kb != v->stripe_kb;

  GiveBack(s, *v);
  for (int number : RaidSetsOf(changed)) {
    if (RaidSet* r = FindRaidSet(s, number)) r->free_mb -= std::min(r->free_mb, Share(changed));
  }
  fw.LogEvent(event::kVolumeSet, event::kModifyVolume, 0, changed.name);
  if (reshaped) {
    StartWork(fw, changed, VolumeState::kMigrating);
    fw.LogEvent(event::kVolumeSet, event::kStartMigrating, 0, changed.name);
  }
  *v = std::move(changed);
  return Done();
}

// 98: the volume set number; its capacity goes back to its raid sets.
Answer DeleteVolumeSet(Firmware& fw, Payload p) {
  FirmwareState& s = fw.state();
  if (p.size() != 1) return Refuse(letter::kBadPayload);
  VolumeSet* v = nullptr;
  if (char refused = FindVolumeSetFor(s, p[0], &v)) return Refuse(refused);
  if (v->pass_through) return Refuse(letter::kInUse);
  GiveBack(s, *v);
  const std::string name = v->name;
  s.volumes.erase(s.volumes.begin() + (v - s.volumes.data()));
  fw.LogEvent(event::kVolumeSet, event::kDeleteVolume, 0, name);
  return Done();
}

// 99: a volume set number.
Answer Command99(Firmware& fw, Payload p) {
  if (p.size() != 1) return Refuse(letter::kBadPayload);
  VolumeSet* v = nullptr;
  if (char refused = FindVolumeSetFor(fw.state(), p[0], &v)) return Refuse(refused);
  Remember(fw.state(), 99, p);
  return Done();
}

// 100: no payload.
Answer Command100(Firmware& fw, Payload p) {
  if (!p.empty()) return Refuse(letter::kBadPayload);
  Remember(fw.state(), 100, p);
  return Done();
}

// ---- pass-through disks and device commands -------------------------------------------

// The device of a pass-through payload and where its six parameters start:
// kind 3 (unit, device) in `kind3_size` bytes, the others (device) in
// `other_size` bytes (create also takes one zero byte more).
bool PassThroughDevice(const FirmwareState& s, Payload p, size_t kind3_size, size_t other_size,
                       bool zero_tail_allowed, DeviceRef* ref, size_t* parameters) {
  if (s.AddressesByUnit()) {
    if (p.size() != kind3_size) return false;
    *ref = {p[0], p.size() > 1 ? p[1] : 0};
    *parameters = 2;
    return true;
  }
  const bool plain = p.size() == other_size;
  const bool with_zero = zero_tail_allowed && p.size() == other_size + 1 && p.back() == 0;
  if (!plain && !with_zero) return false;
  *ref = {0, p[0]};
  *parameters = 1;
  return true;
}

std::string PassThroughName(const FirmwareState& s, const Disk& d) {
  return "PassThrough " + (s.AddressesByUnit() ? std::to_string(d.unit) + "/" : "") +
         TwoDigits(d.number);
}

// The volume set that holds a pass-through disk's parameters, or nullptr.
VolumeSet* PassThroughVolume(FirmwareState& s, const Disk& d) {
  if (d.raid_set < 0) return nullptr;
  VolumeSet* v = FindVolumeSet(s, FirstVolumeSetOn(s, d.raid_set));
  return v != nullptr && v->pass_through ? v : nullptr;
}

// 64. Kind 3: unit, device, parameters 1 to 6. Others: device, parameters 1
// to 6, and from the Ex form one zero byte.
Answer CreatePassThrough(Firmware& fw, Payload p) {
  FirmwareState& s = fw.state();
  DeviceRef ref;
  size_t parameters = 0;
  if (!PassThroughDevice(s, p, 8, 7, true, &ref, &parameters)) return Refuse(letter::kBadPayload);
  Disk* disk = nullptr;
  if (char refused = FindDevice(s, ref, &disk)) return Refuse(refused);
  if (disk->state != DiskState::kFree) return Refuse(letter::kInUse);
  const int raid_number = FreeRaidSetNumber(s, kMaxRaidSets);
  const int volume_number = FreeVolumeSetNumber(s, kMaxVolumes);
  if (raid_number < 0 || volume_number < 0) return Refuse(letter::kTableFull);

  RaidSet r;
  r.number = raid_number;
  r.name = PassThroughName(s, *disk);
  r.members = {disk->number};
  r.capacity_mb = disk->capacity_mb;
  r.pass_through = true;
  VolumeSet v;
  v.number = volume_number;
  v.name = r.name;
  v.raid_set = raid_number;
  v.level = 0;
  v.capacity_mb = disk->capacity_mb;
  v.capacity_blocks = uint64_t{disk->capacity_mb} * 2048;
  std::copy_n(p.data() + parameters, v.parameters.size(), v.parameters.begin());
  v.pass_through = true;
  disk->state = DiskState::kPassThrough;
  disk->raid_set = raid_number;
  AddRaidSet(s, std::move(r));
  AddVolumeSet(s, std::move(v));
  fw.LogEvent(event::kDevice, event::kPassThroughCreated, disk->number, DeviceEventName(s, *disk));
  return Done();
}

// 65. Kind 3: unit, device, parameters 1 to 6. Others: device, parameters.
Answer ModifyPassThrough(Firmware& fw, Payload p) {
  FirmwareState& s = fw.state();
  DeviceRef ref;
  size_t parameters = 0;
  if (!PassThroughDevice(s, p, 8, 7, false, &ref, &parameters)) return Refuse(letter::kBadPayload);
  Disk* disk = nullptr;
  if (char refused = FindDevice(s, ref, &disk)) return Refuse(refused);
  VolumeSet* v = disk->state == DiskState::kPassThrough ? PassThroughVolume(s, *disk) : nullptr;
  if (v == nullptr) return Refuse(letter::kInUse);
  std::copy_n(p.data() + parameters, v->parameters.size(), v->parameters.begin());
  fw.LogEvent(event::kDevice, event::kPassThroughModified, disk->number, DeviceEventName(s, *disk));
  return Done();
}

// 66. Kind 3: unit, device. Others: device.
Answer DeletePassThrough(Firmware& fw, Payload p) {
  FirmwareState& s = fw.state();
  DeviceRef ref;
  if (s.AddressesByUnit() ? p.size() != 2 : p.size() != 1) return Refuse(letter::kBadPayload);
  ref = s.AddressesByUnit() ? DeviceRef{p[0], p[1]} : DeviceRef{0, p[0]};
  Disk* disk = nullptr;
  if (char refused = FindDevice(s, ref, &disk)) return Refuse(refused);
  if (disk->state != DiskState::kPassThrough) return Refuse(letter::kInUse);
  if (disk->raid_set >= 0) {
    const int raid_set = disk->raid_set;
    std::erase_if(s.volumes, [raid_set](const VolumeSet& v) {
      return v.pass_through && v.raid_set == raid_set;
    });
    std::erase_if(s.raid_sets,
                  [raid_set](const RaidSet& r) { return r.pass_through && r.number == raid_set; });
  }
  disk->state = DiskState::kFree;
  disk->raid_set = -1;
  fw.LogEvent(event::kDevice, event::kPassThroughDeleted, disk->number, DeviceEventName(s, *disk));
  return Done();
}

// 67: 0 and a 32-bit value; on kind 3 also 0, mode (0 to 2), two selectors.
Answer Command67(Firmware& fw, Payload p) {
  const bool value_form = p.size() == 5 && p[0] == 0;
  const bool mode_form = fw.state().AddressesByUnit() && p.size() == 4 && p[0] == 0 && p[1] <= 2;
  if (!value_form && !mode_form) return Refuse(letter::kBadPayload);
  Remember(fw.state(), 67, p);
  return Done();
}

// 54: taken and never answered.
Answer Command54(Firmware& fw, Payload p) {
  Remember(fw.state(), 54, p);
  return Answer::Nothing();
}

}  // namespace

void RegisterConfigCommands(CommandRegistry& r) {
  r.Register(54, Command54);
  r.Register(64, CreatePassThrough);
  r.Register(65, ModifyPassThrough);
  r.Register(66, DeletePassThrough);
  r.Register(67, Command67);
  r.Register(80, CreateRaidSet);
  r.Register(81, DeleteRaidSet);
  r.Register(82, ExpandRaidSet);
  r.Register(83, Command83);
  r.Register(84, Command84);
  r.Register(85, Command85);
  r.Register(96, CreateVolumeSet);
  r.Register(97, ModifyVolumeSet);
  r.Register(98, DeleteVolumeSet);
  r.Register(99, Command99);
  r.Register(100, Command100);
  r.Register(101, CreateVolumeSetOnRaidSets);
}

}  // namespace kavsim
