// Reads a scenario (the controllers of a simulated machine) from JSON.
#include "sim/model/Scenario.h"

#include <array>
#include <optional>
#include <set>
#include <sstream>

#include <nlohmann/json.hpp>

#include "sim/model/ParameterBlock.h"

namespace kavsim {
namespace {

using nlohmann::json;

// Thrown by Fail and caught only in ParseScenario, which turns the message into the caller's error
// text, for example "controllers[0].disks[2].serial: is longer than 20".
struct LoadError {
  std::string message;
};

// `where` is the JSON path of the offending value, so every error names exactly where it lies in
// the scenario.
[[noreturn]] void Fail(const std::string& where, const std::string& what) {
  throw LoadError{where + ": " + what};
}

// Rejects non-objects and any key not in the list. Absent keys are not an error here; each reader
// supplies its own default.
void OnlyKeys(const json& j, const std::string& where, std::initializer_list<const char*> keys) {
  if (!j.is_object()) Fail(where, "must be an object");
  std::set<std::string> allowed(keys.begin(), keys.end());
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (!allowed.count(it.key())) Fail(where, "unknown key \"" + it.key() + "\"");
  }
}

int Int(const json& j, const char* key, int def, int lo, int hi, const std::string& where) {
  if (!j.contains(key)) return def;
  const json& v = j.at(key);
  if (!v.is_number_integer()) Fail(where + "." + key, "must be an integer");
  long long n = v.get<long long>();
  if (n < lo || n > hi) {
    Fail(where + "." + key, "must be from " + std::to_string(lo) + " to " + std::to_string(hi));
  }
  return static_cast<int>(n);
}

// Accepts any integer that is not negative, but caps it at 0x7FFFFFFF even though the result is
// 32-bit: 3000000000 fails as too large.
uint32_t UInt(const json& j, const char* key, uint32_t def, const std::string& where) {
  if (!j.contains(key)) return def;
  const json& v = j.at(key);
  if (!v.is_number_unsigned() && !(v.is_number_integer() && v.get<long long>() >= 0)) {
    Fail(where + "." + key, "must be a non-negative integer");
  }
  unsigned long long n = v.get<unsigned long long>();
  if (n > 0x7FFFFFFFull) Fail(where + "." + key, "is too large");
  return static_cast<uint32_t>(n);
}

// `max` counts bytes of the string, so multi-byte UTF-8 characters use up more than one each.
std::string Text(const json& j, const char* key, const std::string& def, size_t max,
                 const std::string& where) {
  if (!j.contains(key)) return def;
  if (!j.at(key).is_string()) Fail(where + "." + key, "must be a string");
  std::string s = j.at(key).get<std::string>();
  if (s.size() > max) Fail(where + "." + key, "is longer than " + std::to_string(max));
  return s;
}

bool Bool(const json& j, const char* key, bool def, const std::string& where) {
  if (!j.contains(key)) return def;
  if (!j.at(key).is_boolean()) Fail(where + "." + key, "must be true or false");
  return j.at(key).get<bool>();
}

// The match is exact and case-sensitive. The value goes through Text, so it must be a string of at
// most 32 bytes. The accepted names are gathered while scanning, so on failure the loop has seen
// them all and the message lists every one.
template <typename E>
E Enum(const json& j, const char* key, E def,
       std::initializer_list<std::pair<const char*, E>> names, const std::string& where) {
  if (!j.contains(key)) return def;
  std::string s = Text(j, key, "", 32, where);
  std::string list;
  for (const auto& [n, e] : names) {
    if (s == n) return e;
    list += std::string(list.empty() ? "" : ", ") + n;
  }
  Fail(where + "." + key, "must be one of " + list);
}

std::array<uint8_t, 4> Address(const json& j, const char* key, std::array<uint8_t, 4> def,
                               const std::string& where) {
  if (!j.contains(key)) return def;
  std::string s = Text(j, key, "", 15, where);
  std::array<uint8_t, 4> a{};
  std::istringstream in(s);
  for (int i = 0; i < 4; ++i) {
    int v = -1;
    char dot = '.';
    if (i > 0) in >> dot;
    in >> v;
    if (!in || dot != '.' || v < 0 || v > 255) Fail(where + "." + key, "is not an IPv4 address");
    a[i] = static_cast<uint8_t>(v);
  }
  if (in.peek() != EOF) Fail(where + "." + key, "is not an IPv4 address");
  return a;
}

// An absent key yields a shared static empty array, so callers can loop over the result without
// checking; the reference returned stays valid.
const json& Array(const json& j, const char* key, const std::string& where) {
  static const json empty = json::array();
  if (!j.contains(key)) return empty;
  if (!j.at(key).is_array()) Fail(where + "." + key, "must be an array");
  return j.at(key);
}

// Fans must use the keys rpm and limit; other groups use `value_key`. A default name looks like
// "voltages 1".
std::vector<Reading> Readings(const json& j, const char* key, const char* value_key, size_t max,
                              bool fans, const std::string& where) {
  std::vector<Reading> out;
  const json& a = Array(j, key, where);
  if (a.size() > max) Fail(where + "." + key, "has more than " + std::to_string(max) + " entries");
  for (size_t i = 0; i < a.size(); ++i) {
    std::string w = where + "." + key + "[" + std::to_string(i) + "]";
    const json& e = a[i];
    if (fans) {
      OnlyKeys(e, w, {"name", "rpm", "limit"});
    } else {
      OnlyKeys(e, w, {"name", value_key});
    }
    Reading r;
    r.name = Text(e, "name", std::string(key) + " " + std::to_string(i + 1), 32, w);
    // Only non-fan sensors may be null; a null fan rpm reaches Int and fails as not an integer.
    if (!fans && e.contains(value_key) && e.at(value_key).is_null()) {
      r.present = false;  // the sensor gives no reading
    } else {
      // The value key "celsius" starts with 'c', which sets its limit to 127, matching the
      // temperature byte of the reply; other values may go up to 65535.
      r.value = Int(e, value_key, 0, 0, fans ? 65535 : (value_key[0] == 'c' ? 127 : 65535), w);
    }
    if (fans) r.limit = Int(e, "limit", 0, 0, 65535, w);
    out.push_back(r);
  }
  return out;
}

// Replaces each reading group and the status bytes outright. The trailer changes only when
// "trailer" is given, and then "form" defaults to tagged and "value" to 0.
void LoadMonitor(const json& j, HardwareMonitor& m, const std::string& where) {
  OnlyKeys(j, where, {"voltages", "fans", "temperatures", "status", "trailer"});
  m.voltages = Readings(j, "voltages", "mv", 50, false, where);
  m.fans = Readings(j, "fans", "rpm", 25, true, where);
  m.temperatures = Readings(j, "temperatures", "celsius", 50, false, where);
  m.status.clear();
  const json& st = Array(j, "status", where);
  // At most 8 status bytes are allowed, each an integer 0 to 255.
  if (st.size() > 8) Fail(where + ".status", "has more than 8 bytes");
  for (const json& b : st) {
    if (!b.is_number_integer() || b.get<int>() < 0 || b.get<int>() > 255) {
      Fail(where + ".status", "must hold bytes");
    }
    m.status.push_back(static_cast<uint8_t>(b.get<int>()));
  }
  if (j.contains("trailer")) {
    const json& t = j.at("trailer");
    std::string w = where + ".trailer";
    OnlyKeys(t, w, {"form", "value"});
    m.trailer = Enum(t, "form", HardwareMonitor::Trailer::kTagged,
                     {{"none", HardwareMonitor::Trailer::kNone},
                      {"plain", HardwareMonitor::Trailer::kPlain},
                      {"tagged", HardwareMonitor::Trailer::kTagged}},
                     w);
    m.trailer_value = static_cast<uint8_t>(Int(t, "value", 0, 0, 255, w));
  }
}

// Used when a controller has no "hardware_monitor": 4 voltages, 1 fan, 2 temperatures, the status
// byte 0x01 and a tagged trailer with value 100.
void DefaultMonitor(HardwareMonitor& m) {
  m.voltages = {{"12V", 12160, 0, true},
                {"5V", 5040, 0, true},
                {"3.3V", 3312, 0, true},
                {"1.8V", 1808, 0, true}};
  m.fans = {{"Fan 1", 3260, 1200, true}};
  m.temperatures = {{"Controller", 47, 0, true}, {"Backplane", 35, 0, true}};
  m.status = {0x01};
  m.trailer = HardwareMonitor::Trailer::kTagged;
  m.trailer_value = 100;
}

// Dotted IPv4 text: four numbers 0 to 255.
std::optional<std::array<uint8_t, 4>> Quad(const std::string& text) {
  // Parses the same way as Address, but returns nullopt instead of failing, so ParameterValue can
  // fall back to plain text.
  std::array<uint8_t, 4> a{};
  std::istringstream in(text);
  for (int i = 0; i < 4; ++i) {
    int v = -1;
    char dot = '.';
    if (i > 0) in >> dot;
    in >> v;
    if (!in || dot != '.' || v < 0 || v > 255) return std::nullopt;
    a[i] = static_cast<uint8_t>(v);
  }
  if (in.peek() != EOF) return std::nullopt;
  return a;
}

// A parameter's bytes from its scenario value: an integer (little-endian), an
// address text for a 4-byte parameter, a text, or a list of bytes; the rest of
// the parameter zero.
std::vector<uint8_t> ParameterValue(const json& v, int size, const std::string& where) {
  // Bytes start as zeros, so any value shorter than the parameter leaves zeros after it.
  std::vector<uint8_t> bytes(static_cast<size_t>(size), 0);
  if (v.is_number_integer()) {
    if (size > 4) Fail(where, "takes a text or a list of bytes, not a number");
    const long long n = v.get<long long>();
    // An integer must fit the parameter's width: size 2 accepts 0 to 65535, so 70000 fails. It is
    // stored low byte first, so 0x1234 becomes 34 12.
    if (n < 0 || n >= (1LL << (8 * size)))
      Fail(where, "does not fit " + std::to_string(size) + " bytes");
    for (int i = 0; i < size; ++i)
      bytes[static_cast<size_t>(i)] = static_cast<uint8_t>(n >> (8 * i));
  } else if (v.is_string()) {
    const std::string text = v.get<std::string>();
    const auto quad = size == 4 ? Quad(text) : std::nullopt;
    if (quad) {
      std::copy(quad->begin(), quad->end(), bytes.begin());
    } else {
      if (text.size() > bytes.size()) Fail(where, "is longer than " + std::to_string(size));
      std::copy(text.begin(), text.end(), bytes.begin());
    }
  } else if (v.is_array()) {
    if (v.size() > bytes.size()) Fail(where, "has more than " + std::to_string(size) + " bytes");
    for (size_t i = 0; i < v.size(); ++i) {
      if (!v[i].is_number_integer() || v[i].get<int>() < 0 || v[i].get<int>() > 255) {
        Fail(where, "must hold bytes");
      }
      bytes[i] = static_cast<uint8_t>(v[i].get<int>());
    }
  } else {
    Fail(where, "must be a number, a text or a list of bytes");
  }
  return bytes;
}

// "parameters": {"<id>": value, ...}, placed where the controller's layout keeps each id.
void LoadParameters(const json& c, FirmwareState& s, const std::string& where) {
  // The block is sized before "parameters" is looked at, so a controller gets its block even
  // without the key. This must run after the firmware version and subsystem number are loaded,
  // because the layout is chosen from the state.
  PrepareParameterBlock(s);
  if (!c.contains("parameters")) return;
  const std::string w = where + ".parameters";
  const json& p = c.at("parameters");
  if (!p.is_object()) Fail(w, "must be an object");
  const int layout = ParameterLayoutOf(s);
  // An empty "parameters" object is still accepted for a controller without a layout.
  if (layout < 0 && !p.empty()) {
    Fail(w,
         "this controller has no parameter block (firmware V1.42 or older, or subsystem 5010 or "
         "6010)");
  }
  for (auto it = p.begin(); it != p.end(); ++it) {
    const std::string wi = w + "." + it.key();
    char* end = nullptr;
    // The key must be wholly a decimal number: "7" and "07" work, while "7a" and "" fail. strtol
    // skips leading whitespace, so " 7" also passes.
    const long id = std::strtol(it.key().c_str(), &end, 10);
    if (it.key().empty() || *end != 0 || id < 0 || id >= kParameterCount)
      Fail(wi, "id must be 0 to 89");
    const ParameterSpan span = ParameterAt(layout, static_cast<int>(id));
    if (span.offset < 0) Fail(wi, "is not in layout " + std::to_string(layout));
    const std::vector<uint8_t> bytes = ParameterValue(*it, span.size, wi);
    // PrepareParameterBlock has already sized the block for this layout, and each span returned
    // for it lies within that size.
    std::copy(bytes.begin(), bytes.end(), s.parameters.block.begin() + span.offset);
    s.parameters.set_ids.insert(static_cast<int>(id));
  }
}

// "monitor_units": [{"name", "groups": [{"text", "count" (group 0) | "values": [[a, b], ...]}],
// "battery"}]
void LoadMonitorUnits(const json& c, FirmwareState& s, const std::string& where) {
  // Needs AddressesByUnit() and highest_unit, both set earlier in LoadController. The unit count
  // is limited to highest_unit + 1, so highest_unit 1 allows 2 units.
  if (!c.contains("monitor_units")) return;
  const std::string w = where + ".monitor_units";
  if (!s.AddressesByUnit()) Fail(w, "only kind-3 controllers have monitor units");
  const json& units = Array(c, "monitor_units", where);
  if (units.size() > size_t{s.highest_unit} + 1) Fail(w, "has more units than highest_unit allows");
  for (size_t u = 0; u < units.size(); ++u) {
    const std::string wu = w + "[" + std::to_string(u) + "]";
    const json& e = units[u];
    OnlyKeys(e, wu, {"name", "groups", "battery"});
    MonitorUnit unit;
    unit.name = Text(e, "name", "Unit " + std::to_string(u), 16, wu);
    const json& groups = Array(e, "groups", wu);
    // A unit's groups form a fixed array, and no more entries than it holds are accepted.
    if (groups.size() > unit.groups.size()) Fail(wu + ".groups", "has more than 5 groups");
    for (size_t g = 0; g < groups.size(); ++g) {
      const std::string wg = wu + ".groups[" + std::to_string(g) + "]";
      const json& ge = groups[g];
      MonitorGroup& group = unit.groups[g];
      // Group 0 carries only a count. Later groups carry pairs of non-negative values of at most
      // 32 bits; negatives fail the unsigned check.
      if (g == 0) {
        OnlyKeys(ge, wg, {"text", "count"});
        group.count0 = Int(ge, "count", 0, 0, 255, wg);
      } else {
        OnlyKeys(ge, wg, {"text", "values"});
        const json& values = Array(ge, "values", wg);
        if (values.size() > 32) Fail(wg + ".values", "has more than 32 entries");
        for (const json& v : values) {
          if (!v.is_array() || v.size() != 2 || !v[0].is_number_unsigned() ||
              !v[1].is_number_unsigned() || v[0].get<unsigned long long>() > 0xFFFFFFFFull ||
              v[1].get<unsigned long long>() > 0xFFFFFFFFull) {
            Fail(wg + ".values", "must hold pairs of 32-bit values");
          }
          group.values.emplace_back(v[0].get<uint32_t>(), v[1].get<uint32_t>());
        }
      }
      group.text = Text(ge, "text", "Group " + std::to_string(g), 2000, wg);
    }
    // An absent or null battery leaves the unit's battery as MonitorUnit constructs it.
    if (e.contains("battery") && !e.at("battery").is_null()) {
      unit.battery = static_cast<uint8_t>(Int(e, "battery", 0, 0, 255, wu));
    }
    s.monitor_units.push_back(std::move(unit));
  }
}

// "system_info_bytes": {"OFFSET": byte, ...}, bytes the system information
// answers in place of what the model would put there.
void LoadSystemInfoOverrides(const json& c, FirmwareState& s, const std::string& where) {
  // Keys are decimal offsets 0 to 255 and values are bytes. A map keeps one value per offset, and
  // SystemInfoRecord writes these after all its own fields.
  if (c.contains("system_info_bytes")) {
    const json& o = c.at("system_info_bytes");
    if (!o.is_object()) Fail(where + ".system_info_bytes", "must be an object");
    for (auto it = o.begin(); it != o.end(); ++it) {
      std::string w = where + ".system_info_bytes." + it.key();
      char* end = nullptr;
      long offset = std::strtol(it.key().c_str(), &end, 10);
      if (it.key().empty() || *end != 0 || offset < 0 || offset > 255)
        Fail(w, "offset must be 0 to 255");
      if (!it->is_number_integer() || it->get<int>() < 0 || it->get<int>() > 255)
        Fail(w, "must be a byte");
      s.system_info_overrides[static_cast<int>(offset)] = static_cast<uint8_t>(it->get<int>());
    }
  }
}

// A raid set's number is its position in the array, so the first is 0. Members are device numbers
// 0 to 31 and are not checked against the disks or for repeats.
void LoadRaidSets(const json& c, FirmwareState& s, const std::string& where) {
  const json& raid_sets = Array(c, "raid_sets", where);
  if (raid_sets.size() > 16) Fail(where + ".raid_sets", "has more than 16 entries");
  for (size_t i = 0; i < raid_sets.size(); ++i) {
    std::string w = where + ".raid_sets[" + std::to_string(i) + "]";
    const json& e = raid_sets[i];
    OnlyKeys(e, w, {"name", "state", "members", "capacity_mb", "free_mb"});
    RaidSet r;
    r.number = static_cast<int>(i);
    r.name = Text(e, "name", "Raid Set # " + std::to_string(i), 16, w);
    r.state = Enum(e, "state", RaidSetState::kNormal,
                   {{"normal", RaidSetState::kNormal},
                    {"degraded", RaidSetState::kDegraded},
                    {"rebuilding", RaidSetState::kRebuilding},
                    {"failed", RaidSetState::kFailed}},
                   w);
    for (const json& m : Array(e, "members", w)) {
      if (!m.is_number_integer() || m.get<int>() < 0 || m.get<int>() > 31) {
        Fail(w + ".members", "must hold device numbers 0 to 31");
      }
      r.members.push_back(m.get<int>());
    }
    r.capacity_mb = UInt(e, "capacity_mb", 0, w);
    r.free_mb = UInt(e, "free_mb", 0, w);
    s.raid_sets.push_back(r);
  }
}

// Must follow LoadRaidSets, because raid_set is checked against the number of raid sets already
// loaded. The level, 5 by default, is copied into parameters[0], the raid level copy at offset 48.
void LoadVolumes(const json& c, FirmwareState& s, const std::string& where) {
  const json& volumes = Array(c, "volumes", where);
  if (volumes.size() > 16) Fail(where + ".volumes", "has more than 16 entries");
  for (size_t i = 0; i < volumes.size(); ++i) {
    std::string w = where + ".volumes[" + std::to_string(i) + "]";
    const json& e = volumes[i];
    OnlyKeys(e, w, {"name", "raid_set", "level", "capacity_mb", "stripe_kb", "state", "progress"});
    VolumeSet v;
    v.number = static_cast<int>(i);
    v.name = Text(e, "name", "Volume#" + std::to_string(i), 16, w);
    v.raid_set = Int(e, "raid_set", 0, 0, 15, w);
    if (v.raid_set >= static_cast<int>(s.raid_sets.size()))
      Fail(w + ".raid_set", "names no raid set");
    v.level = Int(e, "level", 5, 0, 60, w);
    v.parameters[0] = static_cast<uint8_t>(v.level);
    v.capacity_mb = UInt(e, "capacity_mb", 1024, w);
    // The stripe only has to lie between 4 and 1024.
    v.stripe_kb = static_cast<uint32_t>(Int(e, "stripe_kb", 64, 4, 1024, w));
    v.state = Enum(e, "state", VolumeState::kNormal,
                   {{"normal", VolumeState::kNormal},
                    {"degraded", VolumeState::kDegraded},
                    {"failed", VolumeState::kFailed},
                    {"initializing", VolumeState::kInitializing},
                    {"rebuilding", VolumeState::kRebuilding},
                    {"migrating", VolumeState::kMigrating},
                    {"checking", VolumeState::kChecking}},
                   w);
    v.progress = Int(e, "progress", 0, 0, 100, w);
    s.volumes.push_back(v);
  }
}

// Device numbers are unique per unit; `port` gives the default serials.
void LoadDisks(const json& c, FirmwareState& s, int port, const std::string& where) {
  // A pair of unit and number may appear once. An explicit number can clash with a later disk's
  // default number, which is its index: if disk 0 gives number 1, disk 1 defaults to 1 and fails.
  const json& disks = Array(c, "disks", where);
  if (disks.size() > 32) Fail(where + ".disks", "has more than 32 entries");
  std::set<std::pair<int, int>> seen;
  for (size_t i = 0; i < disks.size(); ++i) {
    std::string w = where + ".disks[" + std::to_string(i) + "]";
    const json& e = disks[i];
    OnlyKeys(e, w,
             {"number", "unit", "model", "serial", "firmware", "capacity_mb", "state", "raid_set",
              "temperature"});
    Disk d;
    d.number = Int(e, "number", static_cast<int>(i), 0, 31, w);
    // The unit must be 0 unless the controller addresses by unit; then it may go up to
    // highest_unit.
    d.unit = Int(e, "unit", 0, 0, s.AddressesByUnit() ? s.highest_unit : 0, w);
    if (!seen.insert({d.unit, d.number}).second) Fail(w, "repeats a device number");
    d.model = Text(e, "model", "KVD-2000", 40, w);
    // The default serial is "D" followed by port * 100 + index, so port 2, disk 3 gets "D203".
    d.serial = Text(e, "serial", "D" + std::to_string(port * 100 + static_cast<int>(i)), 20, w);
    d.firmware = Text(e, "firmware", "1.0", 8, w);
    d.capacity_mb = UInt(e, "capacity_mb", 953869, w);
    d.state = Enum(e, "state", DiskState::kFree,
                   {{"free", DiskState::kFree},
                    {"member", DiskState::kRaidMember},
                    {"hot-spare", DiskState::kHotSpare},
                    {"failed", DiskState::kFailed},
                    {"pass-through", DiskState::kPassThrough}},
                   w);
    // -1 means the disk is in no raid set; any other value must name a raid set already loaded.
    d.raid_set = Int(e, "raid_set", -1, -1, 15, w);
    if (d.raid_set >= static_cast<int>(s.raid_sets.size()))
      Fail(w + ".raid_set", "names no raid set");
    d.temperature = Int(e, "temperature", 33, 0, 127, w);
    s.disks.push_back(d);
  }
}

// Each key is a page path mapped to its content; any key is accepted, and values must be strings.
void LoadWebPages(const json& c, FirmwareState& s, const std::string& where) {
  if (c.contains("web_pages")) {
    const json& p = c.at("web_pages");
    if (!p.is_object()) Fail(where + ".web_pages", "must be an object");
    for (auto it = p.begin(); it != p.end(); ++it) {
      if (!it->is_string()) Fail(where + ".web_pages." + it.key(), "must be a string");
      s.web_pages[it.key()] = it->get<std::string>();
    }
  }
}

// "events" is allowed here but read by Load. Absent keys mostly keep what FirmwareState starts
// with, since the default passed is the state's own field.
std::unique_ptr<FirmwareState> LoadController(const json& c, const std::string& where, int* port) {
  OnlyKeys(c, where,
           {"port",
            "kind",
            "subsystem",
            "model",
            "serial",
            "vendor",
            "firmware_version",
            "boot_version",
            "memory_mb",
            "event_slots",
            "host_bus",
            "availability",
            "layout_177",
            "layout_188",
            "highest_unit",
            "long_volume_records",
            "utc_clock",
            "ip_address",
            "netmask",
            "http_port",
            "system_info_bytes",
            "subsystem_number",
            "community",
            "time_stamps",
            "raid_sets",
            "volumes",
            "disks",
            "hardware_monitor",
            "web_pages",
            "events",
            "parameters",
            "monitor_units",
            "init_seconds",
            "rebuild_seconds"});
  auto s = std::make_unique<FirmwareState>();
  // The port is required even though Int would otherwise default it.
  if (!c.contains("port")) Fail(where, "needs a \"port\"");
  *port = Int(c, "port", 0, 0, 15, where);
  s->kind = Int(c, "kind", 1, 0, 255, where);
  s->jbod = Enum(c, "subsystem", false, {{"raid", false}, {"jbod", true}}, where);
  s->model = Text(c, "model", s->model, 16, where);
  // The default serial appends the port, so port 3 gives "K000000003". Likewise the default
  // address ends in 100 + port, so port 5 gives 192.168.0.105.
  s->serial = Text(c, "serial", "K00000000" + std::to_string(*port), 16, where);
  s->vendor = Text(c, "vendor", s->vendor, 16, where);
  s->firmware_version = Text(c, "firmware_version", s->firmware_version, 16, where);
  s->boot_version = Text(c, "boot_version", s->boot_version, 16, where);
  s->memory_mb = UInt(c, "memory_mb", s->memory_mb, where);
  uint32_t slots = UInt(c, "event_slots", 128, where);
  if (!EventLog::ValidSlots(slots))
    Fail(where + ".event_slots", "must be a multiple of 16 from 16 to 256");
  s->events = EventLog(slots);
  s->host_bus = Enum(c, "host_bus", uint8_t{1}, {{"scsi", uint8_t{1}}, {"ide", uint8_t{0}}}, where);
  s->availability = static_cast<uint8_t>(Int(c, "availability", 1, 0, 255, where));
  s->layout_byte_177 = static_cast<uint8_t>(Int(c, "layout_177", 0, 0, 255, where));
  s->layout_byte_188 = static_cast<uint8_t>(Int(c, "layout_188", 0, 0, 255, where));
  // The default is 1 when AddressesByUnit() holds and 0 otherwise. LoadDisks and LoadMonitorUnits
  // later bound units by this value.
  s->highest_unit =
      static_cast<uint8_t>(Int(c, "highest_unit", s->AddressesByUnit() ? 1 : 0, 0, 255, where));
  s->long_volume_records = Bool(c, "long_volume_records", true, where);
  s->utc_clock = Bool(c, "utc_clock", true, where);
  s->ip_address = Address(c, "ip_address", {192, 168, 0, static_cast<uint8_t>(100 + *port)}, where);
  s->netmask = Address(c, "netmask", s->netmask, where);
  s->http_port = static_cast<uint16_t>(Int(c, "http_port", 80, 0, 65535, where));
  s->subsystem_number = Text(c, "subsystem_number", s->subsystem_number, 15, where);
  s->community = Text(c, "community", "", 127, where);
  s->init_seconds = static_cast<uint32_t>(Int(c, "init_seconds", 3, 0, 3600, where));
  // The rebuild time must be at least 1 second, while the init time may be 0.
  s->rebuild_seconds = static_cast<uint32_t>(Int(c, "rebuild_seconds", 60, 1, 3600, where));
  s->calendar_time_stamps =
      Enum(c, "time_stamps", true, {{"calendar", true}, {"plain", false}}, where);
  LoadSystemInfoOverrides(c, *s, where);

  // The order matters: raid sets come before volumes and disks, which refer to them; parameters
  // come after the fields that select the layout; monitor units come after highest_unit.
  LoadRaidSets(c, *s, where);
  LoadVolumes(c, *s, where);
  LoadDisks(c, *s, *port, where);
  if (c.contains("hardware_monitor")) {
    LoadMonitor(c.at("hardware_monitor"), s->monitor, where + ".hardware_monitor");
  } else {
    DefaultMonitor(s->monitor);
  }
  LoadWebPages(c, *s, where);
  LoadParameters(c, *s, where);
  LoadMonitorUnits(c, *s, where);
  return s;
}

// A missing "controllers" list gives a scenario with no controllers. The repeated-port check runs
// after the controller loads, so errors inside the controller are reported first.
void Load(const json& root, Scenario* scenario) {
  OnlyKeys(root, "scenario", {"name", "controllers"});
  scenario->name = Text(root, "name", "", 128, "scenario");
  const json& list = Array(root, "controllers", "scenario");
  std::set<int> ports;
  for (size_t i = 0; i < list.size(); ++i) {
    std::string w = "controllers[" + std::to_string(i) + "]";
    ScenarioController controller;
    controller.state = LoadController(list[i], w, &controller.port);
    if (!ports.insert(controller.port).second)
      Fail(w + ".port", "port " + std::to_string(controller.port) + " is used twice");
    for (const json& e : Array(list[i], "events", w)) {
      std::string we = w + ".events";
      OnlyKeys(e, we, {"type", "code", "byte2", "name"});
      // Each event's type, code and byte2 are bytes that default to 0, and its name is at most 16
      // bytes.
      controller.events.push_back({Int(e, "type", 0, 0, 255, we), Int(e, "code", 0, 0, 255, we),
                                   Int(e, "byte2", 0, 0, 255, we), Text(e, "name", "", 16, we)});
    }
    scenario->controllers.push_back(std::move(controller));
  }
}

}  // namespace

// Parsing runs with exceptions off, so bad JSON shows up as a discarded value. Load errors and
// library exceptions become the error text, and `error` may be null. On failure, `scenario` keeps
// the name and any controllers loaded before the error.
bool ParseScenario(const std::string& text, Scenario* scenario, std::string* error) {
  json root = json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (root.is_discarded()) {
    if (error) *error = "scenario is not valid JSON";
    return false;
  }
  try {
    Load(root, scenario);
  } catch (const LoadError& e) {
    if (error) *error = e.message;
    return false;
  } catch (const json::exception& e) {
    if (error) *error = std::string("scenario: ") + e.what();
    return false;
  }
  return true;
}

}  // namespace kavsim
