// Fuzz target: arbitrary controller replies to every reading operation, from
// Attach on. Each reply is taken from the input as a 16-bit length and that
// many bytes; the sanitizers catch any read or write outside a buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "library/commands/CKavlib.h"
#include "library/commands/ParameterProtocol.h"
#include "tests/support/ScriptedTransport.h"

namespace {

struct Input {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  uint8_t Byte() { return at < size ? data[at++] : 0; }
  kavtest::ScriptedReply Next() {
    if (at + 2 > size) return kavtest::ScriptedReply::Result(-7);
    size_t length = data[at] | (data[at + 1] << 8);
    at += 2;
    length = std::min(length, size - at);
    kavtest::Bytes bytes(data + at, data + at + length);
    at += length;
    if (bytes.empty()) return kavtest::ScriptedReply::Result(0);
    return kavtest::ScriptedReply::Raw(std::move(bytes));
  }
};

// The system information bytes that let the parameter and monitor-unit
// operations reach the controller: firmware newer than V1.42, the
// availability flag, and (for the units) kind 3 with units 0 to 3.
void OpenParameterAndUnitPaths(CKavlib& library, bool kind3) {
  uint8_t* info = CKavlibTestAccess::SystemInfo(library);
  std::memcpy(info + kSysInfoFirmwareVersion, "V2.00", 5);
  info[kSysInfoAvailability] = 1;
  info[kSysInfoHighestUnit] = 3;
  if (kind3) info[kSysInfoKind] = 3;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input input{data, size};
  const uint8_t operations = input.Byte();
  CKavlib library;
  CKavlibTestAccess::SetDataBlockPause(library, 0);
  auto* transport = new kavtest::ScriptedTransport();
  transport->SetResponder([&input](const kavtest::SentExchange&) { return input.Next(); });
  library.Attach(transport);

  std::vector<uint8_t> buffer(kWebResponseCapacity);
  uint16_t values[kHardwareMonitorValues];
  int count = 0;
  // Each record gets a buffer of exactly its size, so that a write past its
  // end is caught.
  std::vector<uint8_t> address(kAddressRecordSize), bytes(kParamBytesSize), params39(kParams39Size),
      params43(kParams43Size), params88(kParams88Size), unit_record(kMonitorUnitRecordSize),
      unit_status(kMonitorUnitStatusSize), text(64);
  // The edits of the modify forms: every field kept except one.
  uint8_t volume_edit[37] = {37, 0, 0, 0, 1};
  std::memset(volume_edit + 29, 255, 8);
  volume_edit[30] = 2;
  uint8_t disk_edit[11] = {11, 0, 0, 0, 2, 255, 255, 1, 255, 255, 255};
  for (int step = 0; step < 8; ++step) {
    switch ((operations >> (step % 4)) % 17) {
      case 0:
        library.GetRaidSetInfo(0, buffer.data());
        break;
      case 1:
        library.GetVolumeSetInfo(1, buffer.data());
        break;
      case 2:
        library.GetDeviceInfoEx(1, 2, buffer.data());
        break;
      case 3:
        library.GetHardwareMonitor(1 + step % 7, values);
        break;
      case 4:
        library.GetHardwareMonitorRaw(buffer.data());
        break;
      case 5:
        library.CheckSubsystem();
        break;
      case 6: {
        const uint8_t request[] = "GET / HTTP/1.0\r\n\r\n";
        library.WebPassThrough(request, sizeof(request) - 1, buffer.data(), &count);
        break;
      }
      case 7:
      case 8:
        if (library.ReadEvents(static_cast<uint8_t>(step & 1), &count) == KAV_OK) {
          for (int i = 0; i < count + 2; ++i) library.GetEvent(i, buffer.data());
        }
        if (KavNewEvents news; library.ReadNewEvents(&news) == KAV_OK) {
          for (int i = 0; i < news.count + 2; ++i) library.GetEvent(i, buffer.data());
        }
        break;
      case 9:
        library.ModifyVolumeSet(volume_edit);
        break;
      case 10:
        library.ModifyPassThroughDiskEx(1, 2, disk_edit);
        library.RunCommand54();
        break;
      case 11:
        OpenParameterAndUnitPaths(library, false);
        library.GetAddressRecord(address.data());
        library.GetParamBytes(bytes.data());
        break;
      case 12:
        OpenParameterAndUnitPaths(library, false);
        library.GetParams39(params39.data());
        library.GetParams43(params43.data());
        library.GetParams88(params88.data());
        break;
      case 13: {
        OpenParameterAndUnitPaths(library, false);
        std::vector<uint8_t> block(1024 + 512 * (step % 3));
        kavcmd::ReadParameterBlock(library, block.data(), static_cast<int>(block.size()));
        break;
      }
      case 14:
        OpenParameterAndUnitPaths(library, true);
        library.GetMonitorUnitInfo(step % 4, unit_record.data());
        library.GetMonitorUnitText(step % 4, step % 5, text.data(), static_cast<int>(text.size()));
        break;
      case 15:
        OpenParameterAndUnitPaths(library, true);
        library.GetMonitorUnitStatus(step % 4, unit_status.data());
        break;
      default:
        library.GetSystemInfo(buffer.data());
        break;
    }
  }
  return 0;
}
