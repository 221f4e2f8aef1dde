// Command 22: the firmware's web server. A request arrives as a stream of
// command-22 frames (pieces of up to 1024 bytes); the answer goes out once the
// HTTP request is complete, in the extended length form.
//
// The pages: "/" the status page (identity, raid sets, volume sets and disks in
// tables, and the status picture "/status.bmp"), "/settings" a form that is
// POSTed back to "/settings" and changes the model, "/events" the whole event
// log (many times one pass-through piece). A scenario's web_pages override any
// path.
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "sim/firmware/Firmware.h"
#include "sim/firmware/Frame.h"

namespace kavsim {
namespace {

constexpr size_t kPiece = 1024;
constexpr size_t kMaxRequest = 64 * 1024;
constexpr size_t kMaxName = 16;

struct Page {
  int code = 200;
  std::string reason = "OK";
  std::string type = "text/html";
  std::string body;
  std::string location;  // a redirect's target
};

std::string Response(const Page& p, bool head) {
  std::string r = "HTTP/1.0 " + std::to_string(p.code) + " " + p.reason + "\r\n";
  r += "Content-Type: " + p.type + "\r\nContent-Length: " + std::to_string(p.body.size()) + "\r\n";
  if (!p.location.empty()) r += "Location: " + p.location + "\r\n";
  r += "Connection: close\r\n\r\n";
  if (!head) r += p.body;
  return r;
}

Page Error(int code, const char* reason, const std::string& text = "") {
  Page p;
  p.code = code;
  p.reason = reason;
  p.body = "<html><body>" + (text.empty() ? std::string(reason) : text) + "</body></html>\n";
  return p;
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
        out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
    }
  }
  return out;
}

std::string Head(const FirmwareState& s, const std::string& title) {
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + Escape(s.model) + " " +
         title +
         "</title><style>body{font-family:sans-serif;margin:1.5em}"
         "table{border-collapse:collapse;margin-bottom:1em}"
         "td,th{border:1px solid #999;padding:2px 8px;text-align:left}th{background:#dde}"
         "nav a{margin-right:1em}</style></head><body>\n"
         "<nav><a href=\"/\">Status</a><a href=\"/settings\">Settings</a>"
         "<a href=\"/events\">Event log</a></nav>\n";
}

const char* RaidStateName(RaidSetState st) {
  static const char* const kNames[] = {"?", "Normal", "Degraded", "Rebuilding", "Failed"};
  int i = static_cast<int>(st);
  return i >= 1 && i <= 4 ? kNames[i] : "?";
}

const char* VolumeStateName(VolumeState st) {
  static const char* const kNames[] = {
      "?", "Normal", "Degraded", "Failed", "Initializing", "Rebuilding", "Migrating", "Checking"};
  int i = static_cast<int>(st);
  return i >= 1 && i <= 7 ? kNames[i] : "?";
}

const char* DiskStateName(DiskState st) {
  static const char* const kNames[] = {"?",         "Free",   "Raid member",
                                       "Hot spare", "Failed", "Pass through"};
  int i = static_cast<int>(st);
  return i >= 1 && i <= 5 ? kNames[i] : "?";
}

bool AllNormal(const FirmwareState& s) {
  for (const RaidSet& r : s.raid_sets)
    if (r.state != RaidSetState::kNormal) return false;
  for (const VolumeSet& v : s.volumes)
    if (v.state != VolumeState::kNormal) return false;
  return true;
}

