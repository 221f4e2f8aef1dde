// kavhttpd's replies; see Replies.h.
#include "httpd/Replies.h"

#include <cctype>
#include <cstring>

#include "library/commands/KavStatus.h"

namespace kavhttpd {
namespace {

const char* Reason(int code) {
  switch (code) {
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 413:
      return "Content Too Large";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Timeout";
    default:
      return "Error";
  }
}

std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

Reply PlainReply(int code, const std::string& text) {
  Reply r;
  r.code = code;
  r.headers.emplace_back("Content-Type", "text/plain; charset=utf-8");
  r.headers.emplace_back("Cache-Control", "no-store");
  r.body = std::to_string(code) + " " + Reason(code) + ": " + text + "\n";
  return r;
}

Reply ReplyForExchange(int number, int status, const uint8_t* response, int length) {
  const std::string who = "controller #" + std::to_string(number);
  switch (status) {
    case KAV_OK: {
      FirmwareResponse parsed;
      std::string problem;
      if (!ParseFirmwareResponse(response, static_cast<size_t>(length > 0 ? length : 0), &parsed,
                                 &problem)) {
        return PlainReply(502, who + " sent a response that cannot be passed on (" + problem + ")");
      }
      Reply r;
      r.code = parsed.code;
      r.headers = std::move(parsed.headers);
      r.body = std::move(parsed.body);
      return r;
    }
    case KAV_INVALID_ARGUMENT:
      return PlainReply(413, "the request is too long for " + who + "'s pass-through");
    case KAV_WRITE_TIMEOUT:
    case KAV_REPLY_TIMEOUT:
      return PlainReply(504, who + " did not answer");
    default:
      return PlainReply(
          502, who + ": the exchange failed (library status " + std::to_string(status) + ")");
  }
}

std::string LinkHost(const char* host_field, const std::string& fallback) {
  if (host_field == nullptr || *host_field == '\0') return fallback;
  std::string host = host_field;
  if (host.front() == '[') {
    size_t close = host.find(']');
    if (close == std::string::npos) return fallback;
    for (size_t i = 1; i < close; ++i)
      if (!std::isxdigit(static_cast<unsigned char>(host[i])) && host[i] != ':' && host[i] != '.')
        return fallback;
    return host.substr(0, close + 1);
  }
  host = host.substr(0, host.find(':'));
  if (host.empty() || host.size() > 253) return fallback;
  for (unsigned char c : host)
    if (!std::isalnum(c) && c != '-' && c != '.') return fallback;
  return host;
}

Reply NotAttachedReply(const ControllerInfo& c) {
  const std::string who =
      "controller #" + std::to_string(c.number) + " (SCSI port " + std::to_string(c.port) + ")";
  Reply r =
      c.attachment == Attachment::kAttaching
          ? PlainReply(503, who + " is being attached; try again shortly")
          : PlainReply(503, who + " is not answering yet; kavhttpd keeps trying to attach it");
  r.headers.emplace_back("Retry-After", std::to_string(c.retry_s));
  return r;
}

Reply IndexReply(const std::vector<const ControllerInfo*>& controllers, const std::string& host,
                 int base_port, const std::vector<bool>& served) {
  std::string b =
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>RAID controllers</title>"
      "<style>body{font-family:sans-serif;margin:1.5em}table{border-collapse:collapse}"
      "td,th{border:1px solid #999;padding:2px 8px;text-align:left}th{background:#dde}</style>"
      "</head><body>\n<h1>RAID controllers</h1>\n<table id=\"controllers\"><tr><th>Controller</th>"
      "<th>SCSI port</th><th>Model</th><th>Serial</th><th>Firmware</th><th>State</th>"
      "<th>Pages</th></tr>\n";
  for (size_t i = 0; i < controllers.size(); ++i) {
    const ControllerInfo& c = *controllers[i];
    const int port = base_port + c.number;
    std::string state;
    switch (c.attachment) {
      case Attachment::kAttaching:
        state = "attaching";
        break;
      case Attachment::kNotAnswering:
        state = "not answering yet";
        if (c.attach_status != 0)
          state += " (library status " + std::to_string(c.attach_status) + ")";
        break;
      case Attachment::kAttached:
        state = c.answering ? "attached" : "attached, not answering";
        break;
    }
    std::string pages;
    if (i >= served.size() || !served[i]) {
      pages = "not served (port " + std::to_string(port) + " unavailable)";
    } else {
      const std::string url = "http://" + host + ":" + std::to_string(port) + "/";
      pages = "<a href=\"" + Escape(url) + "\">" + Escape(url) + "</a>";
    }
    b += "<tr><td>Controller#" + std::to_string(c.number) + "</td><td>" + std::to_string(c.port) +
         "</td><td>" + Escape(c.model) + "</td><td>" + Escape(c.serial) + "</td><td>" +
         Escape(c.firmware) + "</td><td>" + state + "</td><td>" + pages + "</td></tr>\n";
  }
  b += "</table>\n</body></html>\n";
  Reply r;
  r.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
  r.headers.emplace_back("Cache-Control", "no-store");
  r.body = std::move(b);
  return r;
}

}  // namespace kavhttpd
