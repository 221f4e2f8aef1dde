// Simple control commands: a checked argument or two, a short payload, a status.

#include <cstring>

#include "library/commands/CKavlib.h"
#include "library/commands/CommandCodes.h"
#include "platform/ipv4_text.h"

using namespace kavcmd;

namespace {

// Every text payload is 16 bytes: a length byte, then up to 15 characters, with the rest left
// zero.
constexpr int kTextPayloadSize = 16;
constexpr size_t kMaxText = 15;

int SendAndIgnoreReply(CKavlib& library, uint8_t code, const uint8_t* payload, int length) {
  uint8_t reply[kCommandReplyArea] = {};
  int reply_length = 0;
  return library.SendCommand(code, payload, length, reply, sizeof(reply), &reply_length);
}

int SendByte(CKavlib& library, uint8_t code, uint8_t value) {
  const uint8_t payload[1] = {value};
  return SendAndIgnoreReply(library, code, payload, 1);
}

bool IsNameCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

// Length byte, then the characters and zero bytes.
int SendText(CKavlib& library, uint8_t code, const char* text, bool name_only) {
  if (text == nullptr) return KAV_INVALID_ARGUMENT;
  // strnlen stops after 16 characters, so a longer or unterminated text is refused without reading
  // further; a 16-character text gives length 16, which is over kMaxText.
  const size_t length = strnlen(text, kMaxText + 1);
  if (length > kMaxText) return KAV_INVALID_ARGUMENT;
  // Names may hold only ASCII letters and digits; an empty text passes and is sent with length
  // byte 0.
  if (name_only) {
    for (size_t i = 0; i < length; ++i) {
      if (!IsNameCharacter(text[i])) return KAV_INVALID_ARGUMENT;
    }
  }
  uint8_t payload[kTextPayloadSize] = {};
  payload[0] = static_cast<uint8_t>(length);
  std::memcpy(payload + 1, text, length);
  // The full 16 bytes are sent whatever the text length, so the controller reads the length byte
  // to know where the characters end.
  return SendAndIgnoreReply(library, code, payload, kTextPayloadSize);
}

}  // namespace

int CKavlib::RunCommand48() { return SendAndIgnoreReply(*this, kCmd48, nullptr, 0); }

int CKavlib::SetOption49(int value) {
  // The value is cut to one byte before the check, so 257 becomes 1 and is sent, while -1 becomes
  // 255 and is refused.
  const uint8_t v = static_cast<uint8_t>(value);
  if (v > 1) return KAV_INVALID_ARGUMENT;
  return SendByte(*this, kCmdOption49, v);
}

int CKavlib::SetName50(const char* text) { return SendText(*this, kCmdName50, text, true); }

int CKavlib::SetOption51(int value) {
  const uint8_t v = static_cast<uint8_t>(value);
  if (v > 1) return KAV_INVALID_ARGUMENT;
  return SendByte(*this, kCmdOption51, v);
}

int CKavlib::SetOption52(int value) {
  const uint8_t v = static_cast<uint8_t>(value);
  if (v > 3) return KAV_INVALID_ARGUMENT;
  return SendByte(*this, kCmdOption52, v);
}

int CKavlib::SetOption53(int value) {
  uint8_t v = static_cast<uint8_t>(value);
  // Only kind-1 controllers get a range check here; other kinds send any byte as given.
  if (ControllerKind() == 1) {
    // Kind-1 firmware counts this option the other way round.
    if (v > 3) return KAV_INVALID_ARGUMENT;
    // For example, 0 is sent as 3 and 2 as 1.
    v = static_cast<uint8_t>(3 - v);
  }
  return SendByte(*this, kCmdOption53, v);
}

int CKavlib::SetIpAddress(int selector, const char* address) {
  if (address == nullptr) return KAV_INVALID_ARGUMENT;
  uint32_t host = 0;
  if (!kav::ParseIpv4Address(address, &host)) return KAV_INVALID_ARGUMENT;
  const uint8_t payload[5] = {static_cast<uint8_t>(selector), static_cast<uint8_t>(host >> 24),
                              static_cast<uint8_t>(host >> 16), static_cast<uint8_t>(host >> 8),
                              static_cast<uint8_t>(host)};
  return SendAndIgnoreReply(*this, kCmdIpAddress, payload, sizeof(payload));
}

int CKavlib::SetOptions55(int a, int b, int c) {
  const uint8_t va = static_cast<uint8_t>(a);
  const uint8_t vb = static_cast<uint8_t>(b);
  const uint8_t vc = static_cast<uint8_t>(c);
  if (va > 1 || vb > 7 || vc > 1) return KAV_INVALID_ARGUMENT;
  // The third byte is always 1 and the last two always zero; only a, b and c vary.
  const uint8_t payload[6] = {va, vb, 1, vc, 0, 0};
  return SendAndIgnoreReply(*this, kCmdOptions55, payload, sizeof(payload));
}

int CKavlib::SetText20(const char* text) { return SendText(*this, kCmdText20, text, false); }

int CKavlib::RunCommand21() { return SendAndIgnoreReply(*this, kCmd21, nullptr, 0); }
