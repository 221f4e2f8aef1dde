// IPv4 addresses written as text ("192.0.2.1"), as the controller's network
// settings take them. The Linux build reads them with the C library's
// inet_addr; the Windows build has its own reader of the same forms, since
// the system's one lives in the socket library, which the agent must not
// load. Both accept what inet_addr accepts: one to four parts split by dots,
// each decimal, octal (leading 0) or hexadecimal (0x), the last part filling
// the bytes left; blanks may follow; 255.255.255.255 is refused, since
// inet_addr cannot tell it from a failure.
#pragma once

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

#ifndef _WIN32
#include <arpa/inet.h>
#endif

namespace kav {

// The classic reader, on every build, so that the Linux tests can hold it
// against inet_addr.
inline bool ReadIpv4Parts(const char* text, uint32_t* address) {
  if (text == nullptr) return false;
  uint32_t parts[3] = {};
  int count = 0;
  const char* cursor = text;
  uint32_t value = 0;
  for (;;) {
    if (!std::isdigit(static_cast<unsigned char>(*cursor))) return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long number = std::strtoull(cursor, &end, 0);
    if (errno == ERANGE || number > 0xFFFFFFFFull) return false;
    value = static_cast<uint32_t>(number);
    cursor = end;
    if (*cursor != '.') break;
    if (count > 2 || value > 0xFF) return false;
    parts[count++] = value;
    ++cursor;
  }
  const unsigned char last = static_cast<unsigned char>(*cursor);
  if (last != '\0' && (last > 0x7F || !std::isspace(last))) return false;
  static constexpr uint32_t kLastPartMax[4] = {0xFFFFFFFFu, 0xFFFFFFu, 0xFFFFu, 0xFFu};
  if (value > kLastPartMax[count]) return false;
  for (int i = 0; i < count; ++i) value |= parts[i] << (24 - 8 * i);
  *address = value;
  return true;
}

// The address in host order (the first part in the top byte); false for text
// that is no address, and for 255.255.255.255.
inline bool ParseIpv4Address(const char* text, uint32_t* address) {
#ifdef _WIN32
  uint32_t value = 0;
  if (!ReadIpv4Parts(text, &value) || value == 0xFFFFFFFFu) return false;
  *address = value;
#else
  const in_addr_t converted = inet_addr(text);
  if (converted == INADDR_NONE) return false;
  *address = ntohl(converted);
#endif
  return true;
}

}  // namespace kav