Page StatusPage(const FirmwareState& s) {
  std::string b = Head(s, "Status");
  b += "<h1>" + Escape(s.model) + "</h1>\n";
  b += "<p><img id=\"status-picture\" src=\"/status.bmp\" width=\"128\" height=\"32\" alt=\"" +
       std::string(AllNormal(s) ? "All normal" : "Attention") + "\"></p>\n";
  b += "<table id=\"identity\"><tr><th>Serial</th><td>" + Escape(s.serial) +
       "</td></tr><tr><th>Firmware</th><td>" + Escape(s.firmware_version) +
       "</td></tr><tr><th>Name</th><td>" + Escape(s.web_settings.name) + "</td></tr></table>\n";
  b += "<h2>Raid sets</h2>\n<table id=\"raid-sets\"><tr><th>Name</th><th>State</th>"
       "<th>Members</th><th>Capacity (MB)</th></tr>\n";
  for (const RaidSet& r : s.raid_sets) {
    b += "<tr><td>" + Escape(r.name) + "</td><td>" + RaidStateName(r.state) + "</td><td>" +
         std::to_string(r.members.size()) + "</td><td>" + std::to_string(r.capacity_mb) +
         "</td></tr>\n";
  }
  b += "</table>\n<h2>Volume sets</h2>\n<table id=\"volumes\"><tr><th>Name</th><th>State</th>"
       "<th>Level</th><th>Capacity (MB)</th></tr>\n";
  for (const VolumeSet& v : s.volumes) {
    b += "<tr><td>" + Escape(v.name) + "</td><td>" + VolumeStateName(v.state) + "</td><td>" +
         std::to_string(v.level) + "</td><td>" + std::to_string(v.capacity_mb) + "</td></tr>\n";
  }
  b += "</table>\n<h2>Disks</h2>\n<table id=\"disks\"><tr><th>#</th><th>Model</th><th>State</th>"
       "<th>Temperature</th></tr>\n";
  for (const Disk& d : s.disks) {
    b += "<tr><td>" + std::to_string(d.number) + "</td><td>" + Escape(d.model) + "</td><td>" +
         DiskStateName(d.state) + "</td><td>" + std::to_string(d.temperature) +
         " &deg;C</td></tr>\n";
  }
  b += "</table>\n</body></html>\n";
  Page p;
  p.body = b;
  return p;
}

// A 64 x 16 picture, 24 bits a pixel: a green bar when all sets are normal,
// amber otherwise, with one block per disk (red for a failed one).
Page StatusPicture(const FirmwareState& s) {
  constexpr int kWidth = 64, kHeight = 16, kRow = kWidth * 3;
  constexpr uint32_t kPixels = kRow * kHeight, kFile = 54 + kPixels;
  std::string b(kFile, '\0');
  auto put32 = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
  };
  b[0] = 'B';
  b[1] = 'M';
  put32(2, kFile);
  put32(10, 54);
  put32(14, 40);
  put32(18, kWidth);
  put32(22, kHeight);
  b[26] = 1;
  b[28] = 24;
  put32(34, kPixels);
  const bool normal = AllNormal(s);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      uint8_t r = normal ? 0x2e : 0xf0, g = normal ? 0xa0 : 0xa8, bl = normal ? 0x44 : 0x1e;
      const int disk = x / 8;
      if (y >= 4 && y < 12 && x % 8 >= 2 && x % 8 < 7 && disk < static_cast<int>(s.disks.size())) {
        const bool failed = s.disks[static_cast<size_t>(disk)].state == DiskState::kFailed;
        r = failed ? 0xd0 : 0xf8;
        g = failed ? 0x20 : 0xf8;
        bl = failed ? 0x20 : 0xf8;
      }
      const size_t at = 54 + static_cast<size_t>(y) * kRow + static_cast<size_t>(x) * 3;
      b[at] = static_cast<char>(bl);
      b[at + 1] = static_cast<char>(g);
      b[at + 2] = static_cast<char>(r);
    }
  }
  Page p;
  p.type = "image/bmp";
  p.body = b;
  return p;
}

std::string Option(const std::string& value, const std::string& label, bool selected) {
  return "<option value=\"" + value + "\"" + (selected ? " selected" : "") + ">" + label +
         "</option>";
}

