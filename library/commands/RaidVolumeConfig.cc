// Raid set and volume set configuration: create, expand and delete raid sets,
// create, modify and delete volume sets, and the device and set commands 83,
// 84, 85, 99 and 100. Kind-3 controllers name devices by unit and device
// number (the Ex forms); other kinds by a 32-bit device mask, to which the Ex
// forms fall back.
#include <cmath>
#include <cstring>

#include "library/commands/CKavlib.h"
#include "library/commands/CommandCodes.h"
#include "library/commands/PayloadBuilder.h"
#include "library/commands/StripeCode.h"

using namespace kavcmd;

namespace {

constexpr int kNameWidth = 16;
constexpr int kMaxListEntries = 255;    // the count travels as one byte
constexpr int kMaxExpandEntries = 32;   // device slots of the kind-3 expand layout
constexpr int kMaxMaskChangeSlot = 16;  // change slots of the mask expand layout
constexpr int kSpecificationSize = 44;
constexpr int kEditSize = 37;
constexpr int kMaxRaidSetsPerVolume = 8;

// ---- device lists -------------------------------------------------------------
// count (signed 32-bit), then (unit, device) pairs.
struct DeviceList {
  int count = 0;
  const uint8_t* entries = nullptr;  // 2 * count bytes
  uint8_t Unit(int i) const { return entries[2 * i]; }
  uint8_t Device(int i) const { return entries[2 * i + 1]; }
};

// A list of 1 to `most` entries; a negative count is refused like 0.
bool ReadDeviceList(const uint8_t* list, int most, DeviceList* out) {
  if (list == nullptr) return false;
  const int32_t count = ReadSignedLe32(list);
  if (count < 1 || count > most) return false;
  out->count = count;
  out->entries = list + 4;
  return true;
}

// Bit (device number mod 32) for every entry; the units are dropped.
uint32_t DeviceMask(const DeviceList& list) {
  uint32_t mask = 0;
  for (int i = 0; i < list.count; ++i) mask |= 1u << (list.Device(i) % 32);
  return mask;
}

// ---- volume change lists ---------------------------------------------------------
// count n, then n entries of 4 bytes: slot k, values a and b, one unused byte.
struct VolumeChange {
  uint8_t slot, a, b;
};

int ChangeCount(const uint8_t* changes) { return changes == nullptr ? 0 : changes[0]; }
VolumeChange Change(const uint8_t* changes, int i) {
  const uint8_t* entry = changes + 1 + 4 * i;
  return {entry[0], entry[1], entry[2]};
}

// ---- volume set specification and edit -----------------------------------------
// The capacity (units of 10^9 bytes) in 512-byte blocks, truncated towards
// zero. A finite negative capacity is 0 blocks, as the part of a block that a
// tiny negative capacity stands for truncates to, and never a negative count
// that the firmware would read as an enormous one. False only for what no
// block count can hold: not a number, an infinity, 2^63 blocks or more.
bool CapacityBlocks(const uint8_t* field, int64_t* blocks) {
  double capacity;
  std::memcpy(&capacity, field, sizeof(capacity));
  const double value = capacity * 1000 * 1000 * 1000 * 0.001953125;
  if (!std::isfinite(value) || value >= 9223372036854775808.0) return false;
  *blocks = value > 0 ? static_cast<int64_t>(value) : 0;
  return true;
}

double CapacityOf(const uint8_t* field) {
  double capacity;
  std::memcpy(&capacity, field, sizeof(capacity));
  return capacity;
}

bool SizeTagIs(const uint8_t* record, uint32_t size) {
  return record != nullptr && ReadLe32(record) == size;
}

// Byte 33 of layout F (41 of layout G): the option flag and the flag argument.
uint8_t VolumeFlags(const uint8_t* specification, int flag) {
  return static_cast<uint8_t>((specification[43] & 1) | ((flag & 1) << 1));
}

// The name field of layout B: the text and blanks; a missing or over-long text
// gives a first byte 0 and 15 blanks.
void PutBlankPaddedName(PayloadBuilder& p, int offset, const char* name) {
  p.Fill(offset, kNameWidth, ' ');
  const size_t length = name == nullptr ? kNameWidth + 1 : strnlen(name, kNameWidth + 1);
  if (length > kNameWidth) {
    p.Byte(offset, 0);
    return;
  }
  p.Copy(offset, reinterpret_cast<const uint8_t*>(name), static_cast<int>(length));
}

// The name field of layout A: the text and zeros; a missing or over-long text
// leaves the field zero.
void PutZeroPaddedName(PayloadBuilder& p, int offset, const char* name) {
  if (name == nullptr) return;
  const size_t length = strnlen(name, kNameWidth + 1);
  if (length > kNameWidth) return;
  p.Copy(offset, reinterpret_cast<const uint8_t*>(name), static_cast<int>(length));
}

int Send(CKavlib& library, uint8_t code, const PayloadBuilder& p) {
  uint8_t reply[kCommandReplyArea] = {};
  int reply_length = 0;
  return library.SendCommand(code, p.data(), p.size(), reply, sizeof(reply), &reply_length);
}

int SendByte(CKavlib& library, uint8_t code, int value) {
  PayloadBuilder p(1);
  p.Byte(0, static_cast<uint8_t>(value));
  return Send(library, code, p);
}

int SendMask(CKavlib& library, uint8_t code, uint32_t mask) {
  PayloadBuilder p(4);
  p.Le32(0, mask);
  return Send(library, code, p);
}

// ---- payload layouts -------------------------------------------------------------

// Layout A: CreateRaidSetEx on kind 3, 2c + 21 bytes.
PayloadBuilder LayoutA(const DeviceList& list, const char* name) {
  PayloadBuilder p(2 * list.count + 21);
  p.Byte(0, static_cast<uint8_t>(list.count));  // bytes 1 to 3 stay 0
  PutZeroPaddedName(p, 4, name);
  p.Byte(20, 0);
  for (int i = 0; i < list.count; ++i) {
    p.Byte(21 + 2 * i, list.Unit(i));
    p.Byte(22 + 2 * i, list.Device(i));
  }
  return p;
}

// Layout B: CreateRaidSet, 20 bytes.
PayloadBuilder LayoutB(uint32_t mask, const char* name) {
  PayloadBuilder p(20);
  p.Le32(0, mask);
  PutBlankPaddedName(p, 4, name);
  return p;
}

// Layout C: ExpandRaidSetEx on kind 3, 1023 bytes.
constexpr int kLayoutCSize = 1023;
constexpr int kLayoutCChanges = 69;
// A change slot is one byte, so every slot's three bytes fit.
static_assert(kLayoutCChanges + 3 * 255 + 3 <= kLayoutCSize);

PayloadBuilder LayoutC(int number, const DeviceList& list, const uint8_t* changes) {
  PayloadBuilder p(kLayoutCSize);
  p.Byte(0, static_cast<uint8_t>(number));
  p.Byte(1, static_cast<uint8_t>(list.count));
  for (int i = 0; i < list.count; ++i) {
    p.Byte(5 + 2 * i, list.Unit(i));
    p.Byte(6 + 2 * i, list.Device(i));
  }
  for (int i = 0; i < ChangeCount(changes); ++i) {
    const VolumeChange c = Change(changes, i);
    p.Byte(kLayoutCChanges + 3 * c.slot, 1);
    p.Byte(kLayoutCChanges + 3 * c.slot + 1, c.a);
    p.Byte(kLayoutCChanges + 3 * c.slot + 2, c.b);
  }
  return p;
}

// Layout D: ExpandRaidSet, 57 bytes; change slots 0 to 16.
PayloadBuilder LayoutD(int number, uint32_t mask, const uint8_t* changes) {
  PayloadBuilder p(57);
  p.Byte(0, static_cast<uint8_t>(number));
  p.Le32(1, mask);
  for (int i = 0; i < ChangeCount(changes); ++i) {
    const VolumeChange c = Change(changes, i);
    p.Byte(5 + 3 * c.slot, 1);
    p.Byte(5 + 3 * c.slot + 1, c.a);
    p.Byte(5 + 3 * c.slot + 2, c.b);
  }
  return p;
}

// Layout E: one exchange of RunCommand84Ex / RunCommand85Ex on kind 3, carrying
// entry `i` of the list; 2c + 4 bytes.
PayloadBuilder LayoutE(const DeviceList& list, int i) {
  PayloadBuilder p(2 * list.count + 4);
  p.Fill(0, 4, 0xFF);
  p.Byte(4, list.Unit(i));
  p.Byte(5, list.Device(i));
  return p;  // bytes 6 to 2c + 3 stay 0
}

// Layout F: CreateVolumeSet, 34 bytes.
PayloadBuilder LayoutF(const uint8_t* specification, int64_t blocks, int flag) {
  PayloadBuilder p(34);
  p.Byte(0, specification[4]);                // raid set number
  p.Copy(1, specification + 5, 16);           // name
  p.Le64(17, static_cast<uint64_t>(blocks));  // capacity in 512-byte blocks
  p.Copy(25, specification + 29, 6);          // volume parameters 1 to 6
  p.Byte(31, specification[38]);              // volume parameter 7
  p.Byte(32, specification[42]);              // volume parameter 8
  p.Byte(33, VolumeFlags(specification, flag));
  return p;
}

// Layout G: CreateVolumeSetOnRaidSets, 42 bytes.
PayloadBuilder LayoutG(int count, const uint8_t* raid_sets, const uint8_t* specification,
                       int64_t blocks, int flag) {
  PayloadBuilder p(42);
  p.Byte(0, static_cast<uint8_t>(count));
  if (count > 0) p.Copy(1, raid_sets, count);  // the rest of bytes 1 to 8 stay 0
  p.Copy(9, specification + 5, 16);
  p.Le64(25, static_cast<uint64_t>(blocks));
  p.Copy(33, specification + 29, 6);
  p.Byte(39, specification[38]);
  p.Byte(40, specification[42]);
  p.Byte(41, VolumeFlags(specification, flag));
  return p;
}

// Layout H: ModifyVolumeSet, 37 bytes, from the edit and the volume set's
// current record; 255 in an edit byte keeps the current value.
PayloadBuilder LayoutH(const uint8_t* edit, int64_t blocks, const uint8_t* current) {
  auto keep_or = [](uint8_t edited, uint8_t now) { return edited != 255 ? edited : now; };
  PayloadBuilder p(37);
  p.Byte(0, edit[4]);
  if (edit[5] != 0) p.Copy(1, edit + 5, 16);
  p.Le64(17, static_cast<uint64_t>(blocks));
  p.Byte(25, keep_or(edit[29], current[55]));
  p.Byte(26, keep_or(edit[30], StripeCode(ReadLe32(current + 28))));
  for (int i = 0; i < 6; ++i) p.Byte(27 + i, keep_or(edit[31 + i], current[48 + i]));
  return p;
}

// RunCommand84Ex and RunCommand85Ex on kind 3: one exchange per entry, in list
// order, ending at the first failure.
int SendPerDevice(CKavlib& library, uint8_t code, const DeviceList& list) {
  for (int i = 0; i < list.count; ++i) {
    const int status = Send(library, code, LayoutE(list, i));
    if (status != KAV_OK) return status;
  }
  return KAV_OK;
}

}  // namespace

