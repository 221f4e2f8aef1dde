// QueryMib against the simulated controller, through the real miniport
// transport and the platform's device calls: the firmware's SNMP engine (built
// on Net-SNMP) answers what our codec sends.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "library/commands/CKavlib.h"
#include "library/transport/WinIoctlInterface.h"
#include "sim/Simulator.h"
#include "sim/snmp/MibView.h"
#include "tests/support/TempDir.h"

namespace {

// GETNEXT walks start at this prefix. It names no object itself, so the first GETNEXT answers with
// the first object of the firmware's view.
const std::vector<uint32_t> kMibRoot = {1, 3, 6, 1, 4, 1, 47319, 1, 1};
// The model object: kMibRoot followed by 1.1.0. Component 10 (the 1 after the root) is the one the
// refusal test replaces to name a missing column.
const std::vector<uint32_t> kModel = {1, 3, 6, 1, 4, 1, 47319, 1, 1, 1, 1, 0};

// The outputs of one QueryMib call as plain values. The presets (status -1, type 0xEE, length -7)
// are values no answer produces, so an output the call left alone stays visible.
struct Answer {
  int status = -1;
  std::vector<uint32_t> oid;
  uint8_t type = 0xEE;
  bool is_integer = false;
  int32_t integer = 0;
  std::string text;
  int value_length = -7;
};

// Passing false for get sends 0, a GETNEXT. On success, count is rewritten to the length of the
// answered name, and only those components are copied from result. Type 2 is read as an int32
// behind value, type 4 as value_length bytes. Any other type leaves integer and text at their
// presets.
Answer Ask(CKavlib& library, const std::vector<uint32_t>& ids, bool get,
           const char* community = nullptr) {
  Answer a;
  int count = static_cast<int>(ids.size());
  uint32_t result[kQueryMibMaxIds];
  void* value = nullptr;
  a.status = library.QueryMib(ids.data(), &count, community, result, &a.type, &value,
                              &a.value_length, get ? 1 : 0);
  // On failure, value is not dereferenced: the refusal test shows a refused call leaves it as it
  // was.
  if (a.status != KAV_OK) return a;
  a.oid.assign(result, result + count);
  if (a.type == 2) {
    a.is_integer = true;
    a.integer = *static_cast<const int32_t*>(value);
  } else if (a.type == 4) {
    a.text.assign(static_cast<const char*>(value), static_cast<size_t>(a.value_length));
  }
  return a;
}

class SnmpQueryMibSim : public ::testing::Test {
 protected:
  // ASSERT in a void helper ends only this helper, not the test. A failed load then shows as a
  // fatal failure, followed by whatever the test does next.
  void Load(const std::string& scenario) {
    std::string error;
    sim_ = kavsim::Simulator::LoadFile(std::string(KAV_SIM_SCENARIO_DIR) + "/" + scenario, &error);
    ASSERT_NE(sim_, nullptr) << error;
    const std::string devices = dir_.path() + "/dev";
    server_ = std::make_unique<kavsim::DeviceServer>(*sim_, devices);
    ASSERT_TRUE(server_->Start(&error)) << error;
    // Set before any Attach in these tests, so the transport opened there looks for devices under
    // this test's own temporary directory and waits at most two seconds.
    setenv("KAV_DEVICE_DIR", devices.c_str(), 1);
    setenv("KAV_DEVICE_TIMEOUT_MS", "2000", 1);
    // The port locks of these controllers are nobody else's business.
    const std::string locks = dir_.path() + "/ipc";
    // The result is not checked; the directory is new for each fixture because dir_ is.
    mkdir(locks.c_str(), 0700);
    setenv("KAV_IPC_DIR", locks.c_str(), 1);
  }
  // expected_status lets a test attach to a controller that is meant to be refused, while still
  // requiring that the port itself opens.
  void Attach(int port, int expected_status = KAV_OK) {
    auto* transport = new WinIoctlInterface();
    ASSERT_TRUE(transport->OpenPort(port));
    ASSERT_EQ(library_.Attach(transport), expected_status);
  }
  // server_ is empty when Load failed before creating it, so Stop is called only on a server that
  // exists.
  void TearDown() override {
    if (server_) server_->Stop();
  }

