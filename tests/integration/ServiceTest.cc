// kavsnmpd as an operator meets it as a service: the start-up diagnostics,
// each by its exit status and message; the log's levels for the journal and
// for a terminal; a second kavsnmpd on the same controllers, and a lock file
// that is not one; the state folders killed kavsnmpds leave; and AgentX
// behind a private snmpd configured with the shipped drop-in, which is killed
// and started again.
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/integration/support/Processes.h"
#include "tests/integration/support/SnmpTools.h"

namespace kavit {
namespace {

// Answers() asks for this single instance; a reply whose output holds STRING is the test's sign
// that the controllers are being served, whether directly or through snmpd.
const char kModelOid[] = ".1.3.6.1.4.1.47319.1.2.1.1.0";  // controller 2's model

// Every kavsnmpd started in this file gets this agent library through --agent, including those
// expected to fail at start.
std::string Kavsnmpd() { return BinDir() + "/kavsnmpd"; }
std::string Agent() { return LibDir() + "/libKavSnmpAgent.so"; }

// kavsim with two controllers in dir/devices, controller locks in dir/ipc.
class Service : public ::testing::Test {
 protected:
  // Makes the two folders first, because kavsim and kavsnmpd are both pointed at them; then waits
  // up to 10000 for devices/scsi9 so that no test starts kavsnmpd before the simulator's endpoints
  // exist. A failing ASSERT here ends the test before its body runs.
  void SetUp() override {
    ASSERT_EQ(mkdir(dir_.File("devices").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir_.File("ipc").c_str(), 0755), 0);
    ASSERT_TRUE(sim_.Start({BinDir() + "/kavsim", "--device-dir", dir_.File("devices"),
                            "--scenario", SourceDir() + "/sim/scenarios/two-controllers.json"},
                           dir_.File("kavsim.log")));
    ASSERT_TRUE(
        WaitUntil([&] { return access(dir_.File("devices/scsi9").c_str(), F_OK) == 0; }, 10000));
  }

  // An empty devices argument means the simulator's folder; tests pass another path to aim
  // kavsnmpd at an empty or absent one. The pf folder is never created here, and TMPDIR is the
  // test folder so kavsnmpd's state folders appear where the tests list them.
  Env HostEnv(const std::string& devices = "") const {
    return {{"KAV_DEVICE_DIR", devices.empty() ? dir_.File("devices") : devices},
            {"KAV_IPC_DIR", dir_.File("ipc")},
            {"KAV_PROGRAM_FILES", dir_.File("pf")},
            {"TMPDIR", dir_.path()}};
  }

  // True only when snmpget exits 0 and its output holds STRING; an exit status of 0 alone is not
  // taken as an answer.
  bool Answers(int port) {
    RunResult r = SnmpTool("snmpget", "2c", port, {kModelOid}, dir_.path(), "public", 1);
    return r.exit_code == 0 && r.out.find("STRING") != std::string::npos;
  }

