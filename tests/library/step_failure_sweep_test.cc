// Every operation that makes more than one exchange, with its k-th exchange
// failing, for every k and each way an exchange fails (no reply, a status
// letter, a broken frame). The exchanges reach an in-process simulated
// controller; only the failing one is answered by the sweep instead. Each
// case checks the operation's status, that nothing is sent after a failure
// that ends the operation, and that the same object works afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "library/commands/CKavlib.h"
#include "sim/Simulator.h"
#include "tests/sim/DriverHost.h"
#include "tests/support/ScriptedTransport.h"

namespace {

using kavtest::Bytes;
using kavtest::ScriptedReply;
using kavtest::SentExchange;

// Port 0: a kind-1 controller with a parameter block, a volume set on a raid
// set and free devices. Port 1: a kind-3 controller with monitor units.
const char* const kScenario = R"({
  "name": "controllers for the step-failure sweep",
  "controllers": [{
    "port": 0, "kind": 1, "firmware_version": "V1.50 2026-05-11", "event_slots": 64,
    "init_seconds": 0,
    "raid_sets": [{"members": [0, 1]}],
    "volumes": [{"name": "Volume#00", "raid_set": 0, "capacity_mb": 500}],
    "disks": [
      {"number": 0, "capacity_mb": 1000, "state": "member", "raid_set": 0},
      {"number": 1, "capacity_mb": 1000, "state": "member", "raid_set": 0},
      {"number": 2, "capacity_mb": 1000}, {"number": 3, "capacity_mb": 1000},
      {"number": 4, "capacity_mb": 1000}
    ],
    "web_pages": {"/": "<html>sweep</html>"},
    "parameters": {"73": 5, "39": "192.168.10.5"}
  }, {
    "port": 1, "kind": 3, "firmware_version": "V2.10 2026-08-01", "highest_unit": 1,
    "layout_188": 9, "layout_177": 128, "init_seconds": 0,
    "disks": [
      {"number": 0, "unit": 0, "capacity_mb": 2000}, {"number": 1, "unit": 0, "capacity_mb": 2000},
      {"number": 0, "unit": 1, "capacity_mb": 2000}, {"number": 1, "unit": 1, "capacity_mb": 2000}
    ],
    "monitor_units": [{
      "name": "Enclosure 0",
      "groups": [
        {"text": "Enclosure 0", "count": 1},
        {"text": "12V 5V", "values": [[12160, 12000], [5040, 5000]]},
        {"text": "Fan 1", "values": [[3260, 1200]]},
        {"text": "Temperature", "values": [[38, 60]]},
        {"text": "Power Supply", "values": [[1, 1]]}
      ],
      "battery": 96
    }]
  }]
})";

enum class Failure { kNoReply, kLetter, kBadFrame };
constexpr Failure kFailures[] = {Failure::kNoReply, Failure::kLetter, Failure::kBadFrame};

const char* Name(Failure f) {
  switch (f) {
    case Failure::kNoReply:
      return "no reply";
    case Failure::kLetter:
      return "status letter E";
    case Failure::kBadFrame:
      return "bad frame";
  }
  return "?";
}

// The status SendCommand gives for a failed exchange.
int StatusOf(Failure f) {
  switch (f) {
    case Failure::kNoReply:
      return KAV_REPLY_TIMEOUT;
    case Failure::kLetter:
      return 'E';
    case Failure::kBadFrame:
      return KAV_BAD_FRAME;
  }
  return -1;
}

ScriptedReply FailedReply(Failure f) {
  switch (f) {
    case Failure::kNoReply:
      return ScriptedReply::Result(kTransportNoReply);
    case Failure::kLetter:
      return ScriptedReply::Status('E');
    case Failure::kBadFrame: {
      Bytes frame = kavtest::StatusReply('A');
      frame.back() ^= 0x5A;  // the checksum no longer matches
      return ScriptedReply::Raw(frame);
    }
  }
  return ScriptedReply::Result(kTransportNoReply);
}