Page SettingsPage(const FirmwareState& s, bool saved, const std::string& problem = "") {
  const WebSettings& w = s.web_settings;
  std::string b = Head(s, "Settings");
  b += "<h1>Settings</h1>\n";
  if (saved) b += "<p id=\"saved\">Settings saved.</p>\n";
  if (!problem.empty()) b += "<p id=\"problem\">" + Escape(problem) + "</p>\n";
  b += "<form id=\"settings\" method=\"post\" action=\"/settings\">\n"
       "<p><label>Controller name <input name=\"name\" maxlength=\"16\" value=\"" +
       Escape(w.name) + "\"></label></p>\n<p><label>Beeper <select name=\"beeper\">" +
       Option("on", "On", w.beeper) + Option("off", "Off", !w.beeper) +
       "</select></label></p>\n<p><label>Background task priority <select name=\"priority\">" +
       Option("low", "Low", w.priority == "low") +
       Option("medium", "Medium", w.priority == "medium") +
       Option("high", "High", w.priority == "high") +
       "</select></label></p>\n<p><button "
       "type=\"submit\">Save</button></p>\n</form>\n</body></html>\n";
  Page p;
  if (!problem.empty()) {
    p.code = 400;
    p.reason = "Bad Request";
  }
  p.body = b;
  return p;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// application/x-www-form-urlencoded; false on a bad escape.
bool ParseForm(const std::string& body, std::map<std::string, std::string>* out) {
  size_t at = 0;
  while (at <= body.size()) {
    size_t end = body.find('&', at);
    if (end == std::string::npos) end = body.size();
    std::string pair = body.substr(at, end - at);
    std::string decoded[2];
    int part = 0;
    for (size_t i = 0; i < pair.size(); ++i) {
      char c = pair[i];
      if (c == '=' && part == 0) {
        part = 1;
      } else if (c == '+') {
        decoded[part] += ' ';
      } else if (c == '%') {
        if (i + 2 >= pair.size()) return false;
        const int hi = HexDigit(pair[i + 1]);
        const int lo = HexDigit(pair[i + 2]);
        if (hi < 0 || lo < 0) return false;
        decoded[part] += static_cast<char>(hi * 16 + lo);
        i += 2;
      } else {
        decoded[part] += c;
      }
    }
    if (!pair.empty()) (*out)[decoded[0]] = decoded[1];
    at = end + 1;
  }
  return true;
}

Page SaveSettings(FirmwareState& s, const std::string& body) {
  std::map<std::string, std::string> form;
  if (!ParseForm(body, &form)) return SettingsPage(s, false, "The form could not be read.");
  WebSettings w = s.web_settings;
  if (form.count("name")) {
    const std::string& name = form["name"];
    if (name.size() > kMaxName)
      return SettingsPage(s, false, "The name is longer than 16 characters.");
    for (unsigned char c : name)
      if (c < 0x20 || c >= 0x7f) return SettingsPage(s, false, "The name must be printable ASCII.");
    w.name = name;
  }
  if (form.count("beeper")) {
    if (form["beeper"] != "on" && form["beeper"] != "off")
      return SettingsPage(s, false, "The beeper is on or off.");
    w.beeper = form["beeper"] == "on";
  }
  if (form.count("priority")) {
    const std::string& v = form["priority"];
    if (v != "low" && v != "medium" && v != "high")
      return SettingsPage(s, false, "The priority is low, medium or high.");
    w.priority = v;
  }
  ++w.saves;
  s.web_settings = w;
  // After a POST the browser is sent on to a page it may reload safely.
  Page p;
  p.code = 303;
  p.reason = "See Other";
  p.location = "/settings?saved=1";
  p.body = "<html><body><a href=\"/settings?saved=1\">Settings saved</a></body></html>\n";
  return p;
}

Page EventsPage(const FirmwareState& s) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string b = Head(s, "Event log");
  b += "<h1>Event log</h1>\n<p>" + std::to_string(s.events.Slots()) + " slots, " +
       std::to_string(s.events.Logged()) +
       " events logged, newest first.</p>\n<table id=\"events\"><tr><th>Slot</th><th>Type</th>"
       "<th>Code</th><th>Byte 2</th><th>Time stamp</th><th>Name</th></tr>\n";
  for (uint32_t k = 0; k < s.events.Slots(); ++k) {
    const uint8_t* rec = s.events.Recent(k);
    uint32_t stamp = 0;
    for (int i = 0; i < 4; ++i) stamp |= uint32_t{rec[4 + i]} << (8 * i);
    std::string name;
    for (int i = 16; i < 32 && rec[i] != 0; ++i) name += static_cast<char>(rec[i]);
    std::string hex;
    for (int i = 7; i >= 0; --i) hex += kHex[(stamp >> (4 * i)) & 0xF];
    b += "<tr><td>" + std::to_string(k) + "</td><td>" + std::to_string(rec[0]) + "</td><td>" +
         std::to_string(rec[1]) + "</td><td>" + std::to_string(rec[2]) + "</td><td>" + hex +
         "</td><td>" + Escape(name) + "</td></tr>\n";
  }
  b += "</table>\n<p id=\"end\">End of event log.</p>\n</body></html>\n";
  Page p;
  p.body = b;
  return p;
}

