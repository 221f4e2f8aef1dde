// The fixed parts of the device wire's messages (device_wire.h), encoded and
// checked without any I/O, so that every transport of the protocol (the
// Linux unix-socket link, the Windows test build's TCP link, the endpoints
// that serve them) agrees on one definition of its bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/device_wire.h"

namespace kav::devwire {

inline constexpr size_t kRequestHeaderSize = 16;
inline constexpr size_t kAnswerHeaderSize = 20;

void EncodeRequestHeader(uint8_t (&header)[kRequestHeaderSize], uint32_t code, uint32_t in_size,
                         uint32_t out_capacity);
// The answer's block length is answer.out.size().
void EncodeAnswerHeader(uint8_t (&header)[kAnswerHeaderSize], const Answer& answer);

// The fixed part of a request; *in_length is the length of the block after it.
Result ParseRequestHeader(const uint8_t* header, Request& request, uint32_t* in_length);
// The fixed part of an answer; *out_length is the length of the block after it.
Result ParseAnswerHeader(const uint8_t* header, Answer& answer, uint32_t* out_length);

}  // namespace kav::devwire
