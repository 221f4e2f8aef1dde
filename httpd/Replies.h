// What kavhttpd answers: the firmware's response passed on, its own short
// plain-text errors, and the index page of the controllers.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "httpd/Controllers.h"
#include "httpd/FirmwareResponse.h"

namespace kavhttpd {

struct Reply {
  int code = 200;
  HeaderList headers;  // including Content-Type
  std::string body;
  bool close = false;  // close the connection after it (the rest of the request is not read)
};

// "CODE Reason: text" and a line feed, as text/plain.
Reply PlainReply(int code, const std::string& text);

// The reply for one finished pass-through exchange of controller `number`:
// the firmware's response, 502 when the exchange failed or the response cannot
// be passed on, 504 when the controller did not answer, 413 when the request
// was too long for the pass-through.
Reply ReplyForExchange(int number, int status, const uint8_t* response, int length);

// The 503 for a controller not attached yet: what is happening, and a
// Retry-After of the wait between attempts to attach it.
Reply NotAttachedReply(const ControllerInfo& controller);

// The index page: one row per controller, with its state, linked to its own port on `host`.
// base_port is the index's port; controller N is served at base_port + N.
Reply IndexReply(const std::vector<const ControllerInfo*>& controllers, const std::string& host,
                 int base_port, const std::vector<bool>& served);

// The host part of a request's Host field when it is a plain name, a dotted
// address or a bracketed IPv6 address; otherwise fallback.
std::string LinkHost(const char* host_field, const std::string& fallback);

}  // namespace kavhttpd