// True once the head is complete and the body as long as Content-Length says.
bool RequestComplete(const std::string& req) {
  size_t head_end = req.find("\r\n\r\n");
  if (head_end == std::string::npos) return false;
  size_t body = req.size() - (head_end + 4);
  size_t at = req.find("Content-Length:");
  if (at == std::string::npos || at > head_end) return true;
  long want = std::strtol(req.c_str() + at + 15, nullptr, 10);
  return want <= 0 || body >= static_cast<size_t>(want);
}

std::string Serve(FirmwareState& s, const std::string& req) {
  size_t sp1 = req.find(' ');
  size_t sp2 = sp1 == std::string::npos ? sp1 : req.find(' ', sp1 + 1);
  size_t eol = req.find("\r\n");
  if (sp1 == std::string::npos || sp2 == std::string::npos || sp2 > eol) {
    return Response(Error(400, "Bad Request"), false);
  }
  std::string method = req.substr(0, sp1);
  std::string target = req.substr(sp1 + 1, sp2 - sp1 - 1);
  bool head = method == "HEAD";
  if (method != "GET" && method != "POST" && !head) {
    return Response(Error(501, "Not Implemented"), head);
  }
  size_t question = target.find('?');
  std::string path = target.substr(0, question);
  std::string query = question == std::string::npos ? "" : target.substr(question + 1);
  size_t head_end = req.find("\r\n\r\n");
  std::string body = head_end == std::string::npos ? "" : req.substr(head_end + 4);

  auto it = s.web_pages.find(path);
  if (it != s.web_pages.end()) {
    Page p;
    p.body = it->second;
    return Response(p, head);
  }
  if (path == "/settings") {
    if (method == "POST") return Response(SaveSettings(s, body), false);
    return Response(SettingsPage(s, query == "saved=1"), head);
  }
  if (method == "POST") return Response(Error(405, "Method Not Allowed"), false);
  if (path == "/" || path == "/index.html") return Response(StatusPage(s), head);
  if (path == "/status.bmp") return Response(StatusPicture(s), head);
  if (path == "/events") return Response(EventsPage(s), head);
  return Response(Error(404, "Not Found"), head);
}

Answer WebPiece(Firmware& fw, Payload p) {
  std::string& req = fw.web_request();
  req.append(reinterpret_cast<const char*>(p.data()), p.size());
  if (req.size() > kMaxRequest) {
    req.clear();
    return Answer::Frame(
        ExtendedReply(Response(Error(413, "Request Entity Too Large", "Too Large"), false)));
  }
  // A short piece is the last one, complete or not.
  if (!RequestComplete(req) && p.size() >= kPiece) return Answer::Nothing();
  std::string response = Serve(fw.state(), req);
  req.clear();
  return Answer::Frame(ExtendedReply(response));
}

}  // namespace

void RegisterWebCommands(CommandRegistry& r) { r.Register(22, WebPiece, /*jbod=*/true); }

}  // namespace kavsim
