// What travels through the web pass-through: the request kavhttpd sends a
// controller's firmware web server, and the firmware's response taken apart
// for the browser. The response comes from outside (the controller), so it is
// checked before anything of it is passed on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavhttpd {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct FirmwareResponse {
  int code = 0;        // 200 to 599
  HeaderList headers;  // end-to-end fields only, in the firmware's order
  std::string body;
};

// Most header fields and the longest head the firmware's response may have.
inline constexpr size_t kMaxResponseHeaders = 100;
inline constexpr size_t kMaxResponseHead = 16 * 1024;

// Takes the firmware's response apart. False with a short reason in *problem
// when it is not a well-formed final HTTP/1.x response: a missing or bad
// status line, an interim (1xx) status, a malformed or folded field, control
// characters in a field, a head that never ends, too many fields, a body
// shorter than its Content-Length, conflicting lengths, or a transfer coding.
// A body longer than its Content-Length is cut to it.
bool ParseFirmwareResponse(const uint8_t* data, size_t size, FirmwareResponse* out,
                           std::string* problem);

// Connection-level fields that belong to one hop and are never passed on, in
// either direction (Content-Length is recomputed for each hop).
bool IsHopByHop(std::string_view name);

// The request as the firmware's web server gets it: HTTP/1.0, the browser's
// end-to-end fields (minus those the browser's Connection field names), the
// body's length and "Connection: close".
std::string BuildFirmwareRequest(const std::string& method, const std::string& target,
                                 const HeaderList& headers, const std::string& body);

}  // namespace kavhttpd
