// The tray tool's start-up with each resource call failing in turn: the k-th
// CreateEventA, CreateThread or LocalAlloc of the start-up (the single-instance
// rule, the dialog, controller detection on two simulated controllers) fails
// for every k until a start-up makes no more such calls. Every start-up ends
// cleanly: the dialog runs, each controller is either recorded or left out
// whole, and nothing leaks (LeakSanitizer, when the program ends).
#include <gtest/gtest.h>

#include <string>

#include "CKavSnmpConfApp.h"
#include "CKavSnmpConfDlg.h"
#include "ControllerTable.h"
#include "platform/testing.h"
#include "sim/Simulator.h"
#include "tray_fakes.h"

namespace {

class InitDialogRunner : public DialogRunner {
 public:
  INT_PTR RunModal(CKavSnmpConfDlg& dialog) override {
    ++runs;
    FakeHost host;
    dialog.SetHost(&host);
    dialog.OnInitDialog();
    return IDCANCEL;
  }
  int runs = 0;
};

TEST(TrayStartUpSweep, EachFailedResourceCallEndsCleanly) {
  struct {
    KavCallFault call;
    const char* name;
  } calls[] = {{KAV_FAULT_CREATE_EVENT, "CreateEventA"},
               {KAV_FAULT_CREATE_THREAD, "CreateThread"},
               {KAV_FAULT_LOCAL_ALLOC, "LocalAlloc"}};
  for (const auto& c : calls) {
    for (int k = 1;; ++k) {
      SCOPED_TRACE(std::string(c.name) + " call " + std::to_string(k));
      ASSERT_LT(k, 100);
      TempMachine machine;
      std::string error;
      auto sim = kavsim::Simulator::LoadFile(
          std::string(KAV_SCENARIO_DIR) + "/two-controllers.json", &error);
      ASSERT_NE(sim, nullptr) << error;
      kavsim::DeviceServer server(*sim, (machine.root / "devices").string());
      ASSERT_TRUE(server.Start(&error)) << error;

      FakeBoxes boxes;
      FakeShell shell;
      FakeResources resources;
      InitDialogRunner runner;
      ControllerTable table;
      KavTestFailCall(c.call, k);
      {
        CKavSnmpConfApp app(AppServices{boxes, shell, resources, runner, table, SocketsAvailable});
        EXPECT_FALSE(app.InitInstance());
      }
      const bool failed_one = !KavTestCallFaultArmed(c.call);
      KavTestFailCall(c.call, 0);
      EXPECT_EQ(runner.runs, 1) << "the dialog runs";
      EXPECT_TRUE(boxes.asked.empty());
      EXPECT_GE(table.count, failed_one ? 1 : 2);
      EXPECT_LE(table.count, 2);
      for (int i = 0; i < table.count; ++i) {
        EXPECT_NE(table.records[i].library.GetTransport(), nullptr)
            << "record " << i << " is whole";
      }
      if (!failed_one) {  // the start-up made fewer than k such calls
        // Opening a controller takes one LocalAlloc: the sweep reached both.
        if (c.call == KAV_FAULT_LOCAL_ALLOC) EXPECT_GE(k - 1, 2);
        break;
      }
    }
  }
}

}  // namespace