int CKavlib::CreateRaidSetEx(const uint8_t* device_list, const char* name) {
  DeviceList list;
  if (!ReadDeviceList(device_list, kMaxListEntries, &list)) return KAV_INVALID_ARGUMENT;
  if (!AddressesByUnit()) return CreateRaidSet(DeviceMask(list), name);
  return Send(*this, kCmdCreateRaidSet, LayoutA(list, name));
}

int CKavlib::CreateRaidSet(uint32_t device_mask, const char* name) {
  return Send(*this, kCmdCreateRaidSet, LayoutB(device_mask, name));
}

int CKavlib::DeleteRaidSet(int number) { return SendByte(*this, kCmdDeleteRaidSet, number); }

int CKavlib::ExpandRaidSetEx(int number, const uint8_t* device_list,
                             const uint8_t* volume_changes) {
  DeviceList list;
  if (!ReadDeviceList(device_list, kMaxListEntries, &list)) return KAV_INVALID_ARGUMENT;
  if (!AddressesByUnit()) return ExpandRaidSet(number, DeviceMask(list), volume_changes);
  if (list.count > kMaxExpandEntries) return KAV_INVALID_ARGUMENT;
  return Send(*this, kCmdExpandRaidSet, LayoutC(number, list, volume_changes));
}

int CKavlib::ExpandRaidSet(int number, uint32_t device_mask, const uint8_t* volume_changes) {
  for (int i = 0; i < ChangeCount(volume_changes); ++i) {
    if (Change(volume_changes, i).slot > kMaxMaskChangeSlot) return KAV_INVALID_ARGUMENT;
  }
  return Send(*this, kCmdExpandRaidSet, LayoutD(number, device_mask, volume_changes));
}

