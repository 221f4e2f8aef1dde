// Little-endian integer fields. The controller's frames and records, the
// device wire between the platform and its backends, and the records callers
// hand the library all store multi-byte integers low byte first, whatever the
// host's own order; these read and write them a byte at a time, so a field
// may sit at any offset. Header-only, so every layer (the platform, the
// library, the agent, the simulator and the tools) shares the one definition.
#pragma once

#include <cstdint>
#include <cstring>

namespace kav {

inline constexpr uint16_t ReadLe16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

inline constexpr uint32_t ReadLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

inline constexpr uint64_t ReadLe64(const uint8_t* p) {
  return ReadLe32(p) | uint64_t{ReadLe32(p + 4)} << 32;
}

// The 32 bits as two's complement.
inline int32_t ReadSignedLe32(const uint8_t* p) {
  const uint32_t bits = ReadLe32(p);
  int32_t value;
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}

inline constexpr void WriteLe16(uint8_t* p, uint16_t value) {
  p[0] = static_cast<uint8_t>(value);
  p[1] = static_cast<uint8_t>(value >> 8);
}

inline constexpr void WriteLe32(uint8_t* p, uint32_t value) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

inline constexpr void WriteLe64(uint8_t* p, uint64_t value) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace kav
