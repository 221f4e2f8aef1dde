// The Debian packages as an administrator gets them: the server package
// (kavor-raid-snmp, no Qt), the tray tool's and the simulator's, what each
// declares and holds, and what lintian says of them. The server package,
// unpacked alone into a scratch root, serves a running kavsim with its
// kavsnmpd, the agent found from the install prefix, and sends its events as
// traps with the settings file it installs; its scripts run for real in a
// private mount namespace, purge included. The units are verified by
// systemd-analyze, the manual pages rendered by man, the MIBs read by the
// Net-SNMP tools.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/integration/support/Processes.h"
#include "tests/integration/support/SnmpTools.h"

namespace kavit {
namespace {

std::vector<std::string> Files(const std::string& dir, const std::string& suffix = "") {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      if (suffix.empty() || (name.size() > suffix.size() &&
                             name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0))
        names.push_back(name);
    }
    closedir(d);
  }
  return names;
}

const char kServer[] = "kavor-raid-snmp";
const char kTray[] = "kavor-raid-snmp-tray";
const char kSim[] = "kavor-raid-sim";

// The package NAME_VERSION_ARCH.deb that `make package` left, or "".
std::string Package(const std::string& name = kServer) {
  for (const std::string& deb : Files(KAV_PACKAGE_DIR, ".deb"))
    if (deb.rfind(name + "_", 0) == 0) return std::string(KAV_PACKAGE_DIR) + "/" + deb;
  return "";
}

#define REQUIRE_PACKAGE() \
  if (Package().empty()) GTEST_SKIP() << "no package in '" KAV_PACKAGE_DIR "' (make package)"

// One control field of a package, as dpkg-deb reads it.
std::string Field(const std::string& package, const char* field) {
  RunResult f = RunProgram({"dpkg-deb", "-f", Package(package), field});
  EXPECT_EQ(f.exit_code, 0) << f.all();
  return f.out;
}

// The server package unpacked alone into a scratch root, as `dpkg -x` does;
// the tests that need the others add them with Add.
class Installed : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PACKAGE();
    root_ = dir_.File("root");
    Add(kServer);
  }
  void Add(const char* package) {
    ASSERT_FALSE(Package(package).empty()) << package << " was not built";
    RunResult x = RunProgram({"dpkg", "-x", Package(package), root_});
    ASSERT_EQ(x.exit_code, 0) << x.all();
  }
  // The private library folder: usr/lib/<multiarch>/kavor or usr/lib/kavor.
  std::string AgentPath() const {
    for (const std::string& sub : Files(root_ + "/usr/lib")) {
      std::string candidate = root_ + "/usr/lib/" + sub + "/kavor/libKavSnmpAgent.so";
      if (access(candidate.c_str(), R_OK) == 0) return candidate;
    }
    std::string flat = root_ + "/usr/lib/kavor/libKavSnmpAgent.so";
    return access(flat.c_str(), R_OK) == 0 ? flat : "";
  }

  TempDir dir_;
  std::string root_;
};

TEST(Package, DeclaresItsDependenciesConffilesAndTheLockGroup) {
  REQUIRE_PACKAGE();
  RunResult info = RunProgram({"dpkg-deb", "--info", Package()});
  ASSERT_EQ(info.exit_code, 0) << info.all();
  for (const char* text : {"Package: kavor-raid-snmp\n", "Depends: ", "adduser", "libsnmp",
                           "libsystemd0", "Recommends: snmpd", "conffiles", "postinst", "postrm"})
    EXPECT_NE(info.out.find(text), std::string::npos) << text << "\n" << info.out;
  // What a production server installs pulls in no GUI library.
  const std::string depends = Field(kServer, "Depends");
  EXPECT_FALSE(std::regex_search(depends, std::regex("qt|libx11|libgl", std::regex::icase)))
      << depends;
  TempDir control;
  ASSERT_EQ(RunProgram({"dpkg-deb", "--control", Package(), control.path()}).exit_code, 0);
  EXPECT_EQ(ReadFile(control.File("conffiles")),
            "/etc/default/kavsnmpd\n/etc/default/kavhttpd\n/etc/snmp/snmpd.conf.d/kavsnmpd.conf\n"
            "/opt/KVADM/SNMP/KavSnmp.ini\n");
  const std::string postinst = ReadFile(control.File("postinst"));
  EXPECT_NE(postinst.find("addgroup --system --quiet kavor"), std::string::npos);
  // The settings file holds a community: root's and the group kavor's only,
  // whose members' tray tool saves a new file into its folder. Until the
  // postinst has made the group, it is its owner's (and root's group's).
  EXPECT_NE(postinst.find("dpkg-statoverride --update --add root kavor 2775 \"$settings\""),
            std::string::npos);
  EXPECT_NE(postinst.find("dpkg-statoverride $update --add root kavor 0660 \"$file\""),
            std::string::npos);
  EXPECT_NE(ReadFile(control.File("postrm")).find("dpkg-statoverride --remove \"$path\""),
            std::string::npos);
  RunResult contents = RunProgram({"dpkg-deb", "--contents", Package()});
  ASSERT_EQ(contents.exit_code, 0) << contents.all();
  EXPECT_TRUE(
      std::regex_search(contents.out, std::regex("\\n-rw-r----- root/root +[0-9]+ [-0-9]+ [:0-9]+ "
                                                 "\\./opt/KVADM/SNMP/KavSnmp\\.ini\\n")))
      << contents.out;
  for (const char* script : {"postinst", "prerm", "postrm"}) {
    RunResult syntax = RunProgram({"sh", "-n", control.File(script)});
    EXPECT_EQ(syntax.exit_code, 0) << script << ": " << syntax.all();
  }
}

