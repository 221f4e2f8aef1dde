// Pass-through disks (single devices the controller presents to the host with
// six parameters of their own) and the device commands 67 and 54. The Ex forms
// send the unit number on kind-3 controllers and fall back to the
// device-number form elsewhere.
#include <memory>
#include <new>

#include "library/commands/CKavlib.h"
#include "library/commands/CommandCodes.h"
#include "library/commands/PayloadBuilder.h"

using namespace kavcmd;

namespace {

constexpr int kSpecificationSize = 11;
constexpr int kParameterCount = 6;
constexpr uint8_t kKeepValue = 255;
constexpr uint8_t kDevicePassThroughBit = 0x02;  // device record byte 76
constexpr int kDeviceFlags = 76;
constexpr int kDeviceRaidSet = 81;
constexpr int kRaidSetVolume = 64;
constexpr int kVolumeParameters = 48;
constexpr int kCommand54ReplyArea = 10240;

// Pass-through specification: size tag 11, device number, parameters 1 to 6.
bool IsSpecification(const uint8_t* specification) {
  return specification != nullptr && ReadLe32(specification) == kSpecificationSize;
}
const uint8_t* Parameters(const uint8_t* specification) { return specification + 5; }

int Send(CKavlib& library, uint8_t code, const PayloadBuilder& p) {
  uint8_t reply[kCommandReplyArea] = {};
  int reply_length = 0;
  return library.SendCommand(code, p.data(), p.size(), reply, sizeof(reply), &reply_length);
}

// The current parameters of a pass-through disk, from its device record: the
// device must be a pass-through disk; its raid set names the volume set that
// holds the parameters.
int ReadCurrentParameters(CKavlib& library, const uint8_t* device_record, uint8_t* volume_record) {
  if ((device_record[kDeviceFlags] & kDevicePassThroughBit) == 0) return KAV_INVALID_ARGUMENT;
  uint8_t raid_set[kRaidSetRecordSize] = {};
  int status = library.GetRaidSetInfo(device_record[kDeviceRaidSet], raid_set);
  if (status != KAV_OK) return status;
  return library.GetVolumeSetInfo(raid_set[kRaidSetVolume], volume_record);
}

// The six parameter bytes of a modify payload: the caller's, or the current
// value where the caller's record holds 255 ("keep").
void PutModifiedParameters(PayloadBuilder& p, int offset, const uint8_t* specification,
                           const uint8_t* volume_record) {
  for (int i = 0; i < kParameterCount; ++i) {
    const uint8_t wanted = Parameters(specification)[i];
    p.Byte(offset + i, wanted != kKeepValue ? wanted : volume_record[kVolumeParameters + i]);
  }
}

}  // namespace

int CKavlib::CreatePassThroughDiskEx(int unit, int device, const uint8_t* specification) {
  if (!IsSpecification(specification)) return KAV_INVALID_ARGUMENT;
  PayloadBuilder p(8);
  if (AddressesByUnit()) {
    p.Byte(0, static_cast<uint8_t>(unit));
    p.Byte(1, static_cast<uint8_t>(device));
    p.Copy(2, Parameters(specification), kParameterCount);
  } else {
    p.Byte(0, static_cast<uint8_t>(device));
    p.Copy(1, Parameters(specification), kParameterCount);
    p.Byte(7, 0);
  }
  return Send(*this, kCmdCreatePassThrough, p);
}

int CKavlib::CreatePassThroughDisk(const uint8_t* specification) {
  if (!IsSpecification(specification)) return KAV_INVALID_ARGUMENT;
  PayloadBuilder p(7);
  p.Copy(0, specification + 4, 7);  // device number, parameters 1 to 6
  return Send(*this, kCmdCreatePassThrough, p);
}

