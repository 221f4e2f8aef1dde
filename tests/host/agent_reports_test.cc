// kavsnmpd's handling of the agent's reports: each goes to the log, a report
// of dropped traps or of events lost to a controller's ring also counts in the
// metrics endpoint's figures, and a report of the settings in force sets the
// notification level and settings-file gauges.
#include <gtest/gtest.h>

#include <prometheus/registry.h>

#include <optional>
#include <string>

#include "host/HostLog.h"
#include "host/metrics/HostFigures.h"
#include "library/agent_api/AgentReports.h"
#include "platform/event_log.h"

namespace {

double DroppedTotal(const kavhost::HostFigures& figures) {
  for (const auto& family : figures.registry()->Collect()) {
    if (family.name.rfind("kav_traps_dropped", 0) == 0) return family.metric.at(0).counter.value;
  }
  ADD_FAILURE() << "no kav_traps_dropped family";
  return -1;
}

void Report(DWORD event_id, const DWORD* count) {
  HANDLE source = RegisterEventSourceA(nullptr, "KavSnmpAgent");
  ASSERT_NE(source, nullptr);
  LPCSTR text[1] = {"Trap queue full"};
  DWORD data = count != nullptr ? *count : 0;
  EXPECT_TRUE(ReportEventA(source, EVENTLOG_WARNING_TYPE, 0, event_id, nullptr, 1,
                           count != nullptr ? sizeof data : 0, text,
                           count != nullptr ? &data : nullptr));
  DeregisterEventSource(source);
}

TEST(AgentReports, DroppedTrapsReportedByTheAgentCountInTheFigures) {
  kavhost::HostFigures figures({"udp:127.0.0.1:162 v1"});
  kavhost::SetActiveFigures(&figures);
  kavhost::LogAgentReports();
  const DWORD five = 5, seven = 7;
  Report(kAgentReportTrapsDropped, &five);
  Report(kAgentReportTrapsDropped, &seven);
  Report(kAgentReportNote, &five);            // another report: logged only
  Report(kAgentReportTrapsDropped, nullptr);  // no count: logged only
  const DWORD sixteen = 16;
  Report(kAgentReportEventsLost, &sixteen);  // overwritten unread: never a trap
  Report(kAgentReportEventsLost, nullptr);
  KavSetEventLogSink(nullptr);
  kavhost::SetActiveFigures(nullptr);
  EXPECT_EQ(DroppedTotal(figures), 28);
}

// The value of an unlabelled gauge, or nothing when it has no series.
std::optional<double> GaugeValue(const kavhost::HostFigures& figures, const std::string& name) {
  for (const auto& family : figures.registry()->Collect()) {
    if (family.name == name && !family.metric.empty()) return family.metric.at(0).gauge.value;
  }
  return std::nullopt;
}

void ReportData(DWORD event_id, const void* data, DWORD size) {
  HANDLE source = RegisterEventSourceA(nullptr, "KavSnmpAgent");
  ASSERT_NE(source, nullptr);
  LPCSTR text[1] = {"Settings read from /opt/KVADM/SNMP/KavSnmp.ini"};
  EXPECT_TRUE(ReportEventA(source, EVENTLOG_INFORMATION_TYPE, 0, event_id, nullptr, 1, size, text,
                           const_cast<void*>(data)));
  DeregisterEventSource(source);
}

// The gauges have no series until the agent reports its settings (the first
// report in this program), then follow every report; a report kept from before
// the figures were made shows in them at once, as the agent reports at start-up
// before kavsnmpd's endpoint runs. A negative level sends no trap and shows as
// 0; reports of another size or id change nothing.
TEST(AgentReports, SettingsReportsSetTheLevelAndSettingsFileGauges) {
  kavhost::LogAgentReports();
  {
    kavhost::HostFigures before({});
    kavhost::SetActiveFigures(&before);
    EXPECT_EQ(GaugeValue(before, "kav_trap_notification_level"), std::nullopt);
    EXPECT_EQ(GaugeValue(before, "kav_settings_file_read"), std::nullopt);
    kavhost::SetActiveFigures(nullptr);
  }
  const AgentSettingsReport first = {3, 1};
  ReportData(kAgentReportSettings, &first, sizeof first);  // no figures yet

  kavhost::HostFigures figures({});
  EXPECT_EQ(GaugeValue(figures, "kav_trap_notification_level"), 3);
  EXPECT_EQ(GaugeValue(figures, "kav_settings_file_read"), 1);
  kavhost::SetActiveFigures(&figures);
  const struct {
    AgentSettingsReport report;
    double level, read;
  } cases[] = {
      {{2, 1}, 2, 1}, {{0, 0}, 0, 0}, {{-5, 1}, 0, 1}, {{7, 1}, 7, 1}, {{4, 0}, 4, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.report.level);
    ReportData(kAgentReportSettings, &c.report, sizeof c.report);
    EXPECT_EQ(GaugeValue(figures, "kav_trap_notification_level"), c.level);
    EXPECT_EQ(GaugeValue(figures, "kav_settings_file_read"), c.read);
  }
  const AgentSettingsReport other = {1, 1};
  ReportData(kAgentReportSettings, &other, sizeof other - 1);
  ReportData(kAgentReportNote, &other, sizeof other);
  ReportData(kAgentReportSettings, nullptr, 0);
  EXPECT_EQ(GaugeValue(figures, "kav_trap_notification_level"), 4);
  EXPECT_EQ(GaugeValue(figures, "kav_settings_file_read"), 0);
  KavSetEventLogSink(nullptr);
  kavhost::SetActiveFigures(nullptr);
}

}  // namespace