int CKavlib::RunCommand83(int number) { return SendByte(*this, kCmd83, number); }

int CKavlib::RunCommand84Ex(const uint8_t* device_list) {
  DeviceList list;
  if (!ReadDeviceList(device_list, kMaxListEntries, &list)) return KAV_INVALID_ARGUMENT;
  if (!AddressesByUnit()) return RunCommand84(DeviceMask(list));
  return SendPerDevice(*this, kCmd84, list);
}

int CKavlib::RunCommand84(uint32_t device_mask) { return SendMask(*this, kCmd84, device_mask); }

int CKavlib::RunCommand85Ex(const uint8_t* device_list) {
  DeviceList list;
  if (!ReadDeviceList(device_list, kMaxListEntries, &list)) return KAV_INVALID_ARGUMENT;
  if (!AddressesByUnit()) return RunCommand85(DeviceMask(list));
  return SendPerDevice(*this, kCmd85, list);
}

int CKavlib::RunCommand85(uint32_t device_mask) { return SendMask(*this, kCmd85, device_mask); }

int CKavlib::CreateVolumeSet(const uint8_t* specification, int flag) {
  if (!SizeTagIs(specification, kSpecificationSize)) return KAV_INVALID_ARGUMENT;
  int64_t blocks = 0;
  if (!CapacityBlocks(specification + 21, &blocks)) return KAV_INVALID_ARGUMENT;
  return Send(*this, kCmdCreateVolumeSet, LayoutF(specification, blocks, flag));
}

