// kavsim and kavsimctl end to end: a running kavsim reached through the
// platform's device calls and over loopback TCP, events and faults injected
// with kavsimctl, and clear failures for bad arguments and unknown ports.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "DeviceLinks.h"
#include "DriverHost.h"
#include "tests/support/TempDir.h"
#include "platform/windows.h"
#include "sim/server/ControlChannel.h"
#include "sim/server/TcpSocket.h"
#include "sim/server/UnixSocket.h"

// Spawn hands this environment to every child, so KAV_DEVICE_DIR set with setenv in a test reaches
// the kavsimctl it starts.
extern char** environ;

namespace kavsim::testing {
namespace {

// Holds one finished run of a program: its exit status and the whole text it wrote to stdout and
// stderr, read back from files after it exited.
struct ToolRun {
  // Also stays -1 when the program could not be spawned at all, and then out and err stay empty.
  int status = -1;  // exit code, or -1 when it did not exit normally
  std::string out, err;
};

// Reads a whole file into a string. A file that cannot be opened gives an empty string, so a
// missing output file reads as no output.
std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Starts program with args, with its stdout and stderr sent to the files out and err. Each file is
// truncated first, so it holds only this run's text. The argv pointers point into program and
// args, which outlive the posix_spawn call. posix_spawn does not search PATH, so program must be a
// path. Returns -1 when the spawn fails.
pid_t Spawn(const std::string& program, const std::vector<std::string>& args,
            const std::string& out, const std::string& err) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  pid_t pid = -1;
  // posix_spawn reports failure through its return value, not through pid, so pid is reset to -1
  // here for callers to test.
  if (posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&fa);
  return pid;
}

// Blocks until the child ends. A child killed by a signal, or a failed waitpid, gives -1, so only
// a normal exit yields its exit code.
int Wait(pid_t pid) {
  int st = 0;
  if (waitpid(pid, &st, 0) != pid) return -1;
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

class KavsimToolTest : public ::testing::Test {
 protected:
  // Runs a program to completion. Every run writes to the same out and err files in the temporary
  // folder, so runs must follow one another and never overlap.
  ToolRun Tool(const char* program, const std::vector<std::string>& args) {
    ToolRun r;
    std::string out = tmp_.path() + "/out", err = tmp_.path() + "/err";
    pid_t pid = Spawn(program, args, out, err);
    if (pid < 0) return r;
    r.status = Wait(pid);
    r.out = Slurp(out);
    r.err = Slurp(err);
    return r;
  }
  // args is taken by value, so the caller's list is not changed. The device folder is put first so
  // that every kavsimctl run talks to the kavsim this test started.
  ToolRun Ctl(std::vector<std::string> args) {
    args.insert(args.begin(), {"--device-dir", Dev()});
    return Tool(KAVSIMCTL, args);
  }
  std::string Dev() const { return tmp_.path() + "/dev"; }

  // Starts kavsim and waits until its control channel answers.
  bool StartKavsim(const std::string& scenario, const std::vector<std::string>& more = {}) {
    // The device folder and the scenario always come first. Extra options such as --tcp-base are
    // appended after them.
    std::vector<std::string> args = {"--device-dir", Dev(), "--scenario", scenario};
    args.insert(args.end(), more.begin(), more.end());
    kavsim_ = Spawn(KAVSIM, args, tmp_.path() + "/kavsim.out", tmp_.path() + "/kavsim.err");
    if (kavsim_ < 0) return false;
    // Polls the control channel up to 500 times, 10 ms apart (about 5 s), until a "ports" request
    // gets an ok reply. If kavsim dies or never answers, the loop runs out and the caller's ASSERT
    // fails. kavsim_ is already set by then, so TearDown still reaps the child.
    for (int i = 0; i < 500; ++i) {
      bool ok = false;
      std::string reply;
      if (SendControl(Dev(), {"ports"}, &ok, &reply) && ok) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  // SIGTERM lets kavsim shut down in order, and the exit code it returns is checked as 0 by the
  // tests. kavsim_ is reset, so TearDown never signals a pid that has already been reaped.
  int StopKavsim() {
    if (kavsim_ < 0) return -1;
    kill(kavsim_, SIGTERM);
    int rc = Wait(kavsim_);
    kavsim_ = -1;
    return rc;
  }
  // Covers tests that stopped on a failed assertion before StopKavsim. SIGKILL and a wait make
  // sure no kavsim outlives the test while holding its device folder.
  void TearDown() override {
    if (kavsim_ > 0) {
      kill(kavsim_, SIGKILL);
      Wait(kavsim_);
    }
  }

  static std::string Scenario(const std::string& name) {
    return std::string(KAV_SIM_SCENARIO_DIR) + "/" + name;
  }

  // A fresh temporary folder for each test. It holds the dev folder the endpoints go in, plus the
  // output files of kavsim and of each tool run.
  kavtest::TempDir tmp_;
  pid_t kavsim_ = -1;
};

TEST_F(KavsimToolTest, ServesTheScenarioToThePlatformsDeviceCalls) {
  ASSERT_TRUE(StartKavsim(Scenario("two-controllers.json")));
  // The device calls below find the endpoints through KAV_DEVICE_DIR, so it must be set before
  // CreateFileA.
  setenv("KAV_DEVICE_DIR", Dev().c_str(), 1);
  for (int port : {2, 9}) {
    // The device name in Windows form, for example \\.\scsi2: for port 2.
    std::string path = "\\\\.\\scsi" + std::to_string(port) + ":";
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << port;
    // The same 28-byte buffer is both the request and the answer of the probe call.
    auto probe = Block(miniport::kProbe, 0, nullptr, 28);
    DWORD returned = 0;
    ASSERT_TRUE(DeviceIoControl(h, IOCTL_SCSI_MINIPORT, probe.data(), 28, probe.data(), 28,
                                &returned, nullptr));
    // The answer's 32-bit value at offset 20 of the block must be 63.
    EXPECT_EQ(Get32(probe.data() + 20), 63u);
    // The fault switched with kavsimctl reaches the device call.
    ASSERT_EQ(Ctl({"fault", "--port", std::to_string(port), "fail-control", "on"}).status, 0);
    // The call fails while the fault is on, and succeeds again on the same handle once it is off.
    // So the fault does not close the handle.
    EXPECT_FALSE(DeviceIoControl(h, IOCTL_SCSI_MINIPORT, probe.data(), 28, probe.data(), 28,
                                 &returned, nullptr));
    ASSERT_EQ(Ctl({"fault", "--port", std::to_string(port), "fail-control", "off"}).status, 0);
    EXPECT_TRUE(DeviceIoControl(h, IOCTL_SCSI_MINIPORT, probe.data(), 28, probe.data(), 28,
                                &returned, nullptr));
    CloseHandle(h);
  }
  // A clean SIGTERM stop exits with 0 and removes both the endpoint files and the control socket
  // from the device folder.
  EXPECT_EQ(StopKavsim(), 0);
  EXPECT_FALSE(std::filesystem::exists(Dev() + "/scsi2"));
  EXPECT_FALSE(std::filesystem::exists(Dev() + "/kavsim.ctl"));
  std::string log = Slurp(tmp_.path() + "/kavsim.out");
  EXPECT_NE(log.find("serving " + Dev() + "/scsi9"), std::string::npos) << log;
  EXPECT_NE(log.find("stopping on SIGTERM"), std::string::npos) << log;
}

// Injects one event and one fault on port 9, then checks that show reports both. Port 2 stays
// untouched, and kavsim's own log records each change.
TEST_F(KavsimToolTest, KavsimctlInjectsEventsAndFaultsAndShowsState) {
  ASSERT_TRUE(StartKavsim(Scenario("two-controllers.json")));
  ToolRun r = Ctl(
      {"event", "--port", "9", "--type", "2", "--code", "11", "--byte2", "0", "--name", "Archive"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("event pointer now 4"), std::string::npos) << r.out;
  r = Ctl({"fault", "--port", "9", "status-letter", "on", "--letter", "M"});
  EXPECT_EQ(r.status, 0) << r.err;
  r = Ctl({"show", "--port", "9"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("pointer 4, 4 logged"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("faults: status-letter(M)"), std::string::npos) << r.out;
  r = Ctl({"show", "--port", "2"});
  // Only port 9's fault was switched on, so port 2 must still report no faults.
  EXPECT_NE(r.out.find("faults: none"), std::string::npos) << "faults are per port";
  std::string log = Slurp(tmp_.path() + "/kavsim.out");
  EXPECT_NE(log.find("port 9: event logged"), std::string::npos) << log;
  EXPECT_NE(log.find("port 9: fault status-letter switched on"), std::string::npos) << log;
}

TEST_F(KavsimToolTest, KavsimctlRefusesBadArgumentsAndUnknownPorts) {
  ASSERT_TRUE(StartKavsim(Scenario("two-controllers.json")));
  // message is searched for as a substring of stderr. Across these cases, status 2 marks a
  // malformed command line. Status 1 marks a well-formed request that the running controller
  // refuses: an unknown port, a disk outside 1 to 5, replacing a member disk, or a letter outside
  // A to T.
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;
  } cases[] = {
      {{"show", "--port", "3"}, 1, "no controller on port 3"},
      {{"event", "--port", "4", "--type", "1", "--code", "0"}, 1, "no controller on port 4"},
      {{"show"}, 2, "--port P is needed"},
      {{"show", "--port", "two"}, 2, "bad port \"two\""},
      {{"event", "--port", "2", "--type", "x", "--code", "1"}, 2, "bad event type \"x\""},
      {{"event", "--port", "2", "--type", "1"}, 2, "--type and --code are needed"},
      {{"event", "--port", "2", "--type", "1", "--code", "256"}, 2, "bad event code"},
      {{"event", "--port", "2", "--type", "1", "--code", "1", "--name", "ABCDEFGHIJKLMNOPQ"},
       2,
       "longer than 16"},
      {{"fault", "--port", "2", "slow", "on"}, 2, "unknown fault \"slow\""},
      {{"fault", "--port", "2", "no-answer", "maybe"}, 2, "say on or off"},
      {{"fault", "--port", "2", "no-answer"}, 2, "NAME and on or off"},
      {{"fault", "--port", "2", "status-letter", "on", "--letter", "Z"}, 1, "A to T"},
      {{"show", "--port", "2", "--type", "1"}, 2, "unknown option \"--type\""},
      {{"frobnicate"}, 2, "unknown command \"frobnicate\""},
      // Disks: the controller names the range of its kavDiskIndex.
      {{"disk", "--port", "2", "--disk", "6", "fail"},
       1,
       "port 2: no disk 6: the disks are numbered 1 to 5"},
      {{"disk", "--port", "2", "--disk", "0", "replace"},
       1,
       "the disks are numbered 1 to 5 (kavDiskIndex"},
      {{"disk", "--port", "2", "--disk", "3", "replace"},
       1,
       "disk 3 (SLOT 03) is a raid set member, not failed: only a failed disk can be replaced"},
      {{"disk", "--port", "4", "--disk", "1", "fail"}, 1, "no controller on port 4"},
      {{"disk", "--port", "2", "fail"}, 2, "--disk N is needed"},
      {{"disk", "--port", "2", "--disk", "two", "fail"}, 2, "bad disk number \"two\""},
      {{"disk", "--port", "2", "--disk", "3"}, 2, "say fail or replace"},
      {{"disk", "--port", "2", "--disk", "3", "break"}, 2, "say fail or replace, not \"break\""},
      {{"disk", "--port", "2", "--disk", "3", "fail", "replace"}, 2, "say fail or replace"},
      {{"disk", "--port", "2", "--disk", "3", "fail", "--rebuild-seconds", "0"},
       2,
       "bad rebuild time \"0\""},
      {{"disk", "--port", "2", "--disk", "3", "fail", "--rebuild-seconds", "3601"},
       2,
       "(1 to 3600 seconds)"},
      {{"disk", "--port", "2", "--disk", "3", "fail", "--rebuild-seconds"},
       2,
       "missing value after --rebuild-seconds"},
      {{"disk", "--port", "2", "--disk", "3", "fail", "--letter", "A"},
       2,
       "unknown option \"--letter\" for disk"},
      {{"show", "--port", "2", "--disk", "1"}, 2, "unknown option \"--disk\""},
  };
  // Every case runs against the same running kavsim, so a refused command must leave nothing
  // behind for the next case.
  for (const Case& c : cases) {
    ToolRun r = Ctl(c.args);
    EXPECT_EQ(r.status, c.status) << c.args[0] << " " << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  // None of these changed the controller.
  ToolRun r = Ctl({"show", "--port", "2"});
  // Had any of the refused fail commands gone through, show would list a failed disk.
  EXPECT_EQ(r.out.find("failed"), std::string::npos) << r.out;
  // Without --device-dir: KAV_DEVICE_DIR, as the other programs read it,
  // else the folder kavsim@.service serves.
  setenv("KAV_DEVICE_DIR", Dev().c_str(), 1);
  // Without --device-dir, kavsimctl finds the folder through KAV_DEVICE_DIR, which was just set.
  r = Tool(KAVSIMCTL, {"show", "--port", "2"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("faults: none"), std::string::npos) << r.out;
  // The given folder holds no kavsim, so the error naming it shows that --device-dir overrides the
  // environment variable.
  r = Tool(KAVSIMCTL, {"--device-dir", tmp_.path() + "/given", "show", "--port", "2"});
  EXPECT_NE(r.err.find(tmp_.path() + "/given"), std::string::npos)
      << "--device-dir wins: " << r.err;
  unsetenv("KAV_DEVICE_DIR");
  // With neither setting, the default folder is used. A kavsim may or may not be serving it on
  // this machine, so the only requirement is no usage error. When status is 1, the error must name
  // the default folder.
  r = Tool(KAVSIMCTL, {"show", "--port", "2"});
  EXPECT_NE(r.status, 2) << r.err;
  if (r.status == 1) EXPECT_NE(r.err.find("/run/kavor/devices"), std::string::npos) << r.err;
  // An existing path with nothing serving in it gives status 1, not a usage error.
  r = Tool(KAVSIMCTL, {"--device-dir", tmp_.path() + "/elsewhere", "show", "--port", "2"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("no kavsim is running"), std::string::npos) << r.err;
}

// The drill an administrator runs: a disk of the RAID 5 raid set on port 2
// fails, the hot spare is rebuilt, the failed disk is replaced.
TEST_F(KavsimToolTest, KavsimctlFailsAndReplacesDisks) {
  ASSERT_TRUE(StartKavsim(Scenario("two-controllers.json")));
  // A rebuild time of 1 second keeps the polling below short.
  ToolRun r = Ctl({"disk", "--port", "2", "--disk", "2", "fail", "--rebuild-seconds", "1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("port 2: disk 2 (SLOT 02) failed; raid set 1 \"Raid Set # 00\" degraded"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("hot spare disk 5 (SLOT 05) took the place of disk 2 (SLOT 02)"),
            std::string::npos)
      << r.out;
  r = Ctl({"show", "--port", "2"});
  EXPECT_NE(r.out.find("disk 2 (slot 1): failed, 953869 MB, serial WD0A1002"), std::string::npos)
      << r.out;
  // One second on the controller's clock later the rebuild has completed.
  bool normal = false;
  // Polls for up to 100 × 50 ms, about 5 s of wall time. The controller's clock runs on its own
  // inside kavsim, so the rebuild ends without any further command.
  for (int i = 0; i < 100 && !normal; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    r = Ctl({"show", "--port", "2"});
    normal = r.out.find("raid set 1 \"Raid Set # 00\": normal") != std::string::npos;
  }
  EXPECT_TRUE(normal) << r.out;
  EXPECT_NE(r.out.find("volume set 1 \"Volume#00\": normal"), std::string::npos) << r.out;
  // The scenario's 3 events, 7 of the failure and the rebuild's start, 2 Complete Rebuild.
  EXPECT_NE(r.out.find("pointer 12, 12 logged"), std::string::npos) << r.out;
  // The replacement disk gets a new serial: the old one with -R1 appended. It is then free, not a
  // member.
  r = Ctl({"disk", "--port", "2", "--disk", "2", "replace"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("serial WD0A1002-R1, free"), std::string::npos) << r.out;
  // The disk is now free, so a second replace is refused with status 1.
  r = Ctl({"disk", "--port", "2", "--disk", "2", "replace"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("is free, not failed"), std::string::npos) << r.err;
  std::string log = Slurp(tmp_.path() + "/kavsim.out");
  EXPECT_NE(log.find("port 2: disk 2 (SLOT 02) failed;"), std::string::npos) << log;
  EXPECT_NE(log.find("port 2: disk 2 (SLOT 02) replaced"), std::string::npos) << log;
  // --help must exit 0 and document the disk command and the numbering it uses.
  r = Tool(KAVSIMCTL, {"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("disk --port P --disk N fail|replace [--rebuild-seconds S]"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("kavDiskIndex"), std::string::npos) << r.out;
}

TEST_F(KavsimToolTest, KavsimRefusesBadArgumentsAndScenarios) {
  // kind is given as a string, so loading fails validation, and the error names the path of the
  // bad field.
  std::ofstream(tmp_.path() + "/bad.json") << R"({"controllers": [{"port": 1, "kind": "one"}]})";
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;
  } cases[] = {
      {{"--device-dir", Dev()}, 2, "both --device-dir and --scenario are needed"},
      {{"--device-dir", Dev(), "--scenario"}, 2, "missing value after --scenario"},
      {{"--device-dir", Dev(), "--verbose"}, 2, "unknown argument \"--verbose\""},
      {{"--device-dir", Dev(), "--scenario", tmp_.path() + "/missing.json"},
       1,
       "cannot open scenario"},
      {{"--device-dir", Dev(), "--scenario", tmp_.path() + "/bad.json"},
       1,
       "controllers[0].kind: must be an integer"},
  };
  for (const Case& c : cases) {
    ToolRun r = Tool(KAVSIM, c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

// With --tcp-base, each controller is also at 127.0.0.1:(base + port): the
// same answers, and the same faults switched with kavsimctl, as on its unix
// endpoint.
TEST_F(KavsimToolTest, TcpBaseServesTheSameControllersWithTheSameFaults) {
  // A base chosen for ports 2 and 9, the two controllers of the scenario.
  const int base = FreeTcpBase({2, 9});
  ASSERT_GT(base, 0);
  ASSERT_TRUE(StartKavsim(Scenario("two-controllers.json"), {"--tcp-base", std::to_string(base)}));
  // Each connect function returns a socket descriptor, or a negative value on failure. Every check
  // below runs over both kinds of link.
  struct Link {
    const char* name;
    std::function<int(int port)> connect;
  } const links[] = {
      {"unix", [this](int port) { return ConnectUnix(Dev() + "/scsi" + std::to_string(port)); }},
      {"tcp", [base](int port) { return ConnectLoopbackTcp(base + port); }},
  };
  // The system information record, which discovery reads first.
  for (int port : {2, 9}) {
    // Index 0 holds the unix answer and index 1 the TCP answer to command 35. They must match byte
    // for byte.
    std::vector<uint8_t> answers[2];
    for (int i = 0; i < 2; ++i) {
      Socket link(links[i].connect(port));
      ASSERT_GE(link.get(), 0) << links[i].name << " " << port;
      answers[i] = DriverHost(link.get()).Body(35);
    }
    EXPECT_EQ(answers[0].size(), 256u) << port;
    EXPECT_EQ(answers[1], answers[0]) << port;
  }
  // Only ports that have a controller get a TCP listener.
  EXPECT_EQ(ConnectLoopbackTcp(base + 3), -1) << "no controller on port 3, no listener";

  struct FaultCase {
    const char* fault;
    bool answered;    // the command gets its reply while the fault is on
    int empty_reads;  // of the 3 + 1 polls the exchange may make
    bool kept;        // the same connection works once the fault is off
  } const faults[] = {
      {"no-answer", false, 4, true},  // a stalled controller: reads come back empty
      {"fail-control", false, 0, true},
      {"drop-connection", false, 0, false},
      {"delay-reply", true, 3, true},
  };
  // Each fault is tried on each link with a fresh connection. Command 19 first proves the link
  // works. The fault is switched off before the next case, because a fault stays on for the port
  // until switched off.
  for (const FaultCase& f : faults) {
    for (const Link& link : links) {
      SCOPED_TRACE(std::string(f.fault) + " over " + link.name);
      Socket connection(link.connect(2));
      ASSERT_GE(connection.get(), 0);
      DriverHost host(connection.get());
      ASSERT_TRUE(host.Command(19).ok);
      ASSERT_EQ(Ctl({"fault", "--port", "2", f.fault, "on"}).status, 0);
      // A single exchange made while the fault is on. Its reply and its count of empty reads are
      // compared with the table.
      Reply r = host.Transact(BuildRequestFrame(19, {}), 3);
      EXPECT_EQ(r.ok, f.answered);
      EXPECT_EQ(r.empty_reads, f.empty_reads);
      ASSERT_EQ(Ctl({"fault", "--port", "2", f.fault, "off"}).status, 0);
      // For drop-connection the connection has already been closed, so the command afterwards
      // fails. The other faults leave the connection usable.
      EXPECT_EQ(host.Command(19).ok, f.kept);
    }
  }
  // After the stop, the TCP listeners are gone too.
  EXPECT_EQ(StopKavsim(), 0);
  EXPECT_EQ(ConnectLoopbackTcp(base + 2), -1);
  const std::string log = Slurp(tmp_.path() + "/kavsim.out");
  const std::string served = "serving scsi9 over TCP at 127.0.0.1:" + std::to_string(base + 9);
  // find gives npos when a text is absent. So a missing serving line fails this check, and the TCP
  // endpoints must be announced before the ready line.
  EXPECT_LT(log.find(served), log.find("kavsim: ready")) << log;
  EXPECT_NE(log.find("scsi2: connected over TCP"), std::string::npos) << log;
}

TEST_F(KavsimToolTest, KavsimRefusesATcpBaseItCannotServe) {
  const int base = FreeTcpBase({2, 9});
  ASSERT_GT(base, 0);
  std::string error;
  // Holds base + 9 for the whole test, so every kavsim run that uses this base finds the port in
  // use.
  Socket taken(ListenLoopbackTcp(base + 9, &error));  // another program's port
  ASSERT_GE(taken.get(), 0) << error;
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  } const cases[] = {
      {{"--tcp-base", "65535"},
       1,
       "kavsim: TCP port 65544 for scsi9 is above 65535: choose a --tcp-base of at most 65526\n"},
      {{"--tcp-base", std::to_string(base)},
       1,
       "kavsim: cannot serve scsi9 over TCP: 127.0.0.1:" + std::to_string(base + 9) +
           " is already in use; stop what listens there or choose another --tcp-base\n"},
      {{"--tcp-base", "0"}, 2, "bad --tcp-base \"0\": a TCP port number, 1 to 65535"},
      {{"--tcp-base", "65536"}, 2, "bad --tcp-base \"65536\""},
      {{"--tcp-base", "+80"}, 2, "bad --tcp-base \"+80\""},
      {{"--tcp-base"}, 2, "missing value after --tcp-base"},
  };
  // Each refusal is a run of its own with the normal arguments plus the case's extra ones. Ports
  // that are out of range or in use give status 1, and values that are not ports give status 2.
  for (const Case& c : cases) {
    std::vector<std::string> args = {"--device-dir", Dev(), "--scenario",
                                     Scenario("two-controllers.json")};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ToolRun r = Tool(KAVSIM, args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // A refused start must neither report ready nor leave an endpoint file behind.
    EXPECT_EQ(r.out.find("ready"), std::string::npos) << r.out;
    EXPECT_FALSE(std::filesystem::exists(Dev() + "/scsi2")) << "no endpoint left behind";
  }
  ToolRun r = Tool(KAVSIM, {"--help"});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("[--tcp-base PORT]"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("127.0.0.1:(PORT + N)"), std::string::npos) << r.out;
}

TEST_F(KavsimToolTest, EveryShippedScenarioIsServed) {
  std::vector<std::string> names;
  // Every .json file in the scenario folder is tried, so a new scenario is covered without editing
  // this test.
  for (const auto& entry : std::filesystem::directory_iterator(KAV_SIM_SCENARIO_DIR)) {
    if (entry.path().extension() == ".json") names.push_back(entry.path().filename().string());
  }
  ASSERT_FALSE(names.empty());
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    // kavsim runs each scenario in turn. It must be stopped at the end of each pass, because
    // kavsim_ holds only one child.
    ASSERT_TRUE(StartKavsim(Scenario(name)));
    std::string error;
    // The same scenario is also loaded in process to learn which ports kavsim should be serving.
    auto sim = Simulator::LoadFile(Scenario(name), &error);
    ASSERT_TRUE(sim) << error;
    for (int port : sim->Ports()) {
      EXPECT_TRUE(std::filesystem::exists(Dev() + "/scsi" + std::to_string(port)));
      EXPECT_EQ(Ctl({"show", "--port", std::to_string(port)}).status, 0);
    }
    // A scenario with no controllers still starts, and show for any port then reports an unknown
    // port with status 1.
    if (sim->Ports().empty()) EXPECT_EQ(Ctl({"show", "--port", "0"}).status, 1);
    EXPECT_EQ(StopKavsim(), 0);
  }
}

}  // namespace
}  // namespace kavsim::testing
