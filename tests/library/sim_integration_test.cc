// The library against the in-process simulated controller, through the real
// miniport transport and the platform's device calls: attach, records, data
// area, web pass-through, incremental event reads, the transport's time-out
// paths under the simulator's faults, and the port mutex held by someone else.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "library/commands/CKavlib.h"
#include "library/transport/WinIoctlInterface.h"
#include "platform/windows.h"
#include "sim/Simulator.h"
#include "tests/library/ServedSimulator.h"
#include "tests/support/ScriptedTransport.h"

namespace {

// One exchange of `request` through the transport with the given time-out;
// the reply lands in `reply`.
int TransactFrame(KavInterface& transport, const std::vector<uint8_t>& request,
                  std::vector<uint8_t>& reply, uint32_t timeout) {
  TransferRequest r;
  r.timeout = timeout;
  r.request = request.data();
  r.request_length = static_cast<int>(request.size());
  r.reply = reply.data();
  r.reply_capacity = static_cast<int>(reply.size());
  r.frame_length = &FrameLength;
  // The frame-length and checksum functions let the transport find where a reply ends and check
  // it, as SendCommand's own exchanges do.
  r.checksum = &FrameChecksum;
  return transport.Transact(r);
}

// Port 3 holds a RAID controller with a 32-slot event ring that already has one event. Port 5
// holds a JBOD subsystem with one pass-through disk, and port 2 has no controller.
const char* const kRaidScenario = R"({
  "name": "one RAID controller with a small event ring",
  "controllers": [{
    "port": 3, "kind": 1, "event_slots": 32,
    "raid_sets": [{"name": "Raid Set # 00", "state": "normal", "members": [0, 1], "capacity_mb": 2000, "free_mb": 0}],
    "volumes": [{"name": "Volume#00", "raid_set": 0, "level": 1, "capacity_mb": 1000, "stripe_kb": 64, "state": "normal"}],
    "disks": [
      {"number": 0, "model": "KVD-1000 SATA", "serial": "S1", "firmware": "1", "capacity_mb": 1000, "state": "member", "raid_set": 0, "temperature": 30},
      {"number": 1, "model": "KVD-1000 SATA", "serial": "S2", "firmware": "1", "capacity_mb": 1000, "state": "member", "raid_set": 0, "temperature": 31}
    ],
    "hardware_monitor": {
      "voltages": [{"name": "12V", "mv": 12160}, {"name": "5V", "mv": 5040}],
      "fans": [{"name": "Fan 1", "rpm": 3260, "limit": 1200}],
      "temperatures": [{"name": "Controller", "celsius": 47}],
      "status": [1],
      "trailer": {"form": "tagged", "value": 100}
    },
    "events": [{"type": 2, "code": 8, "name": "Volume#00"}]
  }, {
    "port": 5, "subsystem": "jbod",
    "disks": [{"number": 0, "state": "pass-through"}]
  }]
})";

class SimulatedController : public kavtest::ServedSimulator {
 protected:
  // Each test serves a fresh simulator from this scenario, so faults and logged events never carry
  // over between tests.
  void SetUp() override { Serve(kRaidScenario, "kavlib-sim"); }
  kavsim::Controller& Raid() { return *sim_->At(3); }
};

TEST_F(SimulatedController, OpenPortProbesAndCanMoveOnToTheNextPort) {
  WinIoctlInterface transport;
  // Port 2 has no controller: the probe fails and leaves no handle. The same object can then open
  // port 3.
  EXPECT_FALSE(transport.OpenPort(2));
  EXPECT_EQ(transport.GetHandle(), nullptr);
  EXPECT_TRUE(transport.OpenPort(3));
  EXPECT_NE(transport.GetHandle(), nullptr);
}

