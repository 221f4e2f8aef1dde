// Hardware-monitor readings: one group of the command-27 reply, or the reply as
// it came.
#include <algorithm>
#include <cstring>

#include "library/commands/CKavlib.h"
#include "library/commands/CommandCodes.h"
#include "platform/little_endian.h"

using namespace kavcmd;

namespace {

constexpr int kMaxValues = kHardwareMonitorValues - 1;

}  // namespace

int CKavlib::GetHardwareMonitor(int type, uint16_t* out) {
  if (AddressesByUnit()) return KAV_NOT_AVAILABLE;
  if (out == nullptr || type < 1 || type > 7) return KAV_INVALID_ARGUMENT;

  // Every group offset computed below stays under 4 + 2*255 + 4*255 + 255 + 255
  // bytes, inside this zero-filled area, whatever the counts say.
  uint8_t reply[kCommandReplyArea] = {};
  std::memset(out, 0, kHardwareMonitorValues * sizeof(uint16_t));
  int length = 0;
  const int status = SendCommand(kCmdHardwareMonitor, nullptr, 0, reply, sizeof(reply), &length);
  if (status != KAV_OK) return status;

  const int g1 = reply[0], g2 = reply[1], g3 = reply[2], g4 = reply[3];
  const int group1 = 4;
  const int group2 = group1 + 2 * g1;
  const int group3 = group2 + 4 * g2;
  const int group4 = group3 + g3;
  const int trailer = group4 + g4;
  const int trailer_length = length - trailer;

  // Values are taken only from bytes the reply brought: a group the counts
  // announce beyond the end of the reply is reported by the values that did
  // arrive, instead of by the zeros after them. The output holds 50 values; a
  // longer group is reported by its first 50.
  auto received = [length](int offset, int size) {
    return offset >= length ? 0 : (length - offset) / size;
  };
  auto put_count = [out](int count) {
    const int reported = std::min(count, kMaxValues);
    out[0] = static_cast<uint16_t>(reported);
    return reported;
  };
  switch (type) {
    case 1: {
      const int n = put_count(std::min(g1, received(group1, 2)));
      for (int i = 0; i < n; ++i) out[1 + i] = kav::ReadLe16(reply + group1 + 2 * i);
      break;
    }
    case 2: {
      const int n = put_count(std::min(2 * g2, received(group2, 2)));
      for (int i = 0; i < n; ++i) out[1 + i] = kav::ReadLe16(reply + group2 + 2 * i);
      break;
    }
    case 3: {
      const int n = put_count(std::min(g3, received(group3, 1)));
      for (int i = 0; i < n; ++i) {
        const uint8_t reading = reply[group3 + i];
        out[1 + i] = reading >= 0x80 ? 0 : reading;
      }
      break;
    }
    case 4: {
      // Each value is one status bit of the first group-4 byte, so all of them
      // stand on that one byte having arrived.
      const int n = put_count(received(group4, 1) > 0 ? g4 : 0);
      for (int i = 0; i < n; ++i) out[1 + i] = i < 8 ? (reply[group4] & (1u << i)) : 0;
      break;
    }
    case 5:
      // A plain trailer byte; 0x55 means none. A negative trailer length means
      // the groups claim more bytes than the reply holds: the byte at the
      // trailer's offset is then part of a group or lies past the reply, never
      // a reading of its own, so the count stays 0.
      if (trailer_length > 0 && reply[trailer] != 0x55) {
        out[0] = 1;
        out[1] = reply[trailer];
      }
      break;
    case 6:
      // The tagged form is four bytes, 0x55 0xAA 0x01 and the value; a trailer
      // cut short of the value has none to report.
      if (trailer_length >= 4 && reply[trailer] == 0x55 && reply[trailer + 1] == 0xAA &&
          reply[trailer + 2] == 0x01) {
        out[0] = 1;
        out[1] = reply[trailer + 3];
      }
      break;
    default:
      break;
  }
  return KAV_OK;
}

int CKavlib::GetHardwareMonitorRaw(uint8_t* buffer) {
  if (buffer == nullptr || m_SystemInfo[kSysInfoMonitorForm] != 5) return KAV_INVALID_ARGUMENT;
  uint8_t reply[kCommandReplyArea] = {};
  int length = 0;
  const int status = SendCommand(kCmdHardwareMonitor, nullptr, 0, reply, sizeof(reply), &length);
  if (status != KAV_OK) return status;
  std::memcpy(buffer, reply, static_cast<size_t>(std::clamp(length, 0, kHardwareMonitorRawSize)));
  return KAV_OK;
}