int CKavlib::ModifyPassThroughDiskEx(int unit, int device, uint8_t* specification) {
  if (!IsSpecification(specification)) return KAV_INVALID_ARGUMENT;
  if (!AddressesByUnit()) {
    specification[4] = static_cast<uint8_t>(device);  // the caller's record carries it on
    return ModifyPassThroughDisk(specification);
  }
  uint8_t device_record[kDeviceRecordSize] = {};
  int status = GetDeviceInfoEx(unit, device, device_record);
  if (status != KAV_OK) return status;
  uint8_t volume_record[kVolumeSetRecordSize] = {};
  status = ReadCurrentParameters(*this, device_record, volume_record);
  if (status != KAV_OK) return status;
  PayloadBuilder p(8);
  p.Byte(0, static_cast<uint8_t>(unit));
  p.Byte(1, static_cast<uint8_t>(device));
  PutModifiedParameters(p, 2, specification, volume_record);
  return Send(*this, kCmdModifyPassThrough, p);
}

int CKavlib::ModifyPassThroughDisk(const uint8_t* specification) {
  if (!IsSpecification(specification)) return KAV_INVALID_ARGUMENT;
  uint8_t device_record[kDeviceRecordSize] = {};
  int status = GetDeviceInfo(specification[4], device_record);
  if (status != KAV_OK) return status;
  uint8_t volume_record[kVolumeSetRecordSize] = {};
  status = ReadCurrentParameters(*this, device_record, volume_record);
  if (status != KAV_OK) return status;
  PayloadBuilder p(7);
  p.Byte(0, specification[4]);
  PutModifiedParameters(p, 1, specification, volume_record);
  return Send(*this, kCmdModifyPassThrough, p);
}

int CKavlib::DeletePassThroughDiskEx(int unit, int device) {
  if (!AddressesByUnit()) return DeletePassThroughDisk(device);
  PayloadBuilder p(2);
  p.Byte(0, static_cast<uint8_t>(unit));
  p.Byte(1, static_cast<uint8_t>(device));
  return Send(*this, kCmdDeletePassThrough, p);
}

int CKavlib::DeletePassThroughDisk(int device) {
  PayloadBuilder p(1);
  p.Byte(0, static_cast<uint8_t>(device));
  return Send(*this, kCmdDeletePassThrough, p);
}

int CKavlib::RunCommand67(uint32_t value) {
  PayloadBuilder p(5);
  p.Byte(0, 0);
  p.Le32(1, value);
  return Send(*this, kCmd67, p);
}

int CKavlib::RunCommand67Ex(int mode, int first, int second) {
  // The three arguments are bytes.
  const uint8_t m = static_cast<uint8_t>(mode);
  const uint8_t a = static_cast<uint8_t>(first);
  const uint8_t b = static_cast<uint8_t>(second);
  if (!AddressesByUnit()) return KAV_INVALID_ARGUMENT;
  switch (m) {
    case 0:
      if (a == 255 || b == 255) return KAV_INVALID_ARGUMENT;
      break;
    case 1:
      if (a == 255) return KAV_INVALID_ARGUMENT;
      break;
    case 2:
      break;
    default:
      return KAV_INVALID_ARGUMENT;
  }
  PayloadBuilder opening(4);
  opening.Byte(1, 2);  // 0, 2, 0, 0
  const int first_status = Send(*this, kCmd67, opening);
  if (first_status != KAV_OK || m == 2) return Send(*this, kCmd67, opening);
  PayloadBuilder selection(4);
  selection.Byte(1, m);
  selection.Byte(2, a);
  selection.Byte(3, b);
  return Send(*this, kCmd67, selection);
}

int CKavlib::RunCommand54() {
  // The firmware does not answer command 54: SendCommand gives it no time to,
  // and a missing or malformed reply is what success looks like.
  std::unique_ptr<uint8_t[]> reply(new (std::nothrow) uint8_t[kCommand54ReplyArea]);
  if (!reply) return KAV_NO_REPLY_BUFFER;
  int reply_length = 0;
  const int status =
      SendCommand(kCmd54, nullptr, 0, reply.get(), kCommand54ReplyArea, &reply_length);
  return status == KAV_REPLY_TIMEOUT ? KAV_OK : status;
}