  // Members are destroyed in reverse order: library_ first, then server_ (which holds a reference
  // to *sim_), then sim_, then dir_, whose files outlive everything using them.
  kavtest::TempDir dir_;
  std::unique_ptr<kavsim::Simulator> sim_;
  std::unique_ptr<kavsim::DeviceServer> server_;
  CKavlib library_;
};

// The expected objects come from the simulator's own state, not from a fixed list, so the walk
// follows whatever the scenario defines.
TEST_F(SnmpQueryMibSim, GetAndGetNextWalkTheWholeMib) {
  Load("two-controllers.json");
  Attach(9);
  std::vector<kavsim::MibObject> view;
  sim_->At(9)->WithState([&view](kavsim::FirmwareState& s) { view = kavsim::BuildMibView(s); });
  // More than 20 objects, so the walk crosses several columns rather than one or two.
  ASSERT_GT(view.size(), 20u);

  const Answer model = Ask(library_, kModel, true);
  ASSERT_EQ(model.status, KAV_OK);
  EXPECT_EQ(model.oid, kModel);
  EXPECT_EQ(model.type, 4);
  EXPECT_EQ(model.text, "KV-1680");

  // GETNEXT from the root visits every object in order, then is refused.
  std::vector<uint32_t> at = kMibRoot;
  for (const kavsim::MibObject& expected : view) {
    const Answer next = Ask(library_, at, false);
    ASSERT_EQ(next.status, KAV_OK);
    ASSERT_EQ(next.oid, expected.name);
    if (expected.is_integer) {
      EXPECT_EQ(next.type, 2);
      EXPECT_EQ(next.value_length, 4);
      EXPECT_EQ(next.integer, expected.integer);
    } else {
      EXPECT_EQ(next.type, 4);
      EXPECT_EQ(next.text, expected.text);
    }
    // Each answer's name becomes the next GETNEXT argument, as a manager's walk does.
    at = next.oid;
  }
  // Past the last object the engine answers noSuchName: refused, not broken.
  EXPECT_EQ(Ask(library_, at, false).status, KAV_ANSWER_REFUSED);
}

TEST_F(SnmpQueryMibSim, ErrorAnswersAreRefusedAndWriteNothing) {
  Load("two-controllers.json");
  Attach(2);
  std::vector<uint32_t> missing = kModel;
  // kModel[10] is 1; 99 names a column the view lacks.
  missing[10] = 99;  // no such column: noSuchName
  int count = static_cast<int>(missing.size());
  // Every output is preset to a value an answer would not write, so the checks below prove the
  // refused call wrote none of them.
  uint32_t result[kQueryMibMaxIds] = {7};
  uint8_t type = 0xEE;
  int32_t sentinel = 0;
  void* value = &sentinel;
  int value_length = -7;
  EXPECT_EQ(
      library_.QueryMib(missing.data(), &count, nullptr, result, &type, &value, &value_length, 1),
      KAV_ANSWER_REFUSED);
  EXPECT_EQ(count, static_cast<int>(missing.size()));
  EXPECT_EQ(result[0], 7u);
  EXPECT_EQ(type, 0xEE);
  EXPECT_EQ(value, &sentinel);
  EXPECT_EQ(value_length, -7);

  // A community the engine does not accept is answered with a status letter.
  sim_->At(2)->WithState([](kavsim::FirmwareState& s) { s.community = "secret"; });
  // Only "not OK" is required; the exact status letter is left to the firmware.
  EXPECT_NE(Ask(library_, kModel, true, "public").status, KAV_OK);
  EXPECT_EQ(Ask(library_, kModel, true, "secret").status, KAV_OK);

  // A firmware that answers only the status letter 'A' gives an empty answer.
  ASSERT_TRUE(sim_->At(2)->SetFaultLetter('A'));
  // The letter is chosen first, then the fault is switched on; from here on the controller answers
  // only with 'A'.
  sim_->At(2)->SetFault(kavsim::Fault::kStatusLetter, true);
  EXPECT_NE(Ask(library_, kModel, true, "secret").status, KAV_OK);
}

TEST_F(SnmpQueryMibSim, OctetStringWithAnEmbeddedZeroIsCutThere) {
  Load("two-controllers.json");
  Attach(2);
  // Nine bytes, with a zero byte at index 2: "KV", zero, "X-1220".
  sim_->At(2)->WithState([](kavsim::FirmwareState& s) { s.model = std::string("KV\0X-1220", 9); });
  const Answer model = Ask(library_, kModel, true);
  ASSERT_EQ(model.status, KAV_OK);
  EXPECT_EQ(model.type, 4);
  // The text stops at the zero byte, so 2 rather than 9.
  EXPECT_EQ(model.value_length, 2);
  EXPECT_EQ(model.text, "KV");
}

TEST_F(SnmpQueryMibSim, JbodIsNotAskedAtAll) {
  Load("jbod.json");
  Attach(0);
  ASSERT_TRUE(library_.IsJbod());
  // Were anything sent, this fault would answer it with 'C' (67).
  ASSERT_TRUE(sim_->At(0)->SetFaultLetter('C'));
  sim_->At(0)->SetFault(kavsim::Fault::kStatusLetter, true);
  // With the fault on, any request that reached the firmware would come back as 'C'.
  // KAV_NOT_AVAILABLE for both GET and GETNEXT therefore shows the library refused before sending.
  EXPECT_EQ(Ask(library_, kModel, true).status, KAV_NOT_AVAILABLE);
  EXPECT_EQ(Ask(library_, kModel, false).status, KAV_NOT_AVAILABLE);
}

}  // namespace