// A transport whose exchanges go to a simulated controller, except the one the
// sweep makes fail.
struct SimulatedLink {
  kavsim::Controller* controller = nullptr;
  int fail_at = 0;  // 1-based exchange number counted from Arm; 0: none
  Failure failure = Failure::kNoReply;
  int counted = 0;

  ScriptedReply Answer(const SentExchange& sent) {
    if (fail_at != 0 && ++counted == fail_at) return FailedReply(failure);
    kavsim::testing::DriverHost host(*controller);
    kavsim::testing::Reply reply = host.Transact(sent.request);
    if (!reply.ok) return ScriptedReply::Result(kTransportNoReply);
    return ScriptedReply::Raw(reply.frame);
  }
};

// What a failure of exchange k gives: the status, and how many exchanges the
// operation makes in all (-1: not checked beyond "more than k").
struct Expected {
  int status;
  int exchanges;
};
// k, how exchange k failed, and the exchanges of a clean run.
using Rule = std::function<Expected(int k, Failure f, int clean)>;

// Every exchange's failure ends the operation with that exchange's status.
Expected EndsThere(int k, Failure f, int) { return {StatusOf(f), k}; }

struct Operation {
  const char* name;
  int port;
  std::function<void(CKavlib&, kavsim::Controller&)> prepare;  // before the sweep arms
  std::function<int(CKavlib&, kavsim::Controller&)> run;
  Rule rule = EndsThere;
  bool attaches = false;  // the operation is Attach itself, on a fresh object
};

Bytes PassThroughSpecification(uint8_t device, Bytes parameters) {
  Bytes s = {11, 0, 0, 0, device};
  s.insert(s.end(), parameters.begin(), parameters.end());
  return s;
}

Bytes DeviceList(std::initializer_list<std::pair<uint8_t, uint8_t>> entries) {
  Bytes out = {static_cast<uint8_t>(entries.size()), 0, 0, 0};
  for (const auto& [unit, device] : entries) out.insert(out.end(), {unit, device});
  return out;
}

// A volume set edit: volume 0, a new name, the capacity kept, 128 KB stripes.
Bytes VolumeEdit() {
  Bytes edit(37, 255);
  std::memcpy(edit.data(), "\x25\0\0\0", 4);
  edit[4] = 0;
  std::fill(edit.begin() + 5, edit.begin() + 21, 0);
  std::memcpy(edit.data() + 5, "Renamed", 7);
  const double keep = 0.0;
  std::memcpy(edit.data() + 21, &keep, 8);
  edit[30] = 4;
  return edit;
}

void MakePassThrough(CKavlib& lib, kavsim::Controller&) {
  const Bytes disk = PassThroughSpecification(4, {1, 2, 3, 4, 5, 6});
  ASSERT_EQ(lib.CreatePassThroughDisk(disk.data()), KAV_OK);
}

void SeeLog(CKavlib& lib, kavsim::Controller&) {
  int count = 0;
  ASSERT_EQ(lib.ReadEvents(1, &count), KAV_OK);  // the log as it stands is seen
}

void LogEvents(CKavlib& lib, kavsim::Controller& c) {
  SeeLog(lib, c);
  for (int i = 0; i < 20; ++i) c.AppendEvent(3, 1, i, "Dev" + std::to_string(i));
}

