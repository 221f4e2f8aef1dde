// The check of a browser's request head before anything of it is used: how
// its body is framed (Content-Length, Transfer-Encoding) and what its header
// fields may contain. A request the check refuses is answered by kavhttpd and
// never reaches a controller; its connection is then closed, since the end of
// its body cannot be trusted.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "httpd/Replies.h"

namespace kavhttpd {

// One header field as the HTTP library reported it.
struct HeadField {
  std::string name;
  std::string value;
  // The library cut the value short: the line went on after a NUL byte.
  bool cut = false;
};

// The reply refusing the head, or nothing when it may go on. `http10` is an
// HTTP/1.0 request. Refused, in this order:
//  - 400: a field name that is not a token, a NUL byte or another control
//    character (other than horizontal tab) in a field value;
//  - 400: Transfer-Encoding in an HTTP/1.0 request;
//  - 400: more than one Content-Length field, even with equal values;
//  - 400: Content-Length together with Transfer-Encoding;
//  - 501: a transfer coding other than chunked;
//  - 400: chunked other than once, alone, in a single Transfer-Encoding field.
std::optional<Reply> CheckRequestHead(bool http10, const std::vector<HeadField>& fields);

}  // namespace kavhttpd