int CKavlib::ModifyVolumeSet(const uint8_t* edit) {
  if (!SizeTagIs(edit, kEditSize)) return KAV_INVALID_ARGUMENT;
  // A capacity of 0 or less (or no number at all) keeps the current one.
  int64_t blocks = 0;
  if (CapacityOf(edit + 21) > 0 && !CapacityBlocks(edit + 21, &blocks)) {
    return KAV_INVALID_ARGUMENT;
  }
  uint8_t current[kVolumeSetRecordSize] = {};
  const int status = GetVolumeSetInfo(edit[4], current);
  if (status != KAV_OK) return status;
  return Send(*this, kCmdModifyVolumeSet, LayoutH(edit, blocks, current));
}

int CKavlib::DeleteVolumeSet(int number) { return SendByte(*this, kCmdDeleteVolumeSet, number); }

int CKavlib::RunCommand99(int number) { return SendByte(*this, kCmd99, number); }

int CKavlib::RunCommand100() { return Send(*this, kCmd100, PayloadBuilder(0)); }

int CKavlib::CreateVolumeSetOnRaidSets(int count, const uint8_t* raid_sets,
                                       const uint8_t* specification, int flag) {
  if (!SizeTagIs(specification, kSpecificationSize)) return KAV_INVALID_ARGUMENT;
  if (count < 0 || count > kMaxRaidSetsPerVolume) return KAV_INVALID_ARGUMENT;
  if (count > 0 && raid_sets == nullptr) return KAV_INVALID_ARGUMENT;
  if (m_SystemInfo[kSysInfoLongVolumeRecords] == 0) return KAV_INVALID_ARGUMENT;
  int64_t blocks = 0;
  if (!CapacityBlocks(specification + 21, &blocks)) return KAV_INVALID_ARGUMENT;
  return Send(*this, kCmdCreateVolumeSetOnRaidSets,
              LayoutG(count, raid_sets, specification, blocks, flag));
}
