// kavsnmpd's handling of the agent's reports: each goes to the log, and a
// report of dropped traps or of events lost to a controller's ring also counts
// in the metrics endpoint's figures.
#include <gtest/gtest.h>

#include <prometheus/registry.h>

#include <string>

#include "host/HostLog.h"
#include "host/metrics/HostFigures.h"
#include "platform/event_log.h"
#include "win32/KavSnmpAgent/AgentReports.h"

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
  Report(kAgentReportNote, &five);              // another report: logged only
  Report(kAgentReportTrapsDropped, nullptr);    // no count: logged only
  const DWORD sixteen = 16;
  Report(kAgentReportEventsLost, &sixteen);     // overwritten unread: never a trap
  Report(kAgentReportEventsLost, nullptr);
  KavSetEventLogSink(nullptr);
  kavhost::SetActiveFigures(nullptr);
  EXPECT_EQ(DroppedTotal(figures), 28);
}

}  // namespace