TEST_F(SimulatedController, AttachesToARaidControllerAndReadsItsRecords) {
  ASSERT_EQ(OpenAndAttach(3), KAV_OK);
  CKavlib& lib = *library_;
  EXPECT_FALSE(lib.IsJbod());
  EXPECT_TRUE(lib.HasEventBuffers());
  EXPECT_EQ(lib.CheckSubsystem(), KAV_OK);
  // Attach caches the controller's system-info record byte for byte.
  EXPECT_EQ(std::memcmp(lib.CachedSystemInfo(), Raid().SystemInfo().data(), kSystemInfoSize), 0);
  EXPECT_EQ(CKavlibTestAccess::EventRingPages(lib), 2);

  uint8_t record[512];
  EXPECT_EQ(lib.GetRaidSetInfo(0, record), KAV_OK);
  EXPECT_NE(record[61], 0);
  // Numbers past the scenario's one RAID set, one volume and two disks read as empty records
  // rather than errors.
  EXPECT_EQ(lib.GetRaidSetInfo(7, record), KAV_EMPTY_RECORD);
  EXPECT_EQ(lib.GetVolumeSetInfo(0, record), KAV_OK);
  EXPECT_EQ(lib.GetVolumeSetInfo(9, record), KAV_EMPTY_RECORD);
  EXPECT_EQ(lib.GetDeviceInfo(1, record), KAV_OK);
  EXPECT_EQ(lib.GetDeviceInfoEx(0, 1, record), KAV_OK);
  EXPECT_EQ(lib.GetDeviceInfo(12, record), KAV_EMPTY_RECORD);

  uint16_t values[kHardwareMonitorValues];
  ASSERT_EQ(lib.GetHardwareMonitor(1, values), KAV_OK);
  // Group 1 returns the count of voltages (2) followed by the millivolts. Group 6 returns the
  // single tagged trailer value of 100.
  EXPECT_EQ(values[0], 2);
  EXPECT_EQ(values[1], 12160);
  EXPECT_EQ(values[2], 5040);
  ASSERT_EQ(lib.GetHardwareMonitor(6, values), KAV_OK);
  EXPECT_EQ(values[0], 1);
  EXPECT_EQ(values[1], 100);

  EXPECT_EQ(lib.SendPrefixedText16("hello"), KAV_OK);
  EXPECT_EQ(Raid().LastText(16), "hello");
  EXPECT_EQ(lib.SetControllerTime(0), KAV_OK);
}

TEST_F(SimulatedController, AttachesToAJbodSubsystem) {
  ASSERT_EQ(OpenAndAttach(5), KAV_OK);
  EXPECT_TRUE(library_->IsJbod());
  EXPECT_FALSE(library_->HasEventBuffers());
  uint8_t record[512];
  EXPECT_EQ(library_->GetRaidSetInfo(0, record), KAV_NOT_AVAILABLE);
  EXPECT_EQ(library_->GetSubsystemInfo(record), KAV_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(record), 20), "Kavor JBOD Subsystem");
  int count = -1;
  EXPECT_EQ(library_->ReadEvents(0, &count), KAV_NOT_AVAILABLE);
}

TEST_F(SimulatedController, WritesTheDataArea) {
  ASSERT_EQ(OpenAndAttach(3), KAV_OK);
  const std::string text = "the host's notes for this controller";
  ASSERT_EQ(library_->WriteDataArea(reinterpret_cast<const uint8_t*>(text.data()),
                                    static_cast<int>(text.size())),
            KAV_OK);
  const auto area = Raid().DataArea();
  ASSERT_GE(area.size(), text.size() + 2);
  // The data area starts with the text length in the first byte and 0 in the second, followed by
  // the text.
  EXPECT_EQ(area[0], text.size());
  EXPECT_EQ(area[1], 0);
  EXPECT_EQ(std::string(area.begin() + 2, area.begin() + 2 + static_cast<long>(text.size())), text);
}

TEST_F(SimulatedController, WebPassThroughAnswersHttp) {
  ASSERT_EQ(OpenAndAttach(3), KAV_OK);
  std::string request = "GET / HTTP/1.0\r\nHost: controller\r\n";
  // The 1500 bytes of padding make the request too long for one frame.
  request += "X-Padding: " + std::string(1500, 'p') + "\r\n\r\n";  // two frames
  std::vector<uint8_t> response(kWebResponseCapacity);
  int length = 0;
  ASSERT_EQ(library_->WebPassThrough(reinterpret_cast<const uint8_t*>(request.data()),
                                     static_cast<int>(request.size()), response.data(), &length),
            KAV_OK);
  ASSERT_GE(length, 4);
  EXPECT_EQ(std::string(response.begin(), response.begin() + 4), "HTTP");
}

