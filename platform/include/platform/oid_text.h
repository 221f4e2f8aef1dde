// Object identifiers as people read them: dotted decimal ("1.3.6.1.4"), each
// component unsigned, for logs, metric labels and command output. The text
// that the controller's firmware takes is another matter (library/snmp's
// OidToText prints signed components into a bounded area).
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string>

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

}  // namespace kav
