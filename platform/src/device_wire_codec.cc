// Encoding and checks of the device wire's message headers; no I/O, so the
// Linux and the Windows builds share it.
#include "device_wire_codec.h"

#include "platform/little_endian.h"

namespace kav::devwire {

void EncodeRequestHeader(uint8_t (&header)[kRequestHeaderSize], uint32_t code, uint32_t in_size,
                         uint32_t out_capacity) {
  WriteLe32(header, kRequestMagic);
  WriteLe32(header + 4, code);
  WriteLe32(header + 8, in_size);
  WriteLe32(header + 12, out_capacity);
}

void EncodeAnswerHeader(uint8_t (&header)[kAnswerHeaderSize], const Answer& answer) {
  WriteLe32(header, kAnswerMagic);
  WriteLe32(header + 4, answer.ok ? 1u : 0u);
  WriteLe32(header + 8, answer.error);
  WriteLe32(header + 12, answer.bytes_returned);
  WriteLe32(header + 16, static_cast<uint32_t>(answer.out.size()));
}

Result ParseRequestHeader(const uint8_t* header, Request& request, uint32_t* in_length) {
  if (ReadLe32(header) != kRequestMagic) return Result::kProtocolError;
  request.code = ReadLe32(header + 4);
  *in_length = ReadLe32(header + 8);
  request.out_capacity = ReadLe32(header + 12);
  if (*in_length > kMaxBlock || request.out_capacity > kMaxBlock) return Result::kProtocolError;
  return Result::kOk;
}

Result ParseAnswerHeader(const uint8_t* header, Answer& answer, uint32_t* out_length) {
  if (ReadLe32(header) != kAnswerMagic) return Result::kProtocolError;
  uint32_t ok = ReadLe32(header + 4);
  if (ok > 1) return Result::kProtocolError;
  answer.ok = ok == 1;
  answer.error = ReadLe32(header + 8);
  answer.bytes_returned = ReadLe32(header + 12);
  *out_length = ReadLe32(header + 16);
  if (*out_length > kMaxBlock || answer.bytes_returned > *out_length) return Result::kProtocolError;
  return Result::kOk;
}

}  // namespace kav::devwire