TEST_F(SimulatedController, ReadsEventsIncrementallyAcrossTheRingsEnd) {
  ASSERT_EQ(OpenAndAttach(3), KAV_OK);
  CKavlib& lib = *library_;
  int count = -1;
  // The first read from 0 reports all 32 slots. A read from 1 with nothing new logged reports 0.
  ASSERT_EQ(lib.ReadEvents(0, &count), KAV_OK);
  EXPECT_EQ(count, 32);
  ASSERT_EQ(lib.ReadEvents(1, &count), KAV_OK);
  EXPECT_EQ(count, 0);

  int logged = 0;
  // 32 slots: batches of 7 and 13 carry the pointer past the ring's end several times.
  for (int batch : {7, 13, 13, 13, 1}) {
    for (int i = 0; i < batch; ++i) {
      Raid().AppendEvent(3, 7, i % 4, "Dev" + std::to_string(++logged));
    }
    ASSERT_EQ(lib.ReadEvents(1, &count), KAV_OK);
    ASSERT_EQ(count, batch);
    for (int i = 0; i < batch; ++i) {
      uint8_t record[kEventRecordSize];
      // Events come back newest first: index i holds the event logged i places before the last
      // one.
      ASSERT_EQ(lib.GetEvent(i, record), 1);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(record + 16)),
                "Dev" + std::to_string(logged - i));
    }
    // After each read the library's remembered pointer matches the controller's, so the next read
    // starts where this one stopped.
    EXPECT_EQ(CKavlibTestAccess::PreviousEventPointer(lib), Raid().EventPointer());
  }
}

TEST_F(SimulatedController, RepliesInPiecesOrLateStillArrive) {
  ASSERT_EQ(OpenAndAttach(3), KAV_OK);
  uint8_t info[kSystemInfoSize];
  for (const char* fault : {"split-reply", "delay-reply"}) {
    ASSERT_TRUE(Raid().SetFault(fault, true));
    // A reply delivered in pieces or late is still assembled into one good exchange.
    EXPECT_EQ(library_->GetSystemInfo(info), KAV_OK) << fault;
    ASSERT_TRUE(Raid().SetFault(fault, false));
  }
}

TEST_F(SimulatedController, BrokenRepliesGiveTheirStatusAndTheNextCommandWorks) {
  ASSERT_EQ(OpenAndAttach(3), KAV_OK);
  uint8_t info[kSystemInfoSize];
  struct Case {
    const char* fault;
    int status;
  } cases[] = {{"bad-checksum", KAV_BAD_FRAME},
               {"bad-header", KAV_BAD_FRAME},
               {"oversize-reply", KAV_READ_FAILED},
               {"status-letter", 'E'}};
  for (const auto& c : cases) {
    ASSERT_TRUE(Raid().SetFault(c.fault, true));
    EXPECT_EQ(library_->GetSystemInfo(info), c.status) << c.fault;
    ASSERT_TRUE(Raid().SetFault(c.fault, false));
    EXPECT_EQ(library_->GetSystemInfo(info), KAV_OK) << "after " << c.fault;
  }
}

// The name OpenPort(3) gives the port's mutex.
const std::string kPort3Mutex = std::string(kPortMutexPrefix) + "3";

