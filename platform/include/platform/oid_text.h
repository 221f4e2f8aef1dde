// Object identifiers as people read them: dotted decimal ("1.3.6.1.4"), each
// component unsigned, for logs, metric labels and command output, and read
// back as the SNMP manager library's SnmpMgrStrToOid takes them. The text
// that the controller's firmware takes is another matter (library/snmp's
// OidToText prints signed components into a bounded area).
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace kav {

// "" for no components. Built by appending: prepending a separator to a
// temporary is what GCC 12 at -O3 takes for an overlapping copy (-Wrestrict).
inline std::string DottedOid(const uint32_t* ids, size_t count) {
  std::string text;
  text.reserve(count * 4);
  for (size_t i = 0; i < count; ++i) {
    if (i != 0) text += '.';
    char digits[10];
    const auto end = std::to_chars(digits, digits + sizeof digits, ids[i]).ptr;
    text.append(digits, end);
  }
  return text;
}

// The components of `text` as SnmpMgrStrToOid reads it: dotted decimal,
// absolute after a leading dot and otherwise relative to MIB-2
// (1.3.6.1.2.1); false for an empty text, a component past 32 bits or any
// other character.
inline bool ParseManagerOidText(const char* text, std::vector<uint32_t>* ids) {
  ids->clear();
  if (text == nullptr) return false;
  const char* p = text;
  if (*p == '.') {
    ++p;
  } else {
    *ids = {1, 3, 6, 1, 2, 1};
  }
  for (;;) {
    if (*p < '0' || *p > '9') return false;
    uint64_t value = 0;
    while (*p >= '0' && *p <= '9') {
      value = value * 10 + static_cast<uint64_t>(*p++ - '0');
      if (value > 0xFFFFFFFFull) return false;
    }
    ids->push_back(static_cast<uint32_t>(value));
    if (*p == '\0') return true;
    if (*p++ != '.') return false;
  }
}

}  // namespace kav
