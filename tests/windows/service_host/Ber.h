// Standard BER as SNMP managers send and expect it: definite lengths, two's
// complement integers, unsigned application integers with a leading zero
// byte where the top bit is set. The controllers' firmware speaks a dialect
// of its own (library/snmp/), which no manager would read back correctly, so
// the service host keeps this small codec of its own.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace svchost {

using Oid = std::vector<uint32_t>;

// Builds an encoding from the inside out: each Add* appends one whole element.
class BerWriter {
 public:
  void AddInteger(int64_t value, uint8_t tag = 0x02);
  // Unsigned application integers (Counter32, Gauge32, TimeTicks, Counter64).
  void AddUnsigned(uint64_t value, uint8_t tag);
  void AddBytes(uint8_t tag, std::string_view bytes);
  void AddNull(uint8_t tag = 0x05);
  // False (and nothing appended) for an identifier BER cannot carry: fewer
  // than two parts, a first part above 2, or a second above 39 under 0 or 1.
  bool AddOid(const Oid& oid);
  // A constructed element around what `inner` holds.
  void AddConstructed(uint8_t tag, const BerWriter& inner);

  const std::string& bytes() const { return bytes_; }

 private:
  void AddHeader(uint8_t tag, size_t length);
  std::string bytes_;
};

// Reads elements one after another from a byte range it never leaves. Every
// Read* returns false on anything malformed or cut short and then leaves the
// reader failed, so a decoder may check once at the end of a sequence.
class BerReader {
 public:
  explicit BerReader(std::string_view data) : data_(data) {}

  bool AtEnd() const { return pos_ >= data_.size(); }
  bool failed() const { return failed_; }
  // The tag of the next element without consuming it; false at the end.
  bool PeekTag(uint8_t* tag) const;
  // Any element: its tag and its content.
  bool ReadElement(uint8_t* tag, std::string_view* content);
  // An element whose tag must be `tag`; its content becomes a reader.
  bool ReadConstructed(uint8_t tag, BerReader* inner);
  // A signed integer of at most 8 content bytes.
  bool ReadInteger(int64_t* value, uint8_t tag = 0x02);
  bool ReadBytes(uint8_t tag, std::string* bytes);
  bool ReadOid(Oid* oid);

 private:
  bool Fail() {
    failed_ = true;
    return false;
  }
  std::string_view data_;
  size_t pos_ = 0;
  bool failed_ = false;
};

// Content decoding shared by the reader and the value decoder.
bool DecodeOidContent(std::string_view content, Oid* oid);

std::string OidText(const Oid& oid);

}  // namespace svchost
