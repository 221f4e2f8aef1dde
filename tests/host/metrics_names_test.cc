// The metrics endpoint's view of the firmware MIB: its table of objects is the
// MIB file's (checked through snmptranslate), names become metric and label
// names as documented, and served names are recognised, or not, correctly.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include <prometheus/registry.h>

#include "host/metrics/FirmwareObjects.h"
#include "host/metrics/HostFigures.h"

namespace kavhost {
namespace {

// Translate passes this directory and its base subdirectory to snmptranslate as the MIB search
// path.
const std::string kMibs = KAV_MIB_DIR;

// Output merges stderr into stdout, so an snmptranslate error ends up in the compared text and
// fails the expectation instead of being lost. It returns an empty string when popen fails and
// reads in 4096-byte chunks until fread returns 0.
std::string Output(const std::string& cmd) {
  std::string out;
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  // The exit status is ignored; the expectations judge the printed text alone.
  pclose(p);
  return out;
}

// With -m, only KAVOR-RAID-MIB is loaded, so every name resolves against that module.
std::string Translate(const std::string& args) {
  return Output("snmptranslate -M " + kMibs + ":" + kMibs + "/base -m KAVOR-RAID-MIB " + args);
}

TEST(FirmwareObjectsTest, EveryRowIsTheMibsObjectWithItsPlaceTypeAndEnumeration) {
  for (const FirmwareObject& object : FirmwareObjects()) {
    SCOPED_TRACE(object.mib_name);
    // The MIB's own OIDs sit at controller 1, the component after 47319.1. Table columns lie under
    // group.1.1.column (table, then entry), and scalars lie directly under group.column. For
    // example, group 4, column 7 with an index name gives .1.3.6.1.4.1.47319.1.1.4.1.1.7. The
    // trailing newline matches what -On prints.
    std::string where = ".1.3.6.1.4.1.47319.1.1." + std::to_string(object.group) +
                        (object.index_name ? ".1.1." : ".") + std::to_string(object.column) + "\n";
    EXPECT_EQ(Translate(std::string("-On KAVOR-RAID-MIB::") + object.mib_name), where);
    std::string definition = Translate(std::string("-Td KAVOR-RAID-MIB::") + object.mib_name);
    // A row's text flag must be true exactly when the MIB's definition uses DisplayString.
    EXPECT_EQ(definition.find("DisplayString") != std::string::npos, object.text) << definition;
    // snmptranslate -Td prints each enumeration as label(value), so every row label must match the
    // MIB's value.
    for (const EnumLabel& e : object.enums) {
      EXPECT_NE(definition.find(std::string(e.label) + "(" + std::to_string(e.value) + ")"),
                std::string::npos)
          << definition;
    }
    // For a column, the entry's INDEX clause must name exactly the row's index object. The tabs
    // follow the -Td layout.
    if (object.index_name != nullptr) {
      std::string entry =
          Translate("-Td .1.3.6.1.4.1.47319.1.1." + std::to_string(object.group) + ".1.1");
      EXPECT_NE(entry.find(std::string("INDEX\t\t{ ") + object.index_name + " }"),
                std::string::npos)
          << entry;
    }
  }
}

// Every readable object of the MIB has its row: a new object in the MIB needs
// one here before it is exported.
TEST(FirmwareObjectsTest, EveryReadableObjectOfTheMibHasARow) {
  std::set<std::string> rows;
  for (const FirmwareObject& object : FirmwareObjects()) rows.insert(object.mib_name);
  // -Tz lists each name and OID quoted, one pair per line; only the name is used.
  std::istringstream listing(Translate("-Tz"));
  std::string name, oid;
  int readable = 0;
  while (listing >> name >> oid) {
    // This drops the first and last character, which are the quotes.
    name = name.substr(1, name.size() - 2);
    // rfind(..., 0) is a prefix test, so names from other modules are skipped.
    if (name.rfind("kav", 0) != 0) continue;
    std::string definition = Translate("-Td KAVOR-RAID-MIB::" + name);
    // Tables and entries are not read-only, so they are not counted.
    if (definition.find("MAX-ACCESS\tread-only") == std::string::npos) continue;
    ++readable;
    EXPECT_TRUE(rows.count(name)) << name << " has no row";
  }
  // Together with the membership check, equal counts mean the table has no row beyond the MIB's
  // readable objects.
  EXPECT_EQ(readable, static_cast<int>(rows.size()));
}

TEST(FirmwareObjectsTest, NamesFollowTheMibInSnakeCase) {
  struct Case {
    const char* mib;
    const char* metric;
    const char* enum_label;
  } cases[] = {
      {"kavVolumeSetState", "kav_volume_set_state", "state"},
      {"kavHwMonType", "kav_hw_mon_type", "type"},
      {"kavCtlFirmwareVersion", "kav_ctl_firmware_version", "version"},
      {"kavDiskIndex", "kav_disk_index", "index"},
  };
  // As the cases show, MetricName puts kav_ before the snake-cased rest, and EnumLabelName keeps
  // only the last word, lowercased.
  for (const Case& c : cases) {
    EXPECT_EQ(MetricName(c.mib), c.metric);
    EXPECT_EQ(EnumLabelName(c.mib), c.enum_label);
  }
  // SnakeName drops the leading kav before splitting the camel case.
  EXPECT_EQ(SnakeName("kavRaidSetIndex"), "raid_set_index");
}

TEST(FirmwareObjectsTest, ServedNamesAreIdentifiedWithControllerAndIndex) {
  struct Case {
    OidVector name;
    uint32_t controller;  // 0: not identified
    const char* object;
    OidVector index;
  } cases[] = {
      {{1, 3, 6, 1, 4, 1, 47319, 1, 2, 4, 1, 1, 7, 1}, 2, "kavVolumeSetState", {1}},
      {{1, 3, 6, 1, 4, 1, 47319, 1, 4, 1, 1, 0}, 4, "kavCtlModel", {}},
      {{1, 3, 6, 1, 4, 1, 47319, 1, 1, 2, 1, 1, 4, 7}, 1, "kavHwMonValue", {7}},
      {{1, 3, 6, 1, 4, 1, 47319, 1, 1, 1, 1, 1}, 0, nullptr, {}},        // scalar without .0
      {{1, 3, 6, 1, 4, 1, 47319, 1, 1, 1, 99, 0}, 0, nullptr, {}},       // no such scalar
      {{1, 3, 6, 1, 4, 1, 47319, 1, 1, 4, 1, 1, 7}, 0, nullptr, {}},     // column without index
      {{1, 3, 6, 1, 4, 1, 47319, 1, 1, 4, 1, 1, 1, 1}, 0, nullptr, {}},  // the index itself
      {{1, 3, 6, 1, 4, 1, 47320, 1, 1, 1, 1, 0}, 0, nullptr, {}},        // another enterprise
      {{1, 3, 6, 1, 4, 1, 47319, 1}, 0, nullptr, {}},
  };
  // The component after 47319.1 is the controller. A scalar must end in .0, and a column needs at
  // least one index component after group.1.1.column. Column 1 of a table is refused, as is
  // anything outside the prefix.
  for (const Case& c : cases) {
    SCOPED_TRACE(OidToText(c.name));
    std::optional<FirmwareInstance> instance = IdentifyInstance(c.name);
    if (c.object == nullptr) {
      EXPECT_FALSE(instance.has_value());
      continue;
    }
    ASSERT_TRUE(instance.has_value());
    EXPECT_EQ(instance->controller, c.controller);
    EXPECT_STREQ(instance->object->mib_name, c.object);
    // The index is the trailing components only; a scalar has none.
    EXPECT_EQ(instance->index, c.index);
  }
}

// The alert rules and the dashboard ask only for series kavsnmpd serves.
TEST(FirmwareObjectsTest, MonitoringFilesNameOnlyServedMetrics) {
  // The histogram appears in the text format only through its _bucket, _count and _sum series, so
  // those suffixed names are listed.
  std::set<std::string> served = {
      "kav_controller_up",
      "kav_controller_last_answer_timestamp_seconds",
      "kav_trap_notification_level",
      "kav_settings_file_read",
      "kav_exchange_failures_total",
      "kav_snmp_requests_refused_total",
      "kav_snmp_requests_total",
      "kav_snmp_request_errors_total",
      "kav_snmp_request_duration_seconds_bucket",
      "kav_snmp_request_duration_seconds_count",
      "kav_snmp_request_duration_seconds_sum",
      "kav_exchange_timeouts_total",
      "kav_traps_sent_total",
      "kav_traps_dropped_total",
      "kav_informs_pending",
      "kav_informs_acknowledged_total",
      "kav_informs_given_up_total",
  };
  // Every name the firmware objects produce is also served.
  for (const std::string& name : FirmwareMetricNames()) served.insert(name);
  for (const char* file : {"kavor-rules.yml", "grafana/kavor-raid.json"}) {
    std::ifstream in(std::string(KAV_MONITORING_DIR) + "/" + file);
    ASSERT_TRUE(in) << file;
    std::stringstream text;
    text << in.rdbuf();
    std::string content = text.str();
    // Every kav_ token in a file must be a served name, wherever it appears in the file.
    const std::regex metric("kav_[a-z0-9_]+");
    int names = 0;
    for (auto it = std::sregex_iterator(content.begin(), content.end(), metric);
         it != std::sregex_iterator(); ++it, ++names) {
      EXPECT_TRUE(served.count(it->str())) << file << " asks for " << it->str();
    }
    // More than 5 matches shows the file was read and really names metrics.
    EXPECT_GT(names, 5) << file;
  }
}

// ControllerOf reads the component after 47319.1. Values 1 to 4 are returned, while 5, 0 or a
// missing component give 0.
TEST(FirmwareObjectsTest, ControllerNumbersAreOneToFour) {
  EXPECT_EQ(ControllerOf({1, 3, 6, 1, 4, 1, 47319, 1, 3, 1}), 3u);
  EXPECT_EQ(ControllerOf({1, 3, 6, 1, 4, 1, 47319, 1, 5, 1}), 0u);
  EXPECT_EQ(ControllerOf({1, 3, 6, 1, 4, 1, 47319, 1, 0}), 0u);
  EXPECT_EQ(ControllerOf({1, 3, 6, 1, 4, 1, 47319, 1}), 0u);
}

// A controller is known once it answered, or, when the agent says it attached
// it, once a query to it timed out or failed; a number without a controller
// never gets series. One that stops answering keeps its last walk's objects.
TEST(HostFiguresTest, ControllerRecordsFollowTheirAnswers) {
  HostBinding object;
  // The component 3 after 47319.1 makes this controller 3's object.
  object.name = {1, 3, 6, 1, 4, 1, 47319, 1, 3, 1, 7, 0};
  object.value.type = kTypeInteger;
  struct Case {
    const char* what;
    std::optional<std::vector<uint32_t>> attached;
    bool silent_attached_one_known;  // controller 2 timed out before it ever answered
  } cases[] = {
      {"the agent tells which are attached", std::vector<uint32_t>{2, 3}, true},
      {"the agent does not tell", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // In the first case the agent reports controllers 2 and 3 attached; in the second it reports
    // nothing.
    HostFigures figures({}, c.attached);
    figures.PublishWalk(3, {object});
    // A timeout makes controller 2 known only when the agent listed it as attached.
    figures.NoteTimeout(2);
    figures.NoteTimeout(4);  // attached: never; otherwise: never answered
    figures.NoteExchangeFailure(1);
    auto records = figures.Controllers();
    EXPECT_TRUE(records[3].known && records[3].up);
    EXPECT_GT(records[3].last_answer, 0);
    EXPECT_EQ(records[2].known, c.silent_attached_one_known);
    EXPECT_FALSE(records[2].up);
    // Controller 1's exchange failure and controller 4's timeout make neither known in either
    // case: 1 was never attached or answering, and 4 was never attached.
    EXPECT_FALSE(records[1].known || records[4].known);

    // After an answer, a timeout clears up but keeps known and the objects.
    figures.NoteTimeout(3);
    records = figures.Controllers();
    EXPECT_FALSE(records[3].up);
    EXPECT_EQ(records[3].objects.size(), 1u) << "a stall keeps the last walk";
    // An empty walk still counts as an answer.
    figures.PublishWalk(3, {});
    EXPECT_TRUE(figures.Controllers()[3].up);

    // Slots outside 1 to 4 must be ignored without failing.
    figures.PublishWalk(7, {object});  // ignored
    figures.MarkAnswered(0);           // ignored
  }
}

// Per-controller counters exist for the controllers the agent attached only.
TEST(HostFiguresTest, CountersOnlyForAttachedControllers) {
  // Only controller 1 is attached. Its counters exist from construction, because no call below
  // names it.
  HostFigures figures({}, std::vector<uint32_t>{1});
  figures.NoteRequest(3, 0.5, true);
  figures.NoteTimeout(3);
  std::set<std::string> controllers;
  // This collects every controller label value across all families; controller 3's request and
  // timeout must add none.
  for (const auto& family : figures.registry()->Collect())
    for (const auto& metric : family.metric)
      for (const auto& label : metric.label)
        if (label.name == "controller") controllers.insert(label.value);
  EXPECT_EQ(controllers, std::set<std::string>{"1"});
}

}  // namespace
}  // namespace kavhost
