// Building the firmware's request and checking its response; see FirmwareResponse.h.
#include "httpd/FirmwareResponse.h"

#include <algorithm>
#include <cctype>
#include <strings.h>

namespace kavhttpd {
namespace {

bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

bool IsTokenChar(unsigned char c) {
  if (std::isalnum(c)) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Splits a comma-separated field value into its trimmed, non-empty items.
std::vector<std::string_view> Items(std::string_view value) {
  std::vector<std::string_view> out;
  while (true) {
    size_t comma = value.find(',');
    std::string_view item = Trim(value.substr(0, comma));
    if (!item.empty()) out.push_back(item);
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return out;
}

bool Fail(std::string* problem, const char* reason) {
  *problem = reason;
  return false;
}

}  // namespace

bool IsHopByHop(std::string_view name) {
  static constexpr std::string_view kNames[] = {"Connection", "Keep-Alive",     "Proxy-Connection",
                                                "TE",         "Trailer",        "Transfer-Encoding",
                                                "Upgrade",    "Content-Length", "Expect"};
  for (std::string_view n : kNames)
    if (SameName(n, name)) return true;
  return false;
}

std::string BuildFirmwareRequest(const std::string& method, const std::string& target,
                                 const HeaderList& headers, const std::string& body) {
  std::vector<std::string_view> named;  // fields the browser marked as its hop's own
  for (const auto& [name, value] : headers)
    if (SameName(name, "Connection"))
      for (std::string_view item : Items(value)) named.push_back(item);

  std::string out = method + " " + target + " HTTP/1.0\r\n";
  for (const auto& field : headers) {
    const std::string& name = field.first;
    if (IsHopByHop(name)) continue;
    if (std::any_of(named.begin(), named.end(),
                    [&](std::string_view n) { return SameName(n, name); }))
      continue;
    out += name + ": " + field.second + "\r\n";
  }
  if (!body.empty() || method == "POST" || method == "PUT")
    out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  out += "Connection: close\r\n\r\n";
  out += body;
  return out;
}

bool ParseFirmwareResponse(const uint8_t* data, size_t size, FirmwareResponse* out,
                           std::string* problem) {
  *out = FirmwareResponse();
  const std::string_view all(reinterpret_cast<const char*>(data), data == nullptr ? 0 : size);

  // The head: lines ending in CR LF (a bare LF is taken too), up to an empty line.
  size_t at = 0;
  auto next_line = [&](std::string_view* line) {
    size_t lf = all.find('\n', at);
    if (lf == std::string_view::npos || lf > kMaxResponseHead) return false;
    size_t end = lf > at && all[lf - 1] == '\r' ? lf - 1 : lf;
    *line = all.substr(at, end - at);
    at = lf + 1;
    return true;
  };

  std::string_view status;
  if (!next_line(&status)) return Fail(problem, "no complete status line");
  // HTTP/1.x SP 3DIGIT [SP reason]
  if (status.size() < 12 || status.substr(0, 7) != "HTTP/1." ||
      !std::isdigit(static_cast<unsigned char>(status[7])) || status[8] != ' ')
    return Fail(problem, "bad status line");
  int code = 0;
  for (size_t i = 9; i < 12; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(status[i])))
      return Fail(problem, "bad status code");
    code = code * 10 + (status[i] - '0');
  }
  if (status.size() > 12 && status[12] != ' ') return Fail(problem, "bad status line");
  if (code < 200 || code > 599) return Fail(problem, "status code outside 200 to 599");
  for (unsigned char c : status.substr(12))
    if ((c < 0x20 && c != '\t') || c == 0x7f)
      return Fail(problem, "control character in the status line");
  out->code = code;

  bool have_length = false;
  size_t length = 0;
  while (true) {
    std::string_view line;
    if (!next_line(&line)) return Fail(problem, "the head does not end");
    if (line.empty()) break;
    if (line.front() == ' ' || line.front() == '\t') return Fail(problem, "folded header field");
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0)
      return Fail(problem, "malformed header field");
    std::string_view name = line.substr(0, colon);
    for (unsigned char c : name)
      if (!IsTokenChar(c)) return Fail(problem, "bad header field name");
    std::string_view value = Trim(line.substr(colon + 1));
    for (unsigned char c : value)
      if ((c < 0x20 && c != '\t') || c == 0x7f)
        return Fail(problem, "control character in a header field");
    if (out->headers.size() == kMaxResponseHeaders) return Fail(problem, "too many header fields");

    if (SameName(name, "Transfer-Encoding")) return Fail(problem, "transfer coding not supported");
    if (SameName(name, "Content-Length")) {
      if (value.empty() || value.size() > 9 ||
          value.find_first_not_of("0123456789") != std::string_view::npos)
        return Fail(problem, "bad Content-Length");
      size_t n = std::stoul(std::string(value));
      if (have_length && n != length) return Fail(problem, "conflicting Content-Length fields");
      have_length = true;
      length = n;
    }
    if (!IsHopByHop(name)) out->headers.emplace_back(std::string(name), std::string(value));
  }

  std::string_view body = all.substr(at);
  if (have_length) {
    if (body.size() < length) return Fail(problem, "body shorter than its Content-Length");
    body = body.substr(0, length);
  }
  out->body.assign(body);
  return true;
}

}  // namespace kavhttpd
