// Controller command codes, reply-frame constants and the status mapping used
// by the command families (library-internal).
#pragma once

#include <cstdint>

namespace kavcmd {

inline constexpr uint8_t kFrameLead0 = 0x5E;
inline constexpr uint8_t kFrameLead1 = 0x01;
inline constexpr uint8_t kFrameLead2 = 0x61;
// Whether the bytes (at least three) begin with the frame's lead bytes.
inline bool HasFrameLead(const uint8_t* bytes) {
  return bytes[0] == kFrameLead0 && bytes[1] == kFrameLead1 && bytes[2] == kFrameLead2;
}
inline constexpr int kFrameHeader = 5;    // lead bytes and the 16-bit length
inline constexpr int kFrameOverhead = 7;  // header, command code and checksum
inline constexpr int kRequestBufferSize = 0x30000;
inline constexpr int kReplyBufferSize = 0x30000;
inline constexpr int kCommandReplyArea = 2048;  // reply area of the ordinary commands

inline constexpr uint32_t kDefaultTimeoutMs = 60000;
inline constexpr uint32_t kShortTimeoutMs = 3000;
inline constexpr uint32_t kFlagWebFrame = 1u << 0;  // command 22
inline constexpr uint32_t kFlagKind3 = 1u << 3;     // controller kind 3

inline constexpr uint8_t kCmdPrefixedText16 = 16;
inline constexpr uint8_t kCmdKeyedText17 = 17;
inline constexpr uint8_t kCmdKeyedText18 = 18;
inline constexpr uint8_t kCmdSubsystemInfo = 19;
inline constexpr uint8_t kCmdText20 = 20;
inline constexpr uint8_t kCmd21 = 21;
inline constexpr uint8_t kCmdWebFrame = 22;
inline constexpr uint8_t kCmdKeyedValue23 = 23;
inline constexpr uint8_t kCmdDataArea = 24;
inline constexpr uint8_t kCmdEventPointer = 25;
inline constexpr uint8_t kCmdEventPage = 26;
inline constexpr uint8_t kCmdHardwareMonitor = 27;
inline constexpr uint8_t kCmdControllerTime = 29;
inline constexpr uint8_t kCmdSnmp = 30;
inline constexpr uint8_t kCmdParameter = 31;
inline constexpr uint8_t kCmdRaidSetInfo = 32;
inline constexpr uint8_t kCmdVolumeSetInfo = 33;
inline constexpr uint8_t kCmdDeviceInfo = 34;
inline constexpr uint8_t kCmdSystemInfo = 35;
inline constexpr uint8_t kCmdClearEventLog = 36;
inline constexpr uint8_t kCmd48 = 48;
inline constexpr uint8_t kCmdOption49 = 49;
inline constexpr uint8_t kCmdName50 = 50;
inline constexpr uint8_t kCmdOption51 = 51;
inline constexpr uint8_t kCmdOption52 = 52;
inline constexpr uint8_t kCmdOption53 = 53;
inline constexpr uint8_t kCmd54 = 54;
inline constexpr uint8_t kCmdOptions55 = 55;
inline constexpr uint8_t kCmdIpAddress = 57;
inline constexpr uint8_t kCmdOption86 = 86;
// Pass-through disks and device commands.
inline constexpr uint8_t kCmdCreatePassThrough = 64;
inline constexpr uint8_t kCmdModifyPassThrough = 65;
inline constexpr uint8_t kCmdDeletePassThrough = 66;
inline constexpr uint8_t kCmd67 = 67;
// Raid set and volume set configuration.
inline constexpr uint8_t kCmdCreateRaidSet = 80;
inline constexpr uint8_t kCmdDeleteRaidSet = 81;
inline constexpr uint8_t kCmdExpandRaidSet = 82;
inline constexpr uint8_t kCmd83 = 83;
inline constexpr uint8_t kCmd84 = 84;
inline constexpr uint8_t kCmd85 = 85;
inline constexpr uint8_t kCmdCreateVolumeSet = 96;
inline constexpr uint8_t kCmdModifyVolumeSet = 97;
inline constexpr uint8_t kCmdDeleteVolumeSet = 98;
inline constexpr uint8_t kCmd99 = 99;
inline constexpr uint8_t kCmd100 = 100;
inline constexpr uint8_t kCmdCreateVolumeSetOnRaidSets = 101;
inline constexpr uint8_t kCmdPassThrough = 238;
inline constexpr uint8_t kCmd239 = 239;

// The keyed header in front of the payloads of commands 17, 18, 23 and 29.
inline constexpr int kKeyedHeaderSize = 9;
inline constexpr uint8_t kKeyedHeader[kKeyedHeaderSize] = {8,   'K', 'a', 'V', 'o',
                                                           'R', 'q', 'I', 'n'};

// The subsystem names the library knows (20 characters, no terminator).
inline constexpr int kSubsystemNameSize = 20;
inline constexpr const char* kRaidSubsystemName = "Kavor RAID Subsystem";
inline constexpr const char* kJbodSubsystemName = "Kavor JBOD Subsystem";

// Whether a JBOD subsystem accepts the command.
bool AllowedOnJbod(uint8_t code);

// The library status for a negative transport result other than -4 (which
// repeats the command until the exchange's time-out has passed, then gives 20).
int StatusForTransportResult(int result);

// The library status for a controller status letter 'A' to 'T'.
int StatusForLetter(uint8_t letter);

// Writes the frame of a command into `frame` (payload_length + kFrameOverhead
// bytes): lead bytes, the length of code and payload, the code, the payload
// (zeros when there is none) and the checksum.
void BuildFrame(uint8_t code, const uint8_t* payload, int payload_length, uint8_t* frame);

}  // namespace kavcmd