// The exchange on its own, with small time-outs.
TEST_F(SimulatedController, TransportTimeOutsUnderFaults) {
  WinIoctlInterface transport;
  ASSERT_TRUE(transport.OpenPort(3));
  const auto request = kavtest::CommandFrame(35);
  std::vector<uint8_t> reply(0x30000);
  auto exchange = [&](uint32_t timeout) {
    return TransactFrame(transport, request, reply, timeout);
  };
  struct Case {
    const char* fault;
    int result;
  } cases[] = {{"refuse-writes", kTransportNotWritten},
               {"fail-control", kTransportNotWritten},
               {"no-answer", kTransportNoReply}};
  for (const auto& c : cases) {
    ASSERT_TRUE(Raid().SetFault(c.fault, true));
    EXPECT_EQ(exchange(30), c.result) << c.fault;
    ASSERT_TRUE(Raid().SetFault(c.fault, false));
    // With the fault cleared, an exchange with time-out 0 returns 262, the same count the stalled
    // test below expects for this command's reply.
    EXPECT_EQ(exchange(0), 262) << "after " << c.fault;
  }
  // The port mutex is free again: another handle takes it at once.
  HANDLE other = CreateMutexA(nullptr, FALSE, kPort3Mutex.c_str());
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(WaitForSingleObject(other, 0), WAIT_OBJECT_0);
  ReleaseMutex(other);
  CloseHandle(other);
}

}  // namespace

namespace {

// Two library objects on one port, each with its own transport, from two
// threads: the port mutex keeps their exchanges from interleaving.
TEST_F(SimulatedController, TwoThreadsOnOnePortNeverInterleave) {
  auto worker = [](int* failures) {
    // Each thread makes its own transport. It deletes the transport itself only when Attach failed
    // without keeping it.
    auto* transport = new WinIoctlInterface();
    CKavlib library;
    if (!transport->OpenPort(3) || library.Attach(transport) != KAV_OK) {
      if (library.GetTransport() == nullptr) delete transport;
      ++*failures;
      return;
    }
    const std::string request = "GET / HTTP/1.0\r\n\r\n";
    std::vector<uint8_t> response(kWebResponseCapacity);
    uint8_t info[kSystemInfoSize];
    // Forty rounds of system info and web pass-through. Any status other than KAV_OK, or an answer
    // not starting with "HTTP", counts as a failure.
    for (int i = 0; i < 40; ++i) {
      int length = 0;
      if (library.GetSystemInfo(info) != KAV_OK) ++*failures;
      if (library.WebPassThrough(reinterpret_cast<const uint8_t*>(request.data()),
                                 static_cast<int>(request.size()), response.data(),
                                 &length) != KAV_OK ||
          length < 4 || std::memcmp(response.data(), "HTTP", 4) != 0) {
        ++*failures;
      }
    }
  };
  int failures_a = 0;
  int failures_b = 0;
  // Both threads start at once on port 3, so their exchanges compete for the port mutex.
  std::thread a(worker, &failures_a);
  std::thread b(worker, &failures_b);
  a.join();
  b.join();
  EXPECT_EQ(failures_a, 0);
  EXPECT_EQ(failures_b, 0);
}

}  // namespace

namespace {

// One exchange on its own with the given time-out; command 50 leaves its text
// in the simulated controller, which shows whether the request was written.
int SetNameExchange(WinIoctlInterface& transport, const std::string& name, uint32_t timeout) {
  kavtest::Bytes payload(16, 0);
  // The payload is 16 bytes: the name's length in the first byte, then the name.
  payload[0] = static_cast<uint8_t>(name.size());
  std::copy(name.begin(), name.end(), payload.begin() + 1);
  std::vector<uint8_t> reply(0x30000);
  return TransactFrame(transport, kavtest::CommandFrame(50, payload), reply, timeout);
}

// A controller that hangs and then resumes: the exchange waiting for it gets
// its reply as soon as it does, long before its own time-out.
TEST_F(SimulatedController, StalledExchangeCompletesWhenTheControllerResumes) {
  WinIoctlInterface transport;
  ASSERT_TRUE(transport.OpenPort(3));
  // "no-answer" makes the controller take the request but hold back its reply.
  ASSERT_TRUE(Raid().SetFault("no-answer", true));
  const auto request = kavtest::CommandFrame(35);
  std::vector<uint8_t> reply(0x30000);
  auto waiting = std::async(std::launch::async,
                            [&] { return TransactFrame(transport, request, reply, 30000); });
  // The request was taken and its reply is held.
  for (int i = 0; i < 500 && Raid().PendingReplyBytes() == 0; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_EQ(Raid().PendingReplyBytes(), 262u);
  // The exchange is still waiting 200 ms later, as it should be.
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);

  ASSERT_TRUE(Raid().SetFault("no-answer", false));
  // Once the fault is cleared, the exchange finishes within 5 s, far short of its 30 s time-out.
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(5)), std::future_status::ready)
      << "completed well within its 30 s time-out";
  ASSERT_EQ(waiting.get(), 262);
  // The system-info record starts 5 bytes into the reply frame.
  EXPECT_EQ(std::memcmp(reply.data() + 5, Raid().SystemInfo().data(), kSystemInfoSize), 0);
}