// The three packages of the one source: what each depends on and holds,
// and what it must not hold (the GUI and the simulator stay off servers).
TEST(Package, SplitsIntoServerTrayAndSimulator) {
  REQUIRE_PACKAGE();
  const struct {
    const char* package;
    std::vector<std::string> depends;      // in Depends
    std::vector<std::string> not_depends;  // not in Depends (case-insensitive)
    std::vector<std::string> holds;
    std::vector<std::string> not_holds;  // no path containing this
  } cases[] = {
      {kServer,
       {"adduser", "libsnmp"},
       {"qt", "kavor-raid"},
       {"./usr/sbin/kavsnmpd", "./usr/sbin/kavhttpd", "./usr/bin/kavctl",
        "./usr/lib/systemd/system/kavsnmpd.service", "./usr/share/man/man8/kavsnmpd.8.gz",
        "./usr/share/snmp/mibs/KAVOR-RAID-MIB.txt", "./opt/KVADM/SNMP/KavSnmp.ini"},
       {"KavSnmpConf", "kavwinmsg", "kavsim", "scenarios", ".desktop"}},
      {kTray,
       {"kavor-raid-snmp (= 1.0)", "libqt6widgets6"},
       {},
       {"./usr/bin/KavSnmpConf", "./usr/bin/kavwinmsg",
        "./usr/share/applications/KavSnmpConf.desktop", "./etc/xdg/autostart/KavSnmpConf.desktop",
        "./usr/share/pixmaps/KavSnmpConf.png", "./usr/share/man/man1/KavSnmpConf.1.gz"},
       {"kavsnmpd", "kavsim", "libkavplatform", "/mibs/"}},
      {kSim,
       {"kavor-raid-snmp (= 1.0)", "libsnmp"},
       {"qt"},
       {"./usr/bin/kavsim", "./usr/bin/kavsimctl", "./usr/lib/systemd/system/kavsim@.service",
        "./usr/share/kavor/scenarios/two-controllers.json", "./usr/share/man/man1/kavsim.1.gz"},
       {"kavsnmpd", "KavSnmpConf", "libkavplatform", "/mibs/"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.package);
    ASSERT_FALSE(Package(c.package).empty()) << "not built";
    const std::string depends = Field(c.package, "Depends");
    for (const std::string& d : c.depends)
      EXPECT_NE(depends.find(d), std::string::npos) << d << ": " << depends;
    for (const std::string& d : c.not_depends)
      EXPECT_FALSE(std::regex_search(depends, std::regex(d, std::regex::icase)))
          << d << ": " << depends;
    // The project's own maintainer, not a placeholder on this machine.
    EXPECT_EQ(Field(c.package, "Maintainer"),
              "Kavor RAID SNMP maintainers <raid-snmp@kavor.example>\n");
    RunResult contents = RunProgram({"dpkg-deb", "--contents", Package(c.package)});
    ASSERT_EQ(contents.exit_code, 0) << contents.all();
    std::vector<std::string> paths;
    std::regex path_at_end(" (\\./[^ ]*)$");
    std::string line;
    for (std::istringstream lines(contents.out); std::getline(lines, line);) {
      std::smatch m;
      if (std::regex_search(line, m, path_at_end)) paths.push_back(m[1]);
    }
    auto held = [&](const std::string& path) {
      return std::find(paths.begin(), paths.end(), path) != paths.end();
    };
    for (const std::string& path : c.holds) EXPECT_TRUE(held(path)) << path << "\n" << contents.out;
    for (const std::string& part : c.not_holds)
      for (const std::string& path : paths) EXPECT_EQ(path.find(part), std::string::npos) << path;
    // Every package has its copyright file and change log, and its manual
    // pages only compressed.
    const std::string doc = std::string("./usr/share/doc/") + c.package + "/";
    EXPECT_TRUE(held(doc + "copyright")) << contents.out;
    EXPECT_TRUE(held(doc + "changelog.gz")) << contents.out;
    for (const std::string& path : paths)
      if (path.rfind("./usr/share/man/", 0) == 0 && path.back() != '/')
        EXPECT_TRUE(path.ends_with(".gz")) << path;
  }
  // The autostart entry is the tray package's configuration file: an
  // administrator who turns it off keeps that across upgrades.
  TempDir control;
  ASSERT_EQ(RunProgram({"dpkg-deb", "--control", Package(kTray), control.path()}).exit_code, 0);
  EXPECT_EQ(ReadFile(control.File("conffiles")), "/etc/xdg/autostart/KavSnmpConf.desktop\n");
}

// Debian's package checker finds no error in any of them (the warnings left
// are named and justified in packaging/README.md).
TEST(Package, LintianFindsNoError) {
  REQUIRE_PACKAGE();
  for (const char* package : {kServer, kTray, kSim}) {
    SCOPED_TRACE(package);
    ASSERT_FALSE(Package(package).empty()) << "not built";
    RunResult lintian = RunProgram({"lintian", "--fail-on", "error", Package(package)}, {}, 300000);
    EXPECT_EQ(lintian.exit_code, 0) << lintian.all();
    EXPECT_FALSE(std::regex_search(lintian.out, std::regex("(^|\n)E: "))) << lintian.out;
  }
}

// All three installed together, as on a lab machine with a desktop.
TEST_F(Installed, HoldsEveryProgramWithItsVersionAndFindsItsLibrariesFromThePrefix) {
  Add(kTray);
  Add(kSim);
  ASSERT_FALSE(AgentPath().empty());
  // Each --help names the environment the program reads (or says it reads none).
  const struct {
    const char* program;
    const char* environment;
  } programs[] = {
      {"usr/sbin/kavsnmpd", "KAV_IPC_DIR"},       {"usr/sbin/kavhttpd", "KAV_PROGRAM_FILES"},
      {"usr/bin/kavsim", "Reads no environment"}, {"usr/bin/kavsimctl", "KAV_DEVICE_DIR"},
      {"usr/bin/kavctl", "KAV_DEVICE_DIR"},       {"usr/bin/KavSnmpConf", "KAV_WINDOW_DIR"},
      {"usr/bin/kavwinmsg", "KAV_WINDOW_DIR"}};
  for (const auto& [program, environment] : programs) {
    SCOPED_TRACE(program);
    const std::string path = root_ + "/" + program;
    RunResult version = RunProgram({path, "--version"}, {{"QT_QPA_PLATFORM", "offscreen"}});
    EXPECT_EQ(version.exit_code, 0) << version.all();
    EXPECT_NE(version.out.find("1.0"), std::string::npos) << version.out;
    RunResult help = RunProgram({path, "--help"}, {{"QT_QPA_PLATFORM", "offscreen"}});
    EXPECT_EQ(help.exit_code, 0) << help.all();
    EXPECT_NE(help.out.find(environment), std::string::npos) << help.out;
    // Nothing points back into a build tree.
    RunResult dynamic = RunProgram({"readelf", "-d", path});
    EXPECT_EQ(dynamic.out.find(BinDir()), std::string::npos) << dynamic.out;
    if (dynamic.out.find("libkavplatform") != std::string::npos)
      EXPECT_NE(dynamic.out.find("[$ORIGIN/../lib/"), std::string::npos) << dynamic.out;
  }
  for (const char* file :
       {"usr/share/snmp/mibs/KAVOR-RAID-MIB.txt", "usr/share/snmp/mibs/KAVOR-RAID-C4-MIB.txt",
        "usr/share/snmp/mibs/KAVOR-RAID-TRAP-MIB.txt", "usr/share/kavor/mibs-base/SNMPv2-SMI.txt",
        "usr/share/kavor/scenarios/two-controllers.json", "etc/default/kavsnmpd",
        "etc/snmp/snmpd.conf.d/kavsnmpd.conf", "usr/share/doc/kavor-raid-snmp/README.md",
        "usr/share/bash-completion/completions/kavctl"})
    EXPECT_EQ(access((root_ + "/" + file).c_str(), R_OK), 0) << file;
}

// The server package alone (no tray tool, no simulator in the root) serves
// the controllers of a kavsim run from this build.
TEST_F(Installed, ItsKavsnmpdServesARunningKavsim) {
  ASSERT_NE(access((root_ + "/usr/bin/kavsim").c_str(), F_OK), 0);
  ASSERT_EQ(mkdir(dir_.File("devices").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir_.File("ipc").c_str(), 0755), 0);
  Daemon sim;
  ASSERT_TRUE(sim.Start({BinDir() + "/kavsim", "--device-dir", dir_.File("devices"), "--scenario",
                         SourceDir() + "/sim/scenarios/two-controllers.json"},
                        dir_.File("kavsim.log")));
  ASSERT_TRUE(
      WaitUntil([&] { return access(dir_.File("devices/scsi9").c_str(), F_OK) == 0; }, 10000));
  const int port = FreeUdpPort();
  Daemon host;
  // No --agent: the installed kavsnmpd loads the agent installed with it.
  ASSERT_TRUE(host.Start(
      {root_ + "/usr/sbin/kavsnmpd", "--listen", "udp:127.0.0.1:" + std::to_string(port)},
      dir_.File("kavsnmpd.log"),
      {{"KAV_DEVICE_DIR", dir_.File("devices")},
       {"KAV_IPC_DIR", dir_.File("ipc")},
       {"KAV_PROGRAM_FILES", dir_.File("pf")},
       {"TMPDIR", dir_.path()}}));
  ASSERT_TRUE(host.WaitForLog("kavsnmpd: serving", 20000)) << host.log();
  EXPECT_NE(host.log().find("agent " + root_ + "/usr/sbin/../lib/"), std::string::npos)
      << host.log();
  // The installed MIBs, with the stand-ins linked where no real module is.
  RunResult link =
      RunProgram({"sh", root_ + "/usr/share/kavor/link-base-mibs", "link", root_ + "/usr/share"});
  ASSERT_EQ(link.exit_code, 0) << link.all();
  Env tools = ToolEnv(dir_.path());
  tools["MIBDIRS"] = root_ + "/usr/share/snmp/mibs";
  tools["MIBS"] = "ALL";
  RunResult get =
      RunProgram({"snmpget", "-v2c", "-c", "public", "-r", "0", "-t", "2",
                  "127.0.0.1:" + std::to_string(port), "KAVOR-RAID-C2-MIB::kavC2CtlModel.0"},
                 tools);
  EXPECT_EQ(get.exit_code, 0) << get.all();
  EXPECT_NE(get.out.find("KAVOR-RAID-C2-MIB::kavC2CtlModel.0 = STRING:"), std::string::npos)
      << get.all();
  // The MIBs load without a complaint (the tools' first run only notes the
  // state folder it made).
  EXPECT_EQ(get.err.find("Cannot find module"), std::string::npos) << get.err;
  EXPECT_EQ(get.err.find("Warning"), std::string::npos) << get.err;
  EXPECT_EQ(get.err.find("Unlinked"), std::string::npos) << get.err;
  RunResult unlink =
      RunProgram({"sh", root_ + "/usr/share/kavor/link-base-mibs", "unlink", root_ + "/usr/share"});
  EXPECT_EQ(unlink.exit_code, 0);
  EXPECT_EQ(access((root_ + "/usr/share/snmp/mibs/SNMPv2-SMI.txt").c_str(), F_OK), -1);
  EXPECT_EQ(access((root_ + "/usr/share/snmp/mibs/KAVOR-RAID-MIB.txt").c_str(), F_OK), 0);
  EXPECT_EQ(host.Stop(SIGTERM, 10000), 0) << host.log();
}

// A fresh installation sends traps without a settings file written by hand:
// the packaged one, as installed, has traps on at level 3, so a warning (a
// rebuild's start and end) and a serious event (a failed volume) become
// traps and an information event does not.
TEST_F(Installed, ItsSettingsFileSendsTrapsFromTheStart) {
  const std::string settings = root_ + "/opt/KVADM/SNMP/KavSnmp.ini";
  ASSERT_EQ(access(settings.c_str(), R_OK), 0);
  ASSERT_EQ(mkdir(dir_.File("devices").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir_.File("ipc").c_str(), 0755), 0);
  Daemon sim;
  ASSERT_TRUE(sim.Start({BinDir() + "/kavsim", "--device-dir", dir_.File("devices"), "--scenario",
                         SourceDir() + "/sim/scenarios/two-controllers.json"},
                        dir_.File("kavsim.log")));
  ASSERT_TRUE(sim.WaitForLog("kavsim: ready", 10000)) << sim.log();
  TrapReceiver traps;
  ASSERT_TRUE(traps.Start(dir_.path(), FreeUdpPort()));
  Daemon host;
  const int port = FreeUdpPort();
  ASSERT_TRUE(
      host.Start({root_ + "/usr/sbin/kavsnmpd", "--listen", "udp:127.0.0.1:" + std::to_string(port),
                  "--trap-sink", "127.0.0.1:" + std::to_string(traps.port())},
                 dir_.File("kavsnmpd.log"),
                 {{"KAV_DEVICE_DIR", dir_.File("devices")},
                  {"KAV_IPC_DIR", dir_.File("ipc")},
                  {"KAV_PROGRAM_FILES", root_ + "/opt"},
                  {"TMPDIR", dir_.path()}}));
  ASSERT_TRUE(host.WaitForLog("kavsnmpd: serving", 20000)) << host.log();
  EXPECT_NE(host.log().find("kavsnmpd: Settings read from " + settings +
                            ": notification level 3 (serious, error and warning events are "
                            "sent), community p***"),
            std::string::npos)
      << host.log();
  // Its community is the controllers' own, exactly: they answer.
  RunResult get = SnmpTool("snmpget", "2c", port, {".1.3.6.1.4.1.47319.1.2.1.1.0"}, dir_.path());
  EXPECT_EQ(get.exit_code, 0) << get.all();
  EXPECT_NE(get.out.find("STRING:"), std::string::npos) << get.all() << host.log();
  const struct {
    const char* type;
    const char* code;
    int specific;  // -1: not sent
    const char* message;
  } events[] = {
      {"3", "10", -1, "PassThrough Disk Created"},  // information
      {"2", "1", 257, "Controller#2 Archive Start Rebuilding"},
      {"2", "5", 261, "Controller#2 Archive Complete Rebuild"},
      {"2", "12", 268, "Controller#2 Archive Volume Failed"},
  };
  for (const auto& e : events) {
    RunResult logged =
        RunProgram({BinDir() + "/kavsimctl", "--device-dir", dir_.File("devices"), "event",
                    "--port", "9", "--type", e.type, "--code", e.code, "--name", "Archive"});
    ASSERT_EQ(logged.exit_code, 0) << logged.all();
  }
  // The agent reads events oldest first and sends traps in that order, so
  // the information event, had it been sent, would have come first.
  ASSERT_TRUE(traps.WaitForTraps(1, 3, 15000)) << host.log();
  std::vector<ReceivedTrap> got = traps.Traps();
  ASSERT_EQ(got.size(), 3u);
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(events[i + 1].message);
    EXPECT_EQ(got[i].enterprise, ".1.3.6.1.4.1.47319.1.1");
    EXPECT_EQ(got[i].specific, events[i + 1].specific);
    EXPECT_NE(got[i].bindings.find(events[i + 1].message), std::string::npos) << got[i].bindings;
  }
  EXPECT_EQ(host.Stop(SIGTERM, 10000), 0) << host.log();
}