std::vector<Operation> Operations() {
  auto none = [](CKavlib&, kavsim::Controller&) {};
  std::vector<Operation> ops;
  ops.push_back({"Attach", 0, none, nullptr,
                 // A failed subsystem query only means "not JBOD": the
                 // system information is still read.
                 [](int k, Failure f, int clean) {
                   const int failed = StatusOf(f);
                   return k == 1 ? Expected{KAV_OK, clean} : Expected{failed, k};
                 },
                 true});
  // Mode 0 reads the whole ring once. The event pointer's answer is one byte,
  // so a status reply to the first or last exchange reads as a pointer value
  // (then the pointer seems to have moved, which mode 0 does not repeat for).
  ops.push_back({"ReadEvents(0)", 0, LogEvents,
                 [](CKavlib& l, kavsim::Controller&) {
                   int count = 0;
                   return l.ReadEvents(0, &count);
                 },
                 [](int k, Failure f, int clean) {
                   if (f == Failure::kLetter && (k == 1 || k == clean))
                     return Expected{KAV_OK, clean};
                   return Expected{StatusOf(f), k};
                 }});
  // Mode 1 repeats a failed attempt and then finds the 20 new events.
  ops.push_back({"ReadEvents(1)", 0, SeeLog,
                 [](CKavlib& l, kavsim::Controller& c) {
                   for (int i = 0; i < 20; ++i) c.AppendEvent(3, 2, i, "More" + std::to_string(i));
                   int count = 0;
                   const int status = l.ReadEvents(1, &count);
                   return status == KAV_OK && count != 20 ? -1 : status;
                 },
                 [](int, Failure, int) {
                   return Expected{KAV_OK, -1};
                 }});
  ops.push_back({"WriteDataArea", 0, none, [](CKavlib& l, kavsim::Controller&) {
                   const std::string text(3000, 'd');
                   return l.WriteDataArea(reinterpret_cast<const uint8_t*>(text.data()),
                                          static_cast<int>(text.size()));
                 }});
  // All frames go in one pass-through exchange; what comes back is the web
  // server's, and a status reply is handed over as it is.
  ops.push_back({"WebPassThrough", 0, none,
                 [](CKavlib& l, kavsim::Controller&) {
                   const std::string request = "GET / HTTP/1.0\r\n\r\n";
                   std::vector<uint8_t> response(kWebResponseCapacity);
                   int length = 0;
                   return l.WebPassThrough(reinterpret_cast<const uint8_t*>(request.data()),
                                           static_cast<int>(request.size()), response.data(),
                                           &length);
                 },
                 [](int k, Failure f, int) {
                   return Expected{f == Failure::kLetter ? KAV_OK : StatusOf(f), k};
                 }});
  ops.push_back({"ModifyVolumeSet", 0, none, [](CKavlib& l, kavsim::Controller&) {
                   const Bytes edit = VolumeEdit();
                   return l.ModifyVolumeSet(edit.data());
                 }});
  ops.push_back({"ModifyPassThroughDisk", 0, MakePassThrough, [](CKavlib& l, kavsim::Controller&) {
                   const Bytes change = PassThroughSpecification(4, {255, 255, 9, 255, 255, 255});
                   return l.ModifyPassThroughDisk(change.data());
                 }});
  ops.push_back(
      {"ModifyPassThroughDiskEx (kind 1)", 0, MakePassThrough, [](CKavlib& l, kavsim::Controller&) {
         Bytes change = PassThroughSpecification(0, {255, 7, 255, 255, 255, 255});
         return l.ModifyPassThroughDiskEx(0, 4, change.data());
       }});
  ops.push_back({"ModifyPassThroughDiskEx (kind 3)", 1,
                 [](CKavlib& l, kavsim::Controller&) {
                   const Bytes disk = PassThroughSpecification(0, {1, 2, 3, 4, 5, 6});
                   ASSERT_EQ(l.CreatePassThroughDiskEx(1, 1, disk.data()), KAV_OK);
                 },
                 [](CKavlib& l, kavsim::Controller&) {
                   Bytes change = PassThroughSpecification(0, {7, 255, 255, 255, 255, 255});
                   return l.ModifyPassThroughDiskEx(1, 1, change.data());
                 }});
  ops.push_back({"RunCommand84Ex", 1, none, [](CKavlib& l, kavsim::Controller&) {
                   const Bytes list = DeviceList({{0, 0}, {0, 1}, {1, 0}});
                   return l.RunCommand84Ex(list.data());
                 }});
  ops.push_back({"RunCommand85Ex", 1, none, [](CKavlib& l, kavsim::Controller&) {
                   const Bytes list = DeviceList({{1, 0}, {1, 1}});
                   return l.RunCommand85Ex(list.data());
                 }});
  // A failed opening is followed by the opening once more, whose status counts.
  ops.push_back({"RunCommand67Ex", 1, none,
                 [](CKavlib& l, kavsim::Controller&) { return l.RunCommand67Ex(1, 4, 255); },
                 [](int k, Failure f, int) {
                   const int failed = StatusOf(f);
                   return k == 1 ? Expected{KAV_OK, 2} : Expected{failed, k};
                 }});
  ops.push_back({"GetMonitorUnitStatus", 1, none,
                 [](CKavlib& l, kavsim::Controller&) {
                   std::vector<uint8_t> record(kMonitorUnitStatusSize);
                   return l.GetMonitorUnitStatus(0, record.data());
                 },
                 // The unit record and the value list are needed; a group whose
                 // text (two exchanges: the unit record, then the text) cannot
                 // be read is left empty; the battery reading is needed again.
                 [](int k, Failure f, int clean) {
                   if (k <= 2 || k == clean) return Expected{StatusOf(f), k};
                   return Expected{KAV_OK, k % 2 == 1 ? clean - 1 : clean};
                 }});
  // The parameter block's getters read the block piece by piece (the piece
  // past the end answers 'T'), then the subsystem record for the layout,
  // without which the parameters cannot be found.
  auto getter = [](int k, Failure f, int clean) {
    return k < clean ? Expected{StatusOf(f), k} : Expected{KAV_NOT_AVAILABLE, clean};
  };
  // GetAddressRecord reads where layout 0 keeps its fields when the layout
  // cannot be had.
  auto address_getter = [](int k, Failure f, int clean) {
    return k < clean ? Expected{StatusOf(f), k} : Expected{KAV_OK, clean};
  };
  ops.push_back({"ReadParameterBlock (GetParamBytes)", 0, none,
                 [](CKavlib& l, kavsim::Controller&) {
                   uint8_t bytes[kParamBytesSize];
                   return l.GetParamBytes(bytes);
                 },
                 getter});
  ops.push_back({"GetAddressRecord", 0, none,
                 [](CKavlib& l, kavsim::Controller&) {
                   uint8_t record[kAddressRecordSize];
                   return l.GetAddressRecord(record);
                 },
                 address_getter});
  ops.push_back({"GetParams39", 0, none,
                 [](CKavlib& l, kavsim::Controller&) {
                   std::vector<uint8_t> record(kParams39Size);
                   return l.GetParams39(record.data());
                 },
                 getter});
  ops.push_back({"GetParams43", 0, none,
                 [](CKavlib& l, kavsim::Controller&) {
                   std::vector<uint8_t> record(kParams43Size);
                   return l.GetParams43(record.data());
                 },
                 getter});
  ops.push_back({"GetParams88", 0, none,
                 [](CKavlib& l, kavsim::Controller&) {
                   uint8_t record[kParams88Size];
                   return l.GetParams88(record);
                 },
                 getter});
  // SetParameter: the subsystem record gives the layout; without it the
  // parameter cannot be placed.
  auto setter = [](int k, Failure f, int) {
    const int failed = StatusOf(f);
    return k == 1 ? Expected{KAV_NOT_AVAILABLE, 1} : Expected{failed, k};
  };
  ops.push_back({"SetParameter (SetParam73)", 0, none,
                 [](CKavlib& l, kavsim::Controller&) { return l.SetParam73(7); }, setter});
  ops.push_back({"SetParameter (SetParam39)", 0, none,
                 [](CKavlib& l, kavsim::Controller&) { return l.SetParam39("10.1.2.3"); }, setter});
  ops.push_back({"SetParameter (SetParam43To45)", 0, none,
                 [](CKavlib& l, kavsim::Controller&) { return l.SetParam43To45(1, "10.1.2.4"); },
                 setter});
  // Both writes are made whatever the first gives; the first failure is reported.
  ops.push_back(
      {"SetParams40And67", 0, none,
       [](CKavlib& l, kavsim::Controller&) { return l.SetParams40And67("first text", "second"); },
       [](int k, Failure f, int clean) {
         const int failed = StatusOf(f);
         if (k == 1 || k == 3) return Expected{KAV_NOT_AVAILABLE, clean - 1};
         return Expected{failed, clean};
       }});
  ops.push_back({"WriteParameterData", 0, none, [](CKavlib& l, kavsim::Controller&) {
                   std::vector<uint8_t> data(1300);
                   for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7);
                   return l.WriteParameterData(data.data(), static_cast<int>(data.size()));
                 }});
  return ops;
}

