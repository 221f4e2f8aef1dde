// A command payload built at the offsets of its layout: zero-filled, written
// field by field, so each builder reads like the layout it fills
// (library-internal).
#pragma once

#include <cstdint>
#include <vector>

#include "platform/little_endian.h"

namespace kavcmd {

class PayloadBuilder {
 public:
  explicit PayloadBuilder(int size) : bytes_(static_cast<size_t>(size), 0) {}

  void Byte(int offset, uint8_t value) { bytes_.at(static_cast<size_t>(offset)) = value; }
  void Le32(int offset, uint32_t value) {
    for (int i = 0; i < 4; ++i) Byte(offset + i, static_cast<uint8_t>(value >> (8 * i)));
  }
  void Le64(int offset, uint64_t value) {
    for (int i = 0; i < 8; ++i) Byte(offset + i, static_cast<uint8_t>(value >> (8 * i)));
  }
  // count bytes of `from` at offset.
  void Copy(int offset, const uint8_t* from, int count) {
    for (int i = 0; i < count; ++i) Byte(offset + i, from[i]);
  }
  // A fixed-width field filled with one byte value.
  void Fill(int offset, int width, uint8_t value) {
    for (int i = 0; i < width; ++i) Byte(offset + i, value);
  }

  const uint8_t* data() const { return bytes_.data(); }
  int size() const { return static_cast<int>(bytes_.size()); }

 private:
  std::vector<uint8_t> bytes_;
};

// Little-endian fields of records and caller structures.
using kav::ReadLe32;
using kav::ReadSignedLe32;

}  // namespace kavcmd
