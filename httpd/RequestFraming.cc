// The request head check; see RequestFraming.h.
#include "httpd/RequestFraming.h"

#include <strings.h>

#include <cctype>
#include <string_view>

namespace kavhttpd {
namespace {

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (!std::isalnum(c) &&
        std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) == std::string_view::npos)
      return false;
  return true;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

Reply Refuse(int code, const std::string& why) {
  Reply r = PlainReply(code, why);
  r.close = true;
  return r;
}

}  // namespace

std::optional<Reply> CheckRequestHead(bool http10, const std::vector<HeadField>& fields) {
  int lengths = 0;
  int encodings = 0;
  std::string_view encoding;  // the last Transfer-Encoding field's value
  std::vector<std::string_view> codings;
  for (const HeadField& f : fields) {
    if (!IsToken(f.name)) return Refuse(400, "a header field name is not a token");
    if (f.cut) return Refuse(400, "header field " + f.name + " contains a NUL byte");
    for (unsigned char c : f.value) {
      if (c == '\0') return Refuse(400, "header field " + f.name + " contains a NUL byte");
      if ((c < 0x20 && c != '\t') || c == 0x7f)
        return Refuse(400, "header field " + f.name + " contains a control character");
    }
    if (SameName(f.name, "Content-Length")) ++lengths;
    if (SameName(f.name, "Transfer-Encoding")) {
      ++encodings;
      encoding = f.value;
      std::string_view rest = f.value;
      while (true) {
        const size_t comma = rest.find(',');
        std::string_view item = Trim(rest.substr(0, comma));
        item = Trim(item.substr(0, item.find(';')));  // a coding's parameters
        if (!item.empty()) codings.push_back(item);
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
      }
    }
  }
  if (encodings != 0 && http10)
    return Refuse(400, "Transfer-Encoding is not allowed in an HTTP/1.0 request");
  if (lengths > 1) return Refuse(400, "more than one Content-Length field");
  if (lengths != 0 && encodings != 0)
    return Refuse(400, "both Content-Length and Transfer-Encoding; the body's length is ambiguous");
  for (std::string_view coding : codings) {
    if (SameName(coding, "chunked")) continue;
    if (IsToken(coding) && coding.size() <= 40)
      return Refuse(
          501, "the transfer coding " + std::string(coding) + " is not supported (only chunked)");
    return Refuse(501, "an unknown transfer coding (only chunked is supported)");
  }
  // The library frames the body as chunked only for one field that is
  // exactly "chunked"; anything else would leave it reading to the end of
  // the connection.
  if (encodings != 0 && (encodings != 1 || !SameName(encoding, "chunked")))
    return Refuse(400, "Transfer-Encoding must be just chunked, in one field");
  return std::nullopt;
}

}  // namespace kavhttpd