  TempDir dir_;
  Daemon sim_;
};

// Each case runs one fresh kavsnmpd and checks its exit status against what stderr says; the
// expected statuses are 3 when no controller can be used, 4 when the listen address is taken and 2
// when an argument is bad.
TEST_F(Service, EachStartUpFailureHasItsExitStatusAndSaysWhy) {
  // A UDP port someone holds.
  int held = socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(held, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The port is left at zero, so the kernel picks a free loopback port; getsockname reads it back
  // so busy names a port that stays held.
  ASSERT_EQ(bind(held, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(getsockname(held, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string busy = "udp:127.0.0.1:" + std::to_string(ntohs(address.sin_port));
  ASSERT_EQ(mkdir(dir_.File("empty").c_str(), 0755), 0);

  // Differs from HostEnv() only in KAV_IPC_DIR, which names a folder that is never created.
  Env no_lock_folder = HostEnv();
  no_lock_folder["KAV_IPC_DIR"] = dir_.File("missing");
  // status is the exact exit code expected; every text in said must appear somewhere in stderr, in
  // any order.
  struct Case {
    const char* what;
    std::vector<std::string> args;
    Env env;
    int status;
    std::vector<std::string> said;
  } cases[] = {
      {"device folder without endpoints",
       {},
       HostEnv(dir_.File("empty")),
       3,
       {"no controller found", "in " + dir_.File("empty"), "holds no endpoint"}},
      {"no device folder",
       {},
       HostEnv(dir_.File("absent")),
       3,
       {"no controller found", dir_.File("absent") + ": No such file or directory"}},
      {"lock folder missing",
       {},
       no_lock_folder,
       3,
       {"no controller found",
        "the lock folder " + dir_.File("missing") + " (KAV_IPC_DIR) cannot be used"}},
      {"listen address in use",
       {"--listen", busy},
       HostEnv(),
       4,
       {"cannot listen on " + busy + ": address already in use"}},
      {"bad log level", {"--log-level", "loud"}, HostEnv(), 2, {"bad log level 'loud'"}},
  };
  for (const Case& c : cases) {
    // Tags any failure inside this iteration with the case's name.
    SCOPED_TRACE(c.what);
    std::vector<std::string> argv = {Kavsnmpd(), "--agent", Agent()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    RunResult r = RunProgram(argv, c.env, 20000);
    EXPECT_EQ(r.exit_code, c.status) << r.all();
    for (const std::string& text : c.said)
      EXPECT_NE(r.err.find(text), std::string::npos) << text << "\n" << r.err;
  }
  // Closed only after the loop, so the listen case still finds the port held.
  close(held);
}

TEST_F(Service, ASecondKavsnmpdOnTheSameControllersIsRefusedWithThePidOfTheFirst) {
  // The second kavsnmpd listens on another free port, so its refusal can only come from the
  // controller lock and not from a busy address.
  const int port = FreeUdpPort();
  Daemon first;
  ASSERT_TRUE(first.Start(
      {Kavsnmpd(), "--agent", Agent(), "--listen", "udp:127.0.0.1:" + std::to_string(port)},
      dir_.File("first.log"), HostEnv()));
  // Waiting for this line makes sure the first already holds the lock before the second is
  // launched.
  ASSERT_TRUE(first.WaitForLog("kavsnmpd: serving", 20000)) << first.log();
  RunResult second = RunProgram({Kavsnmpd(), "--agent", Agent(), "--listen",
                                 "udp:127.0.0.1:" + std::to_string(FreeUdpPort())},
                                HostEnv());
  EXPECT_EQ(second.exit_code, 5) << second.all();
  EXPECT_NE(
      second.err.find("another kavsnmpd (PID " + std::to_string(first.pid()) + ") already serves"),
      std::string::npos)
      << second.err;
  // The refused start must leave the first undisturbed, still answering on its port.
  EXPECT_TRUE(Answers(port));
  // A SIGTERM stop is expected to end with exit status 0.
  EXPECT_EQ(first.Stop(SIGTERM, 10000), 0) << first.log();
  // Once the first has gone, the lock is free again.
  Daemon third;
  // The third reuses the first's port, so this start also shows that the port was released.
  ASSERT_TRUE(third.Start(
      {Kavsnmpd(), "--agent", Agent(), "--listen", "udp:127.0.0.1:" + std::to_string(port)},
      dir_.File("third.log"), HostEnv()));
  EXPECT_TRUE(third.WaitForLog("kavsnmpd: serving", 20000)) << third.log();
}

// The instance lock's file lies in the lock folder, which the group of the
// controllers' accounts may write to: a name planted there in its place is
// refused, and whatever it points at is left as it was.
TEST_F(Service, AnInstanceLockThatIsNotAPlainFileOfOursIsRefusedAndLeftAlone) {
  const int port = FreeUdpPort();
  const std::vector<std::string> argv = {Kavsnmpd(), "--agent", Agent(), "--listen",
                                         "udp:127.0.0.1:" + std::to_string(port)};
  // A first run makes the lock file: its name.
  {
    Daemon first;
    ASSERT_TRUE(first.Start(argv, dir_.File("first.log"), HostEnv()));
    ASSERT_TRUE(first.WaitForLog("kavsnmpd: serving", 20000)) << first.log();
    EXPECT_EQ(first.Stop(SIGTERM, 10000), 0) << first.log();
  }
  std::string lock;
  // The lock's full name is not fixed by the test; it is taken from the ipc folder as the entry
  // beginning with kavsnmpd., and if several match, the last one listed wins.
  for (const auto& entry : std::filesystem::directory_iterator(dir_.File("ipc"))) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("kavsnmpd.", 0) == 0) lock = entry.path().string();
  }
  ASSERT_FALSE(lock.empty());
  // Every plant points at victim or nowhere. victim must keep its content, and nowhere must never
  // come into being, which it would if kavsnmpd created a file through the dangling link.
  const std::string victim = dir_.File("victim");
  const std::string nowhere = dir_.File("made-through-a-link");
  struct Case {
    const char* what;
    std::function<bool()> plant;
    const char* said;
    // Only root can chown a file to another uid, so cases marked here are skipped for other
    // accounts.
    bool needs_root;
  } cases[] = {
      {"a link to a file", [&] { return symlink(victim.c_str(), lock.c_str()) == 0; },
       "is a symbolic link", false},
      {"a link to nowhere", [&] { return symlink(nowhere.c_str(), lock.c_str()) == 0; },
       "is a symbolic link", false},
      {"a second name of a file", [&] { return link(victim.c_str(), lock.c_str()) == 0; },
       "has more than one name", false},
      {"a FIFO", [&] { return mkfifo(lock.c_str(), 0660) == 0; }, "is not a regular file", false},
      {"another account's file",
       [&] {
         // The file is written first so that chown has something to change.
         WriteFile(lock, "1\n");
         return chown(lock.c_str(), 65534, 65534) == 0;
       },
       "belongs to another account (uid 65534)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Skips the case silently rather than reporting it as skipped.
    if (c.needs_root && geteuid() != 0) continue;
    // victim is rewritten and its mode reset each round, so no case inherits a change left by the
    // one before.
    WriteFile(victim, "keep\n");
    ASSERT_EQ(chmod(victim.c_str(), 0644), 0);
    // The name must be free before planting, because symlink, link and mkfifo fail on an existing
    // name; remove deletes a planted link itself, not what it points at.
    std::filesystem::remove(lock);
    ASSERT_TRUE(c.plant());
    RunResult r = RunProgram(argv, HostEnv(), 10000);
    // Every kind of refused lock ends with status 1, and the message names the lock's path
    // followed by the reason.
    EXPECT_EQ(r.exit_code, 1) << r.all();
    EXPECT_NE(r.err.find("the instance lock " + lock + " " + c.said), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(victim), "keep\n");
    EXPECT_FALSE(std::filesystem::exists(nowhere));
  }
  // Once the name is a plain file again, kavsnmpd starts.
  std::filesystem::remove(lock);
  Daemon again;
  ASSERT_TRUE(again.Start(argv, dir_.File("again.log"), HostEnv()));
  EXPECT_TRUE(again.WaitForLog("kavsnmpd: serving", 20000)) << again.log();
}

// kavsnmpd's private state folders (TMPDIR/kavsnmpd-XXXXXX): a normal stop
// removes its own, and a start removes those of kavsnmpds that were killed,
// and no other folder, link or file.
TEST_F(Service, StateFoldersOfKilledKavsnmpdsAreRemovedAtStartAndNoOthers) {
  // Collects names, not paths, starting with kavsnmpd- in TMPDIR; links and plain files with that
  // prefix are counted too.
  auto state_folders = [&] {
    std::set<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
      const std::string name = entry.path().filename().string();
      if (name.rfind("kavsnmpd-", 0) == 0) found.insert(name);
    }
    return found;
  };
  const std::vector<std::string> argv = {Kavsnmpd(), "--agent", Agent(), "--listen",
                                         "udp:127.0.0.1:" + std::to_string(FreeUdpPort())};
  std::string killed;
  {
    Daemon first;
    ASSERT_TRUE(first.Start(argv, dir_.File("first.log"), HostEnv()));
    ASSERT_TRUE(first.WaitForLog("kavsnmpd: serving", 20000)) << first.log();
    // While the first runs, exactly one such name exists, and that is its own state folder.
    ASSERT_EQ(state_folders().size(), 1u);
    killed = *state_folders().begin();
    // Killing gives the first no chance to clean up, so its folder is left behind; the next line
    // checks that.
    first.Kill();
  }
  ASSERT_TRUE(std::filesystem::is_directory(dir_.File(killed))) << "left by kill -9";

  // One that looks like a killed one's, with a link to a file outside.
  ASSERT_EQ(mkdir(dir_.File("kavsnmpd-made01").c_str(), 0700), 0);
  ASSERT_EQ(mkdir(dir_.File("kavsnmpd-made01/sub").c_str(), 0700), 0);
  WriteFile(dir_.File("kavsnmpd-made01/sub/file"), "x");
  WriteFile(dir_.File("outside"), "keep");
  ASSERT_EQ(symlink(dir_.File("outside").c_str(), dir_.File("kavsnmpd-made01/link").c_str()), 0);
  // One that a live kavsnmpd holds.
  ASSERT_EQ(mkdir(dir_.File("kavsnmpd-live01").c_str(), 0700), 0);
  // An exclusive flock on the folder marks it as held by a live kavsnmpd; it stays held until
  // close(held) at the very end.
  const int held = open(dir_.File("kavsnmpd-live01").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  // A link of that name to a folder of someone else's, a file, another name.
  ASSERT_EQ(mkdir(dir_.File("elsewhere").c_str(), 0700), 0);
  WriteFile(dir_.File("elsewhere/file"), "keep");
  // A link with a state folder's name must be left as a link, and the folder it points to must be
  // left untouched.
  ASSERT_EQ(symlink(dir_.File("elsewhere").c_str(), dir_.File("kavsnmpd-link01").c_str()), 0);
  WriteFile(dir_.File("kavsnmpd-file01"), "keep");
  // Begins with the prefix, but its suffix is not six characters like XXXXXX.
  ASSERT_EQ(mkdir(dir_.File("kavsnmpd-other-name").c_str(), 0700), 0);
  std::set<std::string> kept = {"kavsnmpd-live01", "kavsnmpd-link01", "kavsnmpd-file01",
                                "kavsnmpd-other-name"};
  // Another account's.
  if (geteuid() == 0) {
    ASSERT_EQ(mkdir(dir_.File("kavsnmpd-other1").c_str(), 0700), 0);
    ASSERT_EQ(chown(dir_.File("kavsnmpd-other1").c_str(), 65534, 65534), 0);
    kept.insert("kavsnmpd-other1");
  }

  Daemon second;
  ASSERT_TRUE(second.Start(argv, dir_.File("second.log"), HostEnv()));
  ASSERT_TRUE(second.WaitForLog("kavsnmpd: serving", 20000)) << second.log();
  // The removal of the killed one's folder is logged with its full path.
  EXPECT_NE(second.log().find("removed " + dir_.File(killed) +
                              ", the state directory of a kavsnmpd that did "
                              "not stop normally"),
            std::string::npos)
      << second.log();
  std::set<std::string> now = state_folders();
  EXPECT_EQ(now.count(killed), 0u);
  EXPECT_EQ(now.count("kavsnmpd-made01"), 0u);
  // The one name not in kept; with the size check below, it is the second's own state folder.
  std::string own;
  for (const std::string& name : now) {
    if (kept.count(name) == 0) own = name;
  }
  EXPECT_EQ(now.size(), kept.size() + 1) << "the others and the second's own";
  for (const std::string& name : kept) EXPECT_EQ(now.count(name), 1u) << name;
  EXPECT_TRUE(std::filesystem::is_symlink(dir_.File("kavsnmpd-link01")));
  EXPECT_EQ(ReadFile(dir_.File("elsewhere/file")), "keep");
  EXPECT_EQ(ReadFile(dir_.File("outside")), "keep");
  EXPECT_EQ(ReadFile(dir_.File("kavsnmpd-file01")), "keep");

  EXPECT_EQ(second.Stop(SIGTERM, 10000), 0) << second.log();
  // A normal stop removes the second's own folder.
  EXPECT_FALSE(std::filesystem::exists(dir_.File(own))) << own << ": removed at a normal stop";
  close(held);
}

// .invalid is a reserved name that never resolves, so the sink cannot be opened; kavsnmpd must
// still start, log a warning and keep serving.
TEST_F(Service, AnUnresolvableTrapSinkIsLoggedAndRetriedNotFatal) {
  const int port = FreeUdpPort();
  Daemon host;
  ASSERT_TRUE(host.Start(
      {Kavsnmpd(), "--agent", Agent(), "--listen", "udp:127.0.0.1:" + std::to_string(port),
       "--trap-sink", "no-such-host.invalid:162"},
      dir_.File("host.log"), HostEnv()));
  ASSERT_TRUE(host.WaitForLog("kavsnmpd: serving", 20000)) << host.log();
  EXPECT_NE(host.log().find(
                "warning: cannot open the trap sink no-such-host.invalid:162: the host does not "
                "resolve"),
            std::string::npos)
      << host.log();
  // The warning announces a retry period instead of giving up.
  EXPECT_NE(host.log().find("trying again every 30 s"), std::string::npos) << host.log();
  // Requests are still answered while the sink stays unreachable.
  EXPECT_TRUE(Answers(port));
  EXPECT_EQ(host.Stop(SIGTERM, 10000), 0) << host.log();
}

// Requests with a wrong community are refused by Net-SNMP; the log says so
// at once, then holds further ones back for a minute.
TEST_F(Service, RefusedRequestsAreLoggedAtARateLimit) {
  const int port = FreeUdpPort();
  Daemon host;
  ASSERT_TRUE(host.Start(
      {Kavsnmpd(), "--agent", Agent(), "--listen", "udp:127.0.0.1:" + std::to_string(port)},
      dir_.File("host.log"), HostEnv()));
  ASSERT_TRUE(host.WaitForLog("kavsnmpd: serving", 20000)) << host.log();
  // One request with a wrong community; the tool's result is ignored, only the log matters.
  SnmpTool("snmpget", "2c", port, {kModelOid}, dir_.path(), "wrong", 1);
  // The first refusal is expected in the log within 5000.
  ASSERT_TRUE(host.WaitForLog("refused 1 request(s) with a wrong community", 5000)) << host.log();
  // Three more refusals fall well inside the minute of holding back.
  for (int i = 0; i < 3; ++i) SnmpTool("snmpget", "2c", port, {kModelOid}, dir_.path(), "wrong", 1);
  // Gives kavsnmpd time to write any further line before the log is read.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const std::string log = host.log();
  // Looks for a second occurrence of "refused" after the first; the first message itself holds the
  // word once, so none may follow.
  EXPECT_EQ(log.find("refused", log.find("refused") + 1), std::string::npos) << log;
  // The right community still gets an answer after the refusals.
  EXPECT_TRUE(Answers(port));
  EXPECT_EQ(host.Stop(SIGTERM, 10000), 0) << host.log();
}

// Under systemd stderr is the journal's stream, named by JOURNAL_STREAM:
// every line then starts with its syslog level. Elsewhere lines carry a time.
TEST_F(Service, LogLinesCarryJournalLevelsUnderSystemdAndTimeStampsElsewhere) {
  const std::string log = dir_.File("journal.log");
  WriteFile(log, "");
  struct stat st {};
  ASSERT_EQ(stat(log.c_str(), &st), 0);
  // The absent device folder makes kavsnmpd stop on its own with status 3.
  Env env = HostEnv(dir_.File("absent"));
  // The device and inode of the very file that becomes kavsnmpd's stderr, so kavsnmpd sees that
  // its stderr is the journal stream.
  env["JOURNAL_STREAM"] = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  Daemon journal;
  ASSERT_TRUE(journal.Start({Kavsnmpd(), "--agent", Agent()}, log, env));
  // Stop is called only after the process has exited, so it just collects status 3.
  ASSERT_TRUE(WaitUntil([&] { return !journal.running(); }, 20000));
  EXPECT_EQ(journal.Stop(SIGTERM), 3);
  std::string text = ReadFile(log);
  // rfind(..., 0) == 0 checks that the text begins with the start-up line at level 6; error lines
  // carry level 3.
  EXPECT_EQ(text.rfind("<6>kavsnmpd 1.0 starting: agent " + Agent() + ", controllers in " +
                           dir_.File("absent") + ", settings file " + dir_.File("pf") +
                           "/KVADM/SNMP/KavSnmp.ini, log level info\n",
                       0),
            0u)
      << text;
  EXPECT_NE(text.find("\n<3>error: no controller found"), std::string::npos) << text;

  // Not the journal's stream (JOURNAL_STREAM names another file), and
  // --log-level error: time-stamped errors only.
  RunResult plain = RunProgram({Kavsnmpd(), "--agent", Agent(), "--log-level", "error"}, env);
  EXPECT_EQ(plain.exit_code, 3);
  EXPECT_EQ(plain.err.find("starting"), std::string::npos) << plain.err;
  EXPECT_EQ(plain.err.find("<"), std::string::npos) << plain.err;
  ASSERT_GE(plain.err.size(), 24u);
  // Checks four separators of a stamp shaped YYYY-MM-DD hh:mm:ss. followed by more: '-' at 4, ' '
  // at 10, ':' at 13 and '.' at 19.
  EXPECT_EQ(plain.err.substr(4, 1) + plain.err.substr(10, 1) + plain.err.substr(13, 1) +
                plain.err.substr(19, 1),
            "- :.")
      << plain.err;
  EXPECT_NE(plain.err.find(" kavsnmpd: error: no controller found"), std::string::npos)
      << plain.err;
}

// A private snmpd with the drop-in the package installs (its socket moved
// into the test's folder) and Debian's own default access rule.
class AgentxRestart : public Service {
 protected:
  // Copies the drop-in line by line, swapping any line that begins with "agentXSocket " for the
  // test's socket; a last line without a newline gets one.
  bool StartSnmpd(Daemon* snmpd, int port) {
    std::string drop_in = ReadFile(SourceDir() + "/packaging/snmpd/kavsnmpd.conf");
    std::string conf;
    size_t at = 0;
    while (at < drop_in.size()) {
      size_t end = drop_in.find('\n', at);
      std::string line =
          drop_in.substr(at, end == std::string::npos ? std::string::npos : end - at);
      conf += (line.rfind("agentXSocket ", 0) == 0 ? "agentXSocket " + Socket() : line) + "\n";
      at = end == std::string::npos ? drop_in.size() : end + 1;
    }
    // The appended rule lets public read only the view over .1.3.6.1.2.1.1.
    conf += "view systemonly included .1.3.6.1.2.1.1\nrocommunity public 127.0.0.1 -V systemonly\n";
    // An SNMPv3 user as the README shows it: snmpd's to serve.
    conf +=
        "createUser monitor SHA \"auth pass phrase\" AES \"priv pass phrase\"\n"
        "rouser monitor priv -V systemonly\n";
    WriteFile(dir_.File("snmpd.conf"), conf);
    // -f keeps snmpd in the foreground, -C skips its default configuration files, -Lf logs to a
    // file, and -I -smux leaves out the smux module.
    return snmpd->Start(
        {"/usr/sbin/snmpd", "-f", "-C", "-c", dir_.File("snmpd.conf"), "-Lf",
         dir_.File("snmpd.log"), "-I", "-smux", "udp:127.0.0.1:" + std::to_string(port)},
        dir_.File("snmpd.out"), ToolEnv(dir_.path()));
  }
  std::string Socket() const { return dir_.File("agentx.sock"); }
};

TEST_F(AgentxRestart, TheSubagentWaitsForSnmpdAndAnswersAgainWithinSixSecondsOfItsRestart) {
  const int port = FreeUdpPort();
  // Started before snmpd: it waits and says for what.
  Daemon host;
  // Started with only the AgentX socket and no --listen, before any snmpd exists.
  ASSERT_TRUE(host.Start({Kavsnmpd(), "--agent", Agent(), "--agentx", Socket()},
                         dir_.File("host.log"), HostEnv()));
  ASSERT_TRUE(host.WaitForLog("waiting for the master agent at " + Socket(), 20000)) << host.log();
  // While it waits, it must not claim to be a subagent yet.
  EXPECT_EQ(host.log().find("as an AgentX subagent"), std::string::npos) << host.log();

  // Held by pointer so the killed Daemon can be replaced by a fresh one; the assignment destroys
  // the old one.
  auto snmpd = std::make_unique<Daemon>();
  ASSERT_TRUE(StartSnmpd(snmpd.get(), port));
  // Polls Answers() until snmpd and the waiting subagent have connected, allowing up to 8000.
  EXPECT_TRUE(WaitUntil([&] { return Answers(port); }, 8000, 100)) << host.log();
  EXPECT_NE(host.log().find("serving .1.3.6.1.4.1.47319 as an AgentX subagent of " + Socket()),
            std::string::npos)
      << host.log();
  // An authPriv SNMPv3 get as the user created in snmpd.conf; -t 2 -r 0 make it one try, and -On
  // prints the OID numerically so the output can be matched against kModelOid.
  RunResult v3 = RunProgram({"snmpget",
                             "-On",
                             "-v3",
                             "-l",
                             "authPriv",
                             "-u",
                             "monitor",
                             "-a",
                             "SHA",
                             "-A",
                             "auth pass phrase",
                             "-x",
                             "AES",
                             "-X",
                             "priv pass phrase",
                             "-t",
                             "2",
                             "-r",
                             "0",
                             "127.0.0.1:" + std::to_string(port),
                             kModelOid},
                            ToolEnv(dir_.path()));
  EXPECT_NE(v3.out.find(std::string(kModelOid) + " = STRING: "), std::string::npos) << v3.all();

  // The subagent must notice the lost link within 5000.
  snmpd->Kill();
  ASSERT_TRUE(host.WaitForLog("link to the master agent at " + Socket() + " lost", 5000))
      << host.log();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  snmpd = std::make_unique<Daemon>();
  ASSERT_TRUE(StartSnmpd(snmpd.get(), port));
  // Timing starts only once the new snmpd has been started.
  auto restarted = std::chrono::steady_clock::now();
  EXPECT_TRUE(WaitUntil([&] { return Answers(port); }, 6000, 100)) << host.log();
  auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - restarted).count();
  // Makes the six-second bound explicit, on top of WaitUntil's own limit.
  EXPECT_LT(took, 6.0);
  EXPECT_NE(host.log().find("link to the master agent at " + Socket() + " regained"),
            std::string::npos)
      << host.log();
  // After the restart, a SIGTERM stop must still end with exit status 0.
  EXPECT_EQ(host.Stop(SIGTERM, 10000), 0) << host.log();
}

}  // namespace
}  // namespace kavit