TEST_F(SimulatedController, ExchangeWaitsForAPortHeldElsewhereAtMostItsTimeOut) {
  WinIoctlInterface transport;
  ASSERT_TRUE(transport.OpenPort(3));
  std::promise<void> taken;
  std::promise<void> let_go;
  std::thread holder([&] {
    // The holder thread takes the port's mutex by name and keeps it until let_go is set.
    HANDLE mutex = CreateMutexA(nullptr, FALSE, kPort3Mutex.c_str());
    WaitForSingleObject(mutex, INFINITE);
    taken.set_value();
    let_go.get_future().wait();
    ReleaseMutex(mutex);
    CloseHandle(mutex);
  });
  taken.get_future().wait();
  const std::string before = Raid().LastText(50);

  // With time-out 200 the exchange waits at least 100 ms for the held mutex. With 0 it gives up at
  // once. Either way it returns kTransportNotWritten within 5 s, and the controller never sees the
  // request.
  for (uint32_t timeout : {200u, 0u}) {
    SCOPED_TRACE(timeout);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(SetNameExchange(transport, "Held", timeout), kTransportNotWritten);
    const auto took = std::chrono::steady_clock::now() - started;
    EXPECT_GE(took, std::chrono::milliseconds(timeout / 2));
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_EQ(Raid().LastText(50), before) << "nothing was written";
  }

  let_go.set_value();
  holder.join();
  // Once the holder lets go, the next exchange gets the port and its text reaches the controller.
  EXPECT_GT(SetNameExchange(transport, "Free", 200), 0);
  EXPECT_EQ(Raid().LastText(50), "Free");
}

TEST_F(SimulatedController, HolderThatDiesLeavesThePortToTheNextExchange) {
#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
  GTEST_SKIP() << "ThreadSanitizer does not model a mutex taken over from a dead process";
#endif
#endif
  WinIoctlInterface transport;
  ASSERT_TRUE(transport.OpenPort(3));
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The child's standard output goes into the pipe, so the test can read its report that it now
  // holds the mutex.
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  char program[] = HOLD_PORT_MUTEX;
  char port[] = "3";
  char* argv[] = {program, port, nullptr};
  pid_t holder = -1;
  ASSERT_EQ(posix_spawn(&holder, program, &actions, nullptr, argv, environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  char said[16] = {};
  // "held 3\n" is 7 bytes, written once the child holds port 3's mutex.
  ASSERT_EQ(read(out[0], said, sizeof said - 1), 7);
  EXPECT_STREQ(said, "held 3\n");

  // While the child holds the mutex, the exchange gives up without writing.
  EXPECT_EQ(SetNameExchange(transport, "Held", 200), kTransportNotWritten);
  // Killing the child leaves the mutex abandoned rather than released.
  kill(holder, SIGKILL);
  waitpid(holder, nullptr, 0);
  close(out[0]);
  // The next exchange takes over the abandoned mutex and writes its request.
  EXPECT_GT(SetNameExchange(transport, "Taken", 200), 0) << "the abandoned mutex is taken over";
  EXPECT_EQ(Raid().LastText(50), "Taken");
  // And released again after the exchange.
  HANDLE other = CreateMutexA(nullptr, FALSE, kPort3Mutex.c_str());
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(WaitForSingleObject(other, 0), WAIT_OBJECT_0);
  ReleaseMutex(other);
  CloseHandle(other);
}

}  // namespace