class StepFailureSweep : public ::testing::TestWithParam<Operation> {
 protected:
  // A fresh simulated controller and a library object on it, prepared.
  bool Start(const Operation& op) {
    std::string error;
    sim_ = kavsim::Simulator::LoadText(kScenario, &error);
    if (!sim_) {
      ADD_FAILURE() << error;
      return false;
    }
    link_ = SimulatedLink{};
    link_.controller = sim_->At(op.port);
    library_ = std::make_unique<CKavlib>();
    CKavlibTestAccess::SetDataBlockPause(*library_, 0);
    transport_ = new kavtest::ScriptedTransport();
    transport_->SetResponder([this](const SentExchange& sent) { return link_.Answer(sent); });
    if (op.attaches) return true;
    if (library_->Attach(transport_) != KAV_OK) {
      ADD_FAILURE() << "attach";
      return false;
    }
    op.prepare(*library_, *link_.controller);
    if (::testing::Test::HasFatalFailure()) return false;
    transport_->ClearSent();
    return true;
  }
  int Run(const Operation& op) {
    if (op.attaches) return library_->Attach(transport_);
    return op.run(*library_, *link_.controller);
  }
  void Arm(int k, Failure f) {
    link_.fail_at = k;
    link_.failure = f;
    link_.counted = 0;
  }
  void Disarm() { link_.fail_at = 0; }

