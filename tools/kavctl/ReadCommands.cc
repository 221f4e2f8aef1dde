// The commands that only read: list, status (a walk of the firmware's own
// SNMP engine), events (with --follow) and monitor.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <cstring>
#include <map>

#include "library/commands/EventText.h"
#include "platform/call_deadline.h"
#include "platform/little_endian.h"
#include "platform/oid_text.h"
#include "tools/kavctl/Commands.h"
#include "tools/kavctl/Deadline.h"
#include "tools/kavctl/Health.h"
#include "tools/kavctl/IsoTime.h"
#include "tools/kavctl/MibObjects.h"
#include "tools/kavctl/MibWalk.h"
#include "tools/kavctl/SizeUnits.h"
#include "tools/kavctl/TextTable.h"

namespace kavctl {
namespace {

// Where the firmware's system information record keeps the texts that `list`
// shows (16 characters each, blank or zero padded).
constexpr int kSysInfoModel = 0;
constexpr int kSysInfoSerial = 16;
constexpr int kSysInfoFirmwareText = 56;
constexpr int kSysInfoTextWidth = 16;

std::string FixedText(const uint8_t* bytes, int width) {
  std::string text(reinterpret_cast<const char*>(bytes),
                   strnlen(reinterpret_cast<const char*>(bytes), static_cast<size_t>(width)));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

Json Identity(const Controller& c) {
  Json j;
  j["controller"] = c.number == 0 ? Json(nullptr) : Json(c.number);
  j["port"] = c.port;
  return j;
}

// A command's bound: the one RunCommandLine set, or the default for a caller
// that set none.
const Deadline& DeadlineOf(const Io& io) {
  static const Deadline fallback(kDefaultTimeoutSeconds);
  return io.deadline != nullptr ? *io.deadline : fallback;
}

int Refuse(Io& io, Controller& c, const char* operation, int status, Json* document) {
  if (!c.answering || MarkIfNotAnswering(c, status, DeadlineOf(io))) {
    if (document != nullptr) {
      (*document)["state"] = "not answering";
      (*document)["error"] = "not answering";
    }
    return ReportNotAnswering(io, c, DeadlineOf(io));
  }
  std::fprintf(io.err, "kavctl: %s: %s: %s\n", c.Describe().c_str(), operation,
               StatusMessage(status).c_str());
  if (document != nullptr) {
    (*document)["status"] = status;
    (*document)["error"] = operation + std::string(": ") + StatusMessage(status);
  }
  return kExitRefused;
}

std::string Heading(const Controller& c) {
  std::string text = c.Describe();
  text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
  return text;
}

// ---- status ------------------------------------------------------------------

// The controller's whole MIB from its root; an engine that gives nothing at
// all has failed.
int WalkMib(Controller& c, const std::string& community, std::vector<Walked>* walked) {
  constexpr int kMostObjects = 100000;  // a guard against an engine that never ends
  return WalkSubtree(c, community,
                     std::vector<uint32_t>(kRaidMibRoot, kRaidMibRoot + kRaidMibRootLength),
                     kMostObjects, true, [&](Walked w) { walked->push_back(std::move(w)); });
}

// Raid sets, volume sets and disks are numbered by their row index, the
// number SNMP managers, the metrics and the alerts show and the changing
// commands take.
bool NumberedByIndex(uint32_t group) {
  return group == kGroupRaidSets || group == kGroupVolumeSets || group == kGroupDisks;
}

// Columns that hold a raid set's index (0: none).
bool HoldsRaidSetIndex(const MibObject& object) {
  return std::string(object.mib_name) == "kavVolumeSetRaidSet" ||
         std::string(object.mib_name) == "kavDiskRaidSet";
}

std::string CellOf(const Json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return "";
  return Dump(value);
}

// Objects the MIB gives in the controllers' "MB", which are 2^20 bytes: the
// tables show them as sizes with their true unit, the JSON adds the exact
// bytes beside the number as the MIB has it.
bool InControllerMb(const MibObject& object) { return std::string(object.units) == "MB"; }

void AddBytes(Json& holder, const MibObject& object, const Walked& w) {
  if (InControllerMb(object) && w.type == 0x02 && w.number >= 0) {
    holder[std::string(object.mib_name) + "_bytes"] =
        static_cast<uint64_t>(w.number) * kControllerMb;
  }
}

std::string SizeCell(const Json& value) {
  if (!value.is_number_integer() || value.get<int64_t>() < 0) return CellOf(value);
  return FormatSize(value.get<uint64_t>() * kControllerMb);
}

Json ValueJson(const MibObject* object, const Walked& w) {
  if (w.type == 0x04) return w.text;
  if (w.type != 0x02) return nullptr;
  if (object != nullptr && !object->enums.empty()) return EnumLabel(*object, w.number);
  return w.number;
}

std::string OidText(const std::vector<uint32_t>& oid) {
  return kav::DottedOid(oid.data(), oid.size());
}

// The walk as one JSON object: "info" with the scalars by name, one array of
// rows per table (each row "index" and its columns by name), "other" for
// objects the table of MIB objects does not know.
Json StatusJson(const std::vector<Walked>& walked) {
  Json j;
  std::map<uint32_t, std::map<uint32_t, Json>> tables;
  Json other = Json::object();
  j["info"] = Json::object();
  for (const Walked& w : walked) {
    uint32_t index = 0;
    const MibObject* object = FindMibObject(w.oid, &index);
    if (object == nullptr) {
      other[OidText(w.oid)] = w.type == 0x04   ? Json(w.text)
                              : w.type == 0x02 ? Json(w.number)
                                               : Json(nullptr);
    } else if (object->group == kGroupController) {
      j["info"][object->mib_name] = ValueJson(object, w);
      AddBytes(j["info"], *object, w);
    } else {
      Json& row = tables[object->group][index];
      if (row.is_null()) {
        row["index"] = index;
        if (NumberedByIndex(object->group)) row["number"] = index;
      }
      row[object->mib_name] = ValueJson(object, w);
      AddBytes(row, *object, w);
    }
  }
  for (const MibGroupInfo& group : MibGroups()) {
    if (group.group == kGroupController) continue;
    Json rows = Json::array();
    for (auto& [index, row] : tables[group.group]) rows.push_back(row);
    j[group.key] = rows;
  }
  if (!other.empty()) j["other"] = other;
  return j;
}

// A volume set's state on a terminal: with a progress bar while it
// initialises, rebuilds, migrates or checks.
std::string VolumeStateCell(const Json& row, const std::string& state) {
  static const char* const kWorking[] = {"initializing", "rebuilding", "migrating", "checking"};
  const bool working =
      std::find(std::begin(kWorking), std::end(kWorking), state) != std::end(kWorking);
  if (!working || !row.contains("kavVolumeSetProgress") ||
      !row["kavVolumeSetProgress"].is_number_integer()) {
    return state;
  }
  return ProgressBar(state, row["kavVolumeSetProgress"].get<int>());
}

void PrintStatus(Io& io, const Controller& c, const Json& status) {
  std::string text = Heading(c) + "\n";
  TextTable info({"object", "value"});
  for (const MibObject& object : MibObjects()) {
    if (object.group != kGroupController || !status["info"].contains(object.mib_name)) continue;
    std::string value = CellOf(status["info"][object.mib_name]);
    if (InControllerMb(object)) {
      value = SizeCell(status["info"][object.mib_name]);
    } else if (object.units[0] != '\0') {
      value += std::string(" ") + object.units;
    }
    info.AddRow({object.heading, value});
  }
  text += info.Render(2);
  for (const MibGroupInfo& group : MibGroups()) {
    if (group.group == kGroupController) continue;
    const Json& rows = status[group.key];
    text += "\n  " + std::string(group.title) + (rows.empty() ? ": none\n" : "\n");
    if (rows.empty()) continue;
    std::vector<const MibObject*> columns;
    const bool numbered = NumberedByIndex(group.group);
    std::vector<std::string> header = {numbered ? "number" : "index"};
    for (const MibObject& object : MibObjects()) {
      if (object.group != group.group) continue;
      columns.push_back(&object);
      // Sizes carry their unit in each cell (465.7 GiB).
      header.push_back(InControllerMb(object) ? std::string(object.heading)
                       : object.units[0] != '\0' && std::string(object.units) != "degrees Celsius"
                           ? std::string(object.heading) + " (" + object.units + ")"
                           : std::string(object.heading) + (object.units[0] != '\0' ? " (C)" : ""));
    }
    TextTable table(header);
    table.AlignRight(0);
    for (size_t i = 0; i < columns.size(); ++i) {
      if (!columns[i]->text && columns[i]->enums.empty()) table.AlignRight(i + 1);
    }
    for (const Json& row : rows) {
      std::vector<std::string> cells = {
          CellOf(numbered && row.contains("number") ? row["number"] : row["index"])};
      for (const MibObject* object : columns) {
        std::string cell = row.contains(object->mib_name) ? CellOf(row[object->mib_name]) : "";
        if (HoldsRaidSetIndex(*object) && row.contains(object->mib_name) &&
            row[object->mib_name].is_number()) {
          const int set_index = row[object->mib_name].get<int>();
          cell = set_index > 0 ? std::to_string(set_index) : "-";
        }
        if (InControllerMb(*object) && row.contains(object->mib_name))
          cell = SizeCell(row[object->mib_name]);
        if (io.out_terminal && std::string(object->mib_name) == "kavVolumeSetState")
          cell = VolumeStateCell(row, cell);
        cells.push_back(cell);
      }
      table.AddRow(cells);
    }
    text += table.Render(4);
  }
  if (status.contains("other")) {
    TextTable other({"object", "value"});
    for (auto& [oid, value] : status["other"].items()) other.AddRow({oid, CellOf(value)});
    text += "\n  Other objects\n" + other.Render(4);
  }
  std::fputs(text.c_str(), io.out);
}

// ---- events ------------------------------------------------------------------

std::atomic<bool> g_stop{false};
void OnStopSignal(int) { g_stop = true; }

const char* SeverityName(int severity) {
  static const char* const kNames[] = {"serious", "error", "warning", "information"};
  return severity >= 1 && severity <= 4 ? kNames[severity - 1] : "";
}

struct Event {
  uint32_t stamp = 0;
  ComposedEvent composed;
};

Json EventJson(const Controller& c, const Event& e) {
  Json j = Identity(c);
  j["time"] = FormatEventTime(e.stamp);
  const std::optional<std::string> iso = IsoEventTime(e.stamp);
  j["time_iso8601"] = iso ? Json(*iso) : Json(nullptr);
  j["severity"] = e.composed.severity;
  j["severity_name"] = SeverityName(e.composed.severity);
  j["type"] = e.composed.type;
  j["code"] = e.composed.code;
  j["trap"] = e.composed.specific;
  j["message"] = e.composed.message;
  return j;
}

std::vector<std::string> EventCells(const Controller& c, const Event& e) {
  std::string message = e.composed.message;
  // A host event's message ends in the line feed that its trap carries.
  while (!message.empty() && (message.back() == '\n' || message.back() == ' ')) message.pop_back();
  std::string severity = SeverityName(e.composed.severity);
  if (severity.empty()) severity = "level " + std::to_string(e.composed.severity);
  return {c.number == 0 ? "-" : std::to_string(c.number), FormatEventTime(e.stamp), severity,
          message};
}

// The events the last ReadEvents brought, oldest first. Empty slots and the
// records the agent skips (unknown type or code) are left out, as in traps.
std::vector<Event> TakeEvents(Controller& c, int count) {
  std::vector<Event> events;
  for (int index = count - 1; index >= 0; --index) {
    uint8_t record[kEventRecordSize] = {};
    if (c.library->GetEvent(index, record) == 0) continue;
    Event e;
    if (!ComposeEvent(c.number, record, c.SystemInfo(), &e.composed)) continue;
    std::memcpy(&e.stamp, record + 4, sizeof(e.stamp));
    events.push_back(e);
  }
  return events;
}

// Reads the whole log (ReadEvents mode 0), which also marks it as seen. A
// read during which the controller logged an event succeeds with a count of
// 0 and marks nothing; it is repeated, as the incremental mode does, so that
// the log is neither shown empty nor printed again by --follow.
int ReadWholeLog(Controller& c, int* count) {
  constexpr int kAttempts = 30;
  int status = KAV_OK;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    status = c.library->ReadEvents(0, count);
    if (status != KAV_OK || *count > 0) return status;
    usleep(1000);
  }
  return status;
}

// `primed[i]`: controller i's log has been read whole, so that ReadEvents in
// mode 1 brings only what is new. A controller whose first read failed is
// read whole again (and nothing printed) before it is followed.
// `layout`: the table printed before, whose columns the new lines keep.
int FollowEvents(const ParsedCommand& command, Controllers& controllers, std::vector<bool> primed,
                 const TextTable& layout, Io& io) {
  struct sigaction action = {};
  action.sa_handler = OnStopSignal;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  constexpr int kPollMs = 500;
  constexpr int kStepMs = 50;
  while (!g_stop) {
    for (size_t i = 0; i < controllers.size(); ++i) {
      Controller* c = controllers[i].get();
      // Each poll has the command's bound, so a stalled controller holds
      // the others up no longer than that.
      const kav::platform::CallDeadline bound(std::chrono::steady_clock::now() +
                                              std::chrono::seconds(DeadlineOf(io).seconds()));
      int count = 0;
      if (!primed[i]) {
        primed[i] = ReadWholeLog(*c, &count) == KAV_OK && count > 0;
        continue;
      }
      if (c->library->ReadEvents(1, &count) != KAV_OK) continue;  // tried again next time
      for (const Event& e : TakeEvents(*c, count)) {
        if (command.json) {
          std::fprintf(io.out, "%s\n", Dump(EventJson(*c, e)).c_str());
        } else {
          std::fputs(layout.RenderRow(EventCells(*c, e)).c_str(), io.out);
        }
        std::fflush(io.out);
      }
    }
    for (int waited = 0; waited < kPollMs && !g_stop; waited += kStepMs) usleep(kStepMs * 1000);
  }
  return kExitDone;
}

// ---- monitor -----------------------------------------------------------------

constexpr int kMonitorGroupBlock = 1025;
constexpr int kMonitorFirstGroup = 769;
constexpr int kMonitorTextSize = 768;
constexpr int kMonitorValuesOffset = 769;
constexpr int kMonitorSecondOffset = 897;
constexpr int kMonitorMaxValues = 32;
constexpr int kMonitorBattery = 4869;

// One unit's status record of a kind-3 controller as JSON.
Json UnitJson(int unit, const uint8_t* record) {
  Json j;
  j["unit"] = unit;
  j["groups"] = Json::array();
  for (int group = 1; group <= 4; ++group) {
    const uint8_t* block = record + kMonitorFirstGroup + (group - 1) * kMonitorGroupBlock;
    const int count = std::min<int>(block[0], kMonitorMaxValues);
    if (count == 0) continue;
    Json g;
    g["group"] = group;
    g["text"] = FixedText(block + 1, kMonitorTextSize);
    g["values"] = Json::array();
    for (int i = 0; i < count; ++i) {
      g["values"].push_back({kav::ReadLe32(block + kMonitorValuesOffset + 4 * i),
                             kav::ReadLe32(block + kMonitorSecondOffset + 4 * i)});
    }
    j["groups"].push_back(g);
  }
  const uint8_t* battery = record + kMonitorBattery;
  j["battery"] =
      battery[0] == 1 ? Json(kav::ReadLe32(battery + kMonitorValuesOffset)) : Json(nullptr);
  return j;
}

// The readings of command 27 by type, as GetHardwareMonitor hands them out.
int MonitorJson(Controller& c, Json* j) {
  uint16_t values[kHardwareMonitorValues] = {};
  auto read = [&](int type) -> int { return c.library->GetHardwareMonitor(type, values); };
  auto list = [&]() {
    Json a = Json::array();
    for (int i = 1; i <= std::min<int>(values[0], kHardwareMonitorValues - 1); ++i)
      a.push_back(values[i]);
    return a;
  };
  int status = read(1);
  if (status != KAV_OK) return status;
  (*j)["voltages_mv"] = list();
  if ((status = read(2)) != KAV_OK) return status;
  Json fans = Json::array();
  for (int i = 1; i + 1 <= std::min<int>(values[0], kHardwareMonitorValues - 1); i += 2) {
    fans.push_back({{"rpm", values[i]}, {"limit", values[i + 1]}});
  }
  (*j)["fans"] = fans;
  if ((status = read(3)) != KAV_OK) return status;
  (*j)["temperatures_c"] = list();
  if ((status = read(4)) != KAV_OK) return status;
  (*j)["status_bits"] = list();
  if ((status = read(5)) != KAV_OK) return status;
  (*j)["trailer_plain"] = values[0] != 0 ? Json(values[1]) : Json(nullptr);
  if ((status = read(6)) != KAV_OK) return status;
  (*j)["trailer_tagged"] = values[0] != 0 ? Json(values[1]) : Json(nullptr);
  return KAV_OK;
}

void PrintMonitor(Io& io, const Controller& c, const Json& j) {
  std::string text = Heading(c) + "\n";
  if (j.contains("units")) {
    for (const Json& unit : j["units"]) {
      text +=
          "  Unit " + Dump(unit["unit"]) + (unit["groups"].empty() ? ": no readings" : "") + "\n";
      TextTable table({"group", "text", "item", "first", "second"});
      for (int col : {0, 2, 3, 4}) table.AlignRight(static_cast<size_t>(col));
      for (const Json& g : unit["groups"]) {
        int item = 0;
        for (const Json& pair : g["values"]) {
          table.AddRow({Dump(g["group"]), item == 0 ? g["text"].get<std::string>() : "",
                        std::to_string(item), Dump(pair[0]), Dump(pair[1])});
          ++item;
        }
      }
      if (!table.empty()) text += table.Render(4);
      text += "    battery: " +
              (unit["battery"].is_null() ? std::string("no reading") : Dump(unit["battery"])) +
              "\n";
    }
  } else {
    TextTable table({"reading", "item", "value", "limit"});
    table.AlignRight(1);
    table.AlignRight(2);
    table.AlignRight(3);
    auto add = [&](const char* name, const Json& values) {
      int item = 0;
      for (const Json& v : values) table.AddRow({name, std::to_string(item++), Dump(v), ""});
    };
    add("voltage (mV)", j["voltages_mv"]);
    int item = 0;
    for (const Json& fan : j["fans"])
      table.AddRow({"fan (rpm)", std::to_string(item++), Dump(fan["rpm"]), Dump(fan["limit"])});
    add("temperature (C)", j["temperatures_c"]);
    add("status bit", j["status_bits"]);
    if (!j["trailer_plain"].is_null()) table.AddRow({"trailer", "0", Dump(j["trailer_plain"]), ""});
    if (!j["trailer_tagged"].is_null())
      table.AddRow({"trailer (tagged)", "0", Dump(j["trailer_tagged"]), ""});
    text += table.Render(2);
  }
  std::fputs(text.c_str(), io.out);
}

}  // namespace

int RunList(const ParsedCommand& command, Controllers& controllers, Io& io) {
  int exit_status = kExitDone;
  Json document = Json::array();
  TextTable table(
      {"controller", "port", "subsystem", "kind", "model", "serial", "firmware", "state"});
  table.AlignRight(0);
  table.AlignRight(1);
  table.AlignRight(3);
  // Each controller is asked on a thread of its own (Deadline.h); what they
  // answered is shown in their order afterwards.
  struct Answer {
    int status = KAV_OK;
    uint8_t info[kSystemInfoSize] = {};
    int health_status = KAV_OK;
    Health health;
  };
  const std::string community = CommunityOf(command);
  std::map<const Controller*, Answer> answers;
  for (auto& c : controllers) answers[c.get()];
  RunOnEach(controllers, io, DeadlineOf(io), [&](Controller& c) {
    Answer& a = answers.at(&c);
    a.status = c.library->GetSystemInfo(a.info);
    if (a.status == KAV_OK) a.health_status = ReadHealth(c, community, &a.health);
  });
  for (auto& c : controllers) {
    Json j = Identity(*c);
    const Answer& a = answers.at(c.get());
    const uint8_t* info = a.info;
    const int status = c->answering ? a.status : KAV_REPLY_TIMEOUT;
    j["subsystem"] = c->library->IsJbod() ? "JBOD" : "RAID";
    if (status != KAV_OK) {
      exit_status = std::max(exit_status, Refuse(io, *c, "GetSystemInfo", status, &j));
      document.push_back(j);
      table.AddRow({c->number == 0 ? "-" : std::to_string(c->number), std::to_string(c->port),
                    j["subsystem"].get<std::string>(), "", "", "", "",
                    c->answering ? "" : "not answering"});
      continue;
    }
    j["kind"] = info[kSysInfoKind];
    j["model"] = FixedText(info + kSysInfoModel, kSysInfoTextWidth);
    j["serial"] = FixedText(info + kSysInfoSerial, kSysInfoTextWidth);
    j["firmware"] = FixedText(info + kSysInfoFirmwareText, kSysInfoTextWidth);
    // The state is shown beside what the controller told; one it could not be
    // read of is "unknown", with the reason on standard error.
    if (a.health_status == KAV_OK) {
      j["state"] = ControllerState(a.health);
    } else if (MarkIfNotAnswering(*c, a.health_status, DeadlineOf(io))) {
      j["state"] = "not answering";
      exit_status = std::max(exit_status, ReportNotAnswering(io, *c, DeadlineOf(io)));
    } else {
      j["state"] = "unknown";
      std::fprintf(io.err, "kavctl: %s: state not read: QueryMib: %s\n", c->Describe().c_str(),
                   StatusMessage(a.health_status).c_str());
    }
    document.push_back(j);
    table.AddRow({c->number == 0 ? "-" : std::to_string(c->number), std::to_string(c->port),
                  j["subsystem"].get<std::string>(), Dump(j["kind"]), j["model"].get<std::string>(),
                  j["serial"].get<std::string>(), j["firmware"].get<std::string>(),
                  j["state"].get<std::string>()});
  }
  if (command.json) {
    PrintJson(io, document);
  } else {
    std::fputs(table.Render().c_str(), io.out);
  }
  return exit_status;
}

int RunStatus(const ParsedCommand& command, Controllers& controllers, Io& io) {
  int exit_status = kExitDone;
  Json document = Json::array();
  bool first = true;
  const std::string community = CommunityOf(command);
  // The walks run side by side (Deadline.h) and are shown in order.
  struct Walk {
    int status = KAV_OK;
    std::vector<Walked> walked;
  };
  std::map<const Controller*, Walk> walks;
  for (auto& c : controllers) walks[c.get()];
  RunOnEach(controllers, io, DeadlineOf(io), [&](Controller& c) {
    Walk& w = walks.at(&c);
    w.status = WalkMib(c, community, &w.walked);
  });
  for (auto& c : controllers) {
    const Walk& w = walks.at(c.get());
    const std::vector<Walked>& walked = w.walked;
    const int status = c->answering ? w.status : KAV_REPLY_TIMEOUT;
    Json j = Identity(*c);
    if (status != KAV_OK) {
      exit_status = std::max(exit_status, Refuse(io, *c, "QueryMib", status, &j));
      document.push_back(j);
      if (!command.json && !c->answering) {
        if (!first) std::fputs("\n", io.out);
        std::fprintf(io.out, "%s: not answering\n", Heading(*c).c_str());
        first = false;
      }
      continue;
    }
    j.update(StatusJson(walked));
    document.push_back(j);
    if (!command.json) {
      if (!first) std::fputs("\n", io.out);
      PrintStatus(io, *c, j);
      first = false;
    }
  }
  if (command.json) PrintJson(io, document);
  return exit_status;
}

int RunEvents(const ParsedCommand& command, Controllers& controllers, Io& io) {
  int exit_status = kExitDone;
  Json document = Json::array();
  TextTable table({"controller", "time", "severity", "message"});
  table.AlignRight(0);
  // Room for every severity, so that the lines --follow prints later line up.
  table.MinWidth(2, std::string("information").size());
  std::vector<bool> primed;
  for (auto& c : controllers) {
    primed.push_back(false);
    int count = 0;
    // Mode 0 reads the whole log and marks it as seen, so that --follow then
    // prints only what comes after.
    const int status = ReadWholeLog(*c, &count);
    if (status != KAV_OK) {
      Json j = Identity(*c);
      exit_status = Refuse(io, *c, "ReadEvents", status, &j);
      if (!command.Has("--follow")) document.push_back(j);
      continue;
    }
    primed.back() = count > 0;
    std::vector<Event> events = TakeEvents(*c, count);
    if (command.Has("--count") && events.size() > command.Option("--count").number) {
      events.erase(events.begin(),
                   events.end() - static_cast<long>(command.Option("--count").number));
    }
    for (const Event& e : events) {
      if (command.json && command.Has("--follow")) {
        std::fprintf(io.out, "%s\n", Dump(EventJson(*c, e)).c_str());
      } else if (command.json) {
        document.push_back(EventJson(*c, e));
      } else {
        table.AddRow(EventCells(*c, e));
      }
    }
  }
  if (command.json && !command.Has("--follow")) {
    PrintJson(io, document);
  } else if (!command.json) {
    std::fputs(table.Render().c_str(), io.out);
  }
  std::fflush(io.out);
  if (command.Has("--follow")) {
    const int follow_status = FollowEvents(command, controllers, primed, table, io);
    return exit_status != kExitDone ? exit_status : follow_status;
  }
  return exit_status;
}

int RunMonitor(const ParsedCommand& command, Controllers& controllers, Io& io) {
  int exit_status = kExitDone;
  Json document = Json::array();
  for (auto& c : controllers) {
    Json j = Identity(*c);
    int status = KAV_OK;
    const char* operation = "GetHardwareMonitor";
    if (c->library->AddressesByUnit()) {
      operation = "GetMonitorUnitStatus";
      j["units"] = Json::array();
      std::vector<uint8_t> record(kMonitorUnitStatusSize);
      for (int unit = 0; unit <= c->SystemInfo()[kSysInfoHighestUnit] && status == KAV_OK; ++unit) {
        status = c->library->GetMonitorUnitStatus(unit, record.data());
        if (status == KAV_OK) j["units"].push_back(UnitJson(unit, record.data()));
      }
    } else {
      status = MonitorJson(*c, &j);
    }
    if (status != KAV_OK) {
      Json refused = Identity(*c);
      exit_status = Refuse(io, *c, operation, status, &refused);
      document.push_back(refused);
      continue;
    }
    document.push_back(j);
    if (!command.json) PrintMonitor(io, *c, j);
  }
  if (command.json) PrintJson(io, document);
  return exit_status;
}

}  // namespace kavctl