// The package's postinst run for real (dpkg-statoverride, stat, chown) in a
// private mount namespace, on fresh copies of /opt, /usr/share, /run and
// dpkg's database holding the unpacked package, with a group file that has
// kavor: the settings folder and file go to root and kavor, registered as
// overrides; an administrator's file of another mode keeps it, and a second
// run (an upgrade) changes nothing an administrator set since.
TEST_F(Installed, ItsPostinstGivesTheSettingsFileToTheGroupKavor) {
  if (geteuid() != 0 || RunProgram({"unshare", "-m", "true"}).exit_code != 0)
    GTEST_SKIP() << "needs root and a private mount namespace (unshare -m)";
  const std::string control = dir_.File("control");
  ASSERT_EQ(RunProgram({"dpkg-deb", "--control", Package(), control}).exit_code, 0);
  std::string groups = ReadFile("/etc/group");
  if (groups.find("\nkavor:") == std::string::npos && groups.rfind("kavor:", 0) != 0)
    groups += "kavor:x:64990:\n";
  WriteFile(dir_.File("group"), groups);
  const struct {
    const char* what;
    const char* before;   // shell commands before the first run
    const char* between;  // and between the first and a second run
    const char* shown;    // stat of the folder and the file, and the overrides
  } cases[] = {
      {"as unpacked", "", "",
       "root:kavor 2775 root:kavor 660\n"
       "root kavor 660 /opt/KVADM/SNMP/KavSnmp.ini\nroot kavor 2775 /opt/KVADM/SNMP\n"},
      {"an administrator's file", "chmod 0600 /opt/KVADM/SNMP/KavSnmp.ini", "",
       "root:kavor 2775 root:root 600\n"
       "root kavor 660 /opt/KVADM/SNMP/KavSnmp.ini\nroot kavor 2775 /opt/KVADM/SNMP\n"},
      {"an upgrade", "", "chmod 0640 /opt/KVADM/SNMP/KavSnmp.ini",
       "root:kavor 2775 root:kavor 640\n"
       "root kavor 660 /opt/KVADM/SNMP/KavSnmp.ini\nroot kavor 2775 /opt/KVADM/SNMP\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string script =
        "set -e\n"
        "for fs in /opt /usr/share /run /var/lib/dpkg; do mount -t tmpfs tmpfs $fs; done\n"
        ": > /var/lib/dpkg/statoverride\n"
        "mount --bind '" +
        dir_.File("group") +
        "' /etc/group\n"
        "cp -a '" +
        root_ +
        "/opt/.' /opt/\n"
        "cp -a '" +
        root_ + "/usr/share/.' /usr/share/\n" + c.before +
        "\n"
        "sh '" +
        control + "/postinst' configure >/dev/null\n" + c.between +
        "\n"
        "sh '" +
        control +
        "/postinst' configure >/dev/null\n"
        "echo \"$(stat -c '%U:%G %a' /opt/KVADM/SNMP) $(stat -c '%U:%G %a' "
        "/opt/KVADM/SNMP/KavSnmp.ini)\"\n"
        "dpkg-statoverride --list | sort -r\n";
    WriteFile(dir_.File("postinst-run.sh"), script);
    RunResult run = RunProgram({"unshare", "-m", "sh", dir_.File("postinst-run.sh")});
    EXPECT_EQ(run.exit_code, 0) << run.all();
    EXPECT_EQ(run.out, c.shown) << run.all();
  }
}

// The server package installed alone by dpkg and purged again, after its
// programs left a lock in the lock folder: the purge takes away what the
// package made, the settings file, the lock folder, the group kavor, the
// settings file's overrides and the MIB links. Run in a private mount
// namespace whose /usr, /etc, /var and /opt are overlays of the machine's and
// whose /run is fresh, so the machine itself is untouched.
TEST(Package, InstalledAloneByDpkgAndPurgedLeavesNothing) {
  REQUIRE_PACKAGE();
  if (geteuid() != 0 || RunProgram({"unshare", "-m", "true"}).exit_code != 0)
    GTEST_SKIP() << "needs root and a private mount namespace (unshare -m)";
  TempDir dir;
  // What is there, one line each: the settings folder, the lock folder,
  // kavsnmpd's state folder, the group, the overrides, the links into the MIB
  // folder, the package.
  const std::string show =
      "echo \"opt: $(ls /opt/KVADM 2>/dev/null | tr '\\n' ' ')\"\n"
      "echo \"run: $(ls /run/kavor 2>/dev/null | tr '\\n' ' ')\"\n"
      "echo \"state: $(ls /var/lib/kavor 2>/dev/null | tr '\\n' ' ')\"\n"
      "echo \"group: $(getent group kavor | cut -d: -f1)\"\n"
      "echo \"overrides: $(dpkg-statoverride --list '/opt/KVADM*' | wc -l)\"\n"
      "echo \"links: $(find /usr/share/snmp/mibs -lname '*kavor/mibs-base*' | wc -l)\"\n"
      "echo \"status: $(dpkg-query -W -f='${db:Status-Status}' kavor-raid-snmp 2>/dev/null || echo "
      "unknown)\"\n";
  std::string script = "set -e\n";
  for (const char* fs : {"usr", "etc", "var", "opt"})
    script += std::string("mkdir -p '") + dir.File(fs) + "/up' '" + dir.File(fs) + "/work'\n" +
              "mount -t overlay overlay -o lowerdir=/" + fs + ",upperdir='" + dir.File(fs) +
              "/up',workdir='" + dir.File(fs) + "/work' /" + fs + "\n";
  script +=
      "mount -t tmpfs tmpfs /run\n"
      // A machine without the package: none of its leftovers in the lower layers.
      "if dpkg-query -W kavor-raid-snmp >/dev/null 2>&1; then dpkg --purge --force-depends "
      "kavor-raid-snmp >/dev/null; fi\n"
      "getent group kavor >/dev/null && delgroup --system --quiet kavor >/dev/null\n"
      "find /usr/share/snmp/mibs -lname '*kavor/mibs-base*' -delete\n"
      "dpkg -i '" +
      Package() + "' >/dev/null 2>&1 || { dpkg -i '" + Package() +
      "'; exit 1; }\n"
      // As kavsnmpd and kavctl leave it: a port lock.
      ": > /run/kavor/ipc/kavport2.lock\n"
      // and kavsnmpd's record of the events it sent.
      "mkdir -p /var/lib/kavor && : > /var/lib/kavor/kavsnmpd-events\n" +
      show + "dpkg --purge kavor-raid-snmp >/dev/null 2>&1\n" + show;
  WriteFile(dir.File("dpkg-run.sh"), script);
  RunResult run = RunProgram({"unshare", "-m", "sh", dir.File("dpkg-run.sh")}, {}, 120000);
  EXPECT_EQ(run.exit_code, 0) << run.all();
  EXPECT_EQ(run.out,
            "opt: SNMP \nrun: ipc \nstate: kavsnmpd-events \ngroup: kavor\noverrides: 2\nlinks: "
            "8\nstatus: installed\n"
            "opt: \nrun: \nstate: \ngroup: \noverrides: 0\nlinks: 0\nstatus: unknown\n")
      << run.all();
}

TEST_F(Installed, ItsUnitsPassSystemdAnalyzeVerify) {
  Add(kSim);
  const std::string units = root_ + "/usr/lib/systemd/system";
  // The targets the units name come from this machine's systemd.
  ASSERT_EQ(
      RunProgram({"sh", "-c", "cp -a /lib/systemd/system/*.target '" + units + "/'"}).exit_code, 0);
  RunResult verify =
      RunProgram({"systemd-analyze", "verify", "--man=no", "--root=" + root_, "kavsnmpd.service",
                  "kavsim@two-controllers.service", "kavhttpd.service"});
  EXPECT_EQ(verify.exit_code, 0) << verify.all();
  EXPECT_EQ(verify.all(), "") << "systemd-analyze warns";
}

TEST_F(Installed, EveryManualPageRenders) {
  Add(kTray);
  Add(kSim);
  std::vector<std::string> pages;
  for (const char* section : {"man1", "man8"})
    for (const std::string& name : Files(root_ + "/usr/share/man/" + section))
      pages.push_back(root_ + "/usr/share/man/" + section + "/" + name);
  // kavsnmpd, kavhttpd, kavsim, kavsimctl, kavctl, KavSnmpConf, kavwinmsg.
  EXPECT_EQ(pages.size(), 7u);
  for (const std::string& page : pages) {
    SCOPED_TRACE(page);
    EXPECT_TRUE(page.ends_with(".gz"));
    RunResult man = RunProgram({"man", "--warnings", "-l", page},
                               {{"MANWIDTH", "80"}, {"MANPAGER", "cat"}, {"PAGER", "cat"}});
    EXPECT_EQ(man.exit_code, 0) << man.all();
    EXPECT_NE(man.out.find("NAME"), std::string::npos);
    EXPECT_EQ(man.err, "") << man.err;
  }
}

}  // namespace
}  // namespace kavit