  std::unique_ptr<kavsim::Simulator> sim_;
  SimulatedLink link_;
  std::unique_ptr<CKavlib> library_;
  kavtest::ScriptedTransport* transport_ = nullptr;  // owned by library_ once attached
};

TEST_P(StepFailureSweep, EachFailedExchangeGivesItsStatus) {
  const Operation& op = GetParam();
  ASSERT_TRUE(Start(op));
  ASSERT_EQ(Run(op), KAV_OK) << "clean run";
  const int clean = static_cast<int>(transport_->Sent().size());
  ASSERT_GE(clean, 1);
  library_.reset();

  for (int k = 1; k <= clean; ++k) {
    for (Failure f : kFailures) {
      SCOPED_TRACE(std::string(op.name) + ": exchange " + std::to_string(k) + " of " +
                   std::to_string(clean) + ", " + Name(f));
      ASSERT_TRUE(Start(op));
      Arm(k, f);
      const int status = Run(op);
      const int sent = static_cast<int>(transport_->Sent().size());
      Disarm();
      const Expected want = op.rule(k, f, clean);
      EXPECT_EQ(status, want.status);
      if (want.exchanges >= 0) {
        EXPECT_EQ(sent, want.exchanges) << "exchanges made";
      } else {
        EXPECT_GT(sent, k) << "the operation goes on after the failure";
      }
      // The same object works afterwards: the operation again, and a plain query.
      transport_->ClearSent();
      if (op.attaches) {
        uint8_t info[kSystemInfoSize];
        EXPECT_EQ(library_->GetSystemInfo(info), KAV_OK) << "after the failure";
      } else {
        EXPECT_EQ(op.run(*library_, *link_.controller), KAV_OK)
            << "the operation after the failure";
        uint8_t info[kSystemInfoSize];
        EXPECT_EQ(library_->GetSystemInfo(info), KAV_OK) << "a query after the failure";
      }
      if (op.attaches && library_->GetTransport() == nullptr) delete transport_;
      library_.reset();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Operations, StepFailureSweep, ::testing::ValuesIn(Operations()),
                         [](const ::testing::TestParamInfo<Operation>& info) {
                           std::string name;
                           for (const char* p = info.param.name; *p != '\0'; ++p) {
                             if (std::isalnum(static_cast<unsigned char>(*p))) name += *p;
                           }
                           return name;
                         });

}  // namespace
