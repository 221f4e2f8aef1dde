// Fuzz target: the firmware's response on its way to the browser. Whatever a
// controller sends, the check must not misbehave, and what it lets through
// must be safe to write into an HTTP response.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "httpd/FirmwareResponse.h"
#include "httpd/Replies.h"
#include "library/commands/KavStatus.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kavhttpd::FirmwareResponse r;
  std::string problem;
  if (kavhttpd::ParseFirmwareResponse(data, size, &r, &problem)) {
    if (r.code < 200 || r.code > 599 || r.body.size() > size) abort();
    for (const auto& [name, value] : r.headers) {
      if (name.empty() || kavhttpd::IsHopByHop(name)) abort();
      for (char c : name + value)
        if (c == '\r' || c == '\n' || c == '\0') abort();
    }
  } else if (problem.empty()) {
    abort();
  }
  kavhttpd::Reply reply = kavhttpd::ReplyForExchange(1, KAV_OK, data, static_cast<int>(size));
  if (reply.code < 200 || reply.code > 599) abort();
  return 0;
}
