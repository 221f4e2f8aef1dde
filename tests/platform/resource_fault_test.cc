// Test hooks that fail the k-th CreateEventA, CreateThread or LocalAlloc, and
// the event log with its host-installed sink.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing.h"
#include "platform/windows.h"

namespace {

DWORD WINAPI Quit(LPVOID) { return 0; }

// One call of the function; true when it succeeded (what it made is released).
bool CallOnce(KavCallFault call) {
  switch (call) {
    case KAV_FAULT_CREATE_EVENT: {
      HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
      if (event != nullptr) CloseHandle(event);
      return event != nullptr;
    }
    case KAV_FAULT_CREATE_THREAD: {
      HANDLE thread = CreateThread(nullptr, 0, Quit, nullptr, 0, nullptr);
      if (thread == nullptr) return false;
      WaitForSingleObject(thread, INFINITE);
      CloseHandle(thread);
      return true;
    }
    case KAV_FAULT_LOCAL_ALLOC: {
      HLOCAL memory = LocalAlloc(LPTR, 16);
      LocalFree(memory);
      return memory != nullptr;
    }
  }
  return false;
}

TEST(ResourceFaultTest, OnlyTheArmedCallFails) {
  for (KavCallFault call :
       {KAV_FAULT_CREATE_EVENT, KAV_FAULT_CREATE_THREAD, KAV_FAULT_LOCAL_ALLOC}) {
    SCOPED_TRACE(static_cast<int>(call));
    EXPECT_FALSE(KavTestCallFaultArmed(call));
    KavTestFailCall(call, 3);
    EXPECT_TRUE(KavTestCallFaultArmed(call));
    EXPECT_TRUE(CallOnce(call));
    EXPECT_TRUE(CallOnce(call));
    EXPECT_TRUE(KavTestCallFaultArmed(call));
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(CallOnce(call));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_FALSE(KavTestCallFaultArmed(call));
    EXPECT_TRUE(CallOnce(call));
    // Disarmed before its call: nothing fails.
    KavTestFailCall(call, 1);
    KavTestFailCall(call, 0);
    EXPECT_TRUE(CallOnce(call));
  }
  // Only the named function counts and fails.
  KavTestFailCall(KAV_FAULT_CREATE_EVENT, 1);
  EXPECT_TRUE(CallOnce(KAV_FAULT_LOCAL_ALLOC));
  EXPECT_TRUE(CallOnce(KAV_FAULT_CREATE_THREAD));
  EXPECT_TRUE(KavTestCallFaultArmed(KAV_FAULT_CREATE_EVENT));
  KavTestFailCall(KAV_FAULT_CREATE_EVENT, 0);
}

std::vector<std::string> g_reports;

void Collect(const KavEventLogRecord* r) {
  std::string data(static_cast<const char*>(r->data != nullptr ? r->data : ""), r->data_size);
  g_reports.push_back(std::string(r->source) + "/" + std::to_string(r->type) + "/" +
                      std::to_string(r->event_id) + "/" + r->text + "/" + data);
}

TEST(EventLogTest, ReportsGoToTheInstalledSink) {
  g_reports.clear();
  KavSetEventLogSink(Collect);
  HANDLE source = RegisterEventSourceA(nullptr, "KavTest");
  ASSERT_NE(source, nullptr);
  LPCSTR two[] = {"first", "second"};
  EXPECT_TRUE(ReportEventA(source, EVENTLOG_WARNING_TYPE, 0, 7, nullptr, 2, 0, two, nullptr));
  EXPECT_TRUE(
      ReportEventA(source, EVENTLOG_INFORMATION_TYPE, 0, 0, nullptr, 0, 0, nullptr, nullptr));
  char data[] = "xyz";
  EXPECT_TRUE(ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, 9, nullptr, 1, 3, two, data));
  EXPECT_FALSE(ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, 9, nullptr, 1, 3, two, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, nullptr, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_TRUE(DeregisterEventSource(source));
  EXPECT_FALSE(ReportEventA(source, EVENTLOG_ERROR_TYPE, 0, 0, nullptr, 1, 0, two, nullptr));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
  EXPECT_FALSE(DeregisterEventSource(source));
  EXPECT_EQ(RegisterEventSourceA("server", "KavTest"), nullptr);
  EXPECT_EQ(RegisterEventSourceA(nullptr, ""), nullptr);
  KavSetEventLogSink(nullptr);
  EXPECT_EQ(g_reports, (std::vector<std::string>{"KavTest/2/7/first second/", "KavTest/4/0//",
                                                 "KavTest/1/9/first/xyz"}));
}

}  // namespace
