// The Debian package as an administrator gets it: what it declares and
// holds, and, unpacked into a scratch root, its kavsnmpd serving a running
// kavsim with the agent found from the install prefix and sending its events
// as traps with the settings file the package installs, its units verified by
// systemd-analyze, its manual pages rendered by man, its MIBs read by the
// Net-SNMP tools.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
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

std::string Package() {
  std::vector<std::string> debs = Files(KAV_PACKAGE_DIR, ".deb");
  return debs.size() == 1 ? std::string(KAV_PACKAGE_DIR) + "/" + debs[0] : "";
}

#define REQUIRE_PACKAGE()                                                                    \
  if (Package().empty()) GTEST_SKIP() << "no package in '" KAV_PACKAGE_DIR "' (make package)"

// The package unpacked into a scratch root, as `dpkg -x` does.
class Installed : public ::testing::Test {
 protected:
  void SetUp() override {
    REQUIRE_PACKAGE();
    root_ = dir_.File("root");
    RunResult x = RunProgram({"dpkg", "-x", Package(), root_});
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
  for (const char* text : {"Package: kavor-raid-snmp", "Depends: ", "adduser", "libsnmp", "libsystemd0",
                           "Recommends: snmpd", "conffiles", "postinst", "postrm"})
    EXPECT_NE(info.out.find(text), std::string::npos) << text << "\n" << info.out;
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
  EXPECT_TRUE(std::regex_search(contents.out,
                                std::regex("\\n-rw-r----- root/root +[0-9]+ [-0-9]+ [:0-9]+ "
                                           "\\./opt/KVADM/SNMP/KavSnmp\\.ini\\n")))
      << contents.out;
  for (const char* script : {"postinst", "prerm", "postrm"}) {
    RunResult syntax = RunProgram({"sh", "-n", control.File(script)});
    EXPECT_EQ(syntax.exit_code, 0) << script << ": " << syntax.all();
  }
}

TEST_F(Installed, HoldsEveryProgramWithItsVersionAndFindsItsLibrariesFromThePrefix) {
  ASSERT_FALSE(AgentPath().empty());
  // Each --help names the environment the program reads (or says it reads none).
  const struct {
    const char* program;
    const char* environment;
  } programs[] = {{"usr/sbin/kavsnmpd", "KAV_IPC_DIR"},   {"usr/sbin/kavhttpd", "KAV_PROGRAM_FILES"},
                  {"usr/bin/kavsim", "Reads no environment"},    {"usr/bin/kavsimctl", "KAV_DEVICE_DIR"},
                  {"usr/bin/kavctl", "KAV_DEVICE_DIR"},    {"usr/bin/KavSnmpConf", "KAV_WINDOW_DIR"},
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
  for (const char* file : {"usr/share/snmp/mibs/KAVOR-RAID-MIB.txt", "usr/share/snmp/mibs/KAVOR-RAID-C4-MIB.txt",
                           "usr/share/snmp/mibs/KAVOR-RAID-TRAP-MIB.txt", "usr/share/kavor/mibs-base/SNMPv2-SMI.txt",
                           "usr/share/kavor/scenarios/two-controllers.json", "etc/default/kavsnmpd",
                           "etc/snmp/snmpd.conf.d/kavsnmpd.conf", "usr/share/doc/kavor-raid-snmp/README.md",
                           "usr/share/bash-completion/completions/kavctl"})
    EXPECT_EQ(access((root_ + "/" + file).c_str(), R_OK), 0) << file;
}

TEST_F(Installed, ItsKavsnmpdServesARunningKavsim) {
  ASSERT_EQ(mkdir(dir_.File("devices").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir_.File("ipc").c_str(), 0755), 0);
  Daemon sim;
  ASSERT_TRUE(sim.Start({BinDir() + "/kavsim", "--device-dir", dir_.File("devices"), "--scenario",
                         root_ + "/usr/share/kavor/scenarios/two-controllers.json"},
                        dir_.File("kavsim.log")));
  ASSERT_TRUE(WaitUntil([&] { return access(dir_.File("devices/scsi9").c_str(), F_OK) == 0; }, 10000));
  const int port = FreeUdpPort();
  Daemon host;
  // No --agent: the installed kavsnmpd loads the agent installed with it.
  ASSERT_TRUE(host.Start({root_ + "/usr/sbin/kavsnmpd", "--listen", "udp:127.0.0.1:" + std::to_string(port)},
                         dir_.File("kavsnmpd.log"),
                         {{"KAV_DEVICE_DIR", dir_.File("devices")}, {"KAV_IPC_DIR", dir_.File("ipc")},
                          {"KAV_PROGRAM_FILES", dir_.File("pf")}, {"TMPDIR", dir_.path()}}));
  ASSERT_TRUE(host.WaitForLog("kavsnmpd: serving", 20000)) << host.log();
  EXPECT_NE(host.log().find("agent " + root_ + "/usr/sbin/../lib/"), std::string::npos) << host.log();
  // The installed MIBs, with the stand-ins linked where no real module is.
  RunResult link = RunProgram({"sh", root_ + "/usr/share/kavor/link-base-mibs", "link", root_ + "/usr/share"});
  ASSERT_EQ(link.exit_code, 0) << link.all();
  Env tools = ToolEnv(dir_.path());
  tools["MIBDIRS"] = root_ + "/usr/share/snmp/mibs";
  tools["MIBS"] = "ALL";
  RunResult get = RunProgram({"snmpget", "-v2c", "-c", "public", "-r", "0", "-t", "2",
                              "127.0.0.1:" + std::to_string(port), "KAVOR-RAID-C2-MIB::kavC2CtlModel.0"},
                             tools);
  EXPECT_EQ(get.exit_code, 0) << get.all();
  EXPECT_NE(get.out.find("KAVOR-RAID-C2-MIB::kavC2CtlModel.0 = STRING:"), std::string::npos) << get.all();
  // The MIBs load without a complaint (the tools' first run only notes the
  // state folder it made).
  EXPECT_EQ(get.err.find("Cannot find module"), std::string::npos) << get.err;
  EXPECT_EQ(get.err.find("Warning"), std::string::npos) << get.err;
  EXPECT_EQ(get.err.find("Unlinked"), std::string::npos) << get.err;
  RunResult unlink = RunProgram({"sh", root_ + "/usr/share/kavor/link-base-mibs", "unlink", root_ + "/usr/share"});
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
                         root_ + "/usr/share/kavor/scenarios/two-controllers.json"},
                        dir_.File("kavsim.log")));
  ASSERT_TRUE(sim.WaitForLog("kavsim: ready", 10000)) << sim.log();
  TrapReceiver traps;
  ASSERT_TRUE(traps.Start(dir_.path(), FreeUdpPort()));
  Daemon host;
  const int port = FreeUdpPort();
  ASSERT_TRUE(host.Start({root_ + "/usr/sbin/kavsnmpd", "--listen",
                          "udp:127.0.0.1:" + std::to_string(port), "--trap-sink",
                          "127.0.0.1:" + std::to_string(traps.port())},
                         dir_.File("kavsnmpd.log"),
                         {{"KAV_DEVICE_DIR", dir_.File("devices")}, {"KAV_IPC_DIR", dir_.File("ipc")},
                          {"KAV_PROGRAM_FILES", root_ + "/opt"}, {"TMPDIR", dir_.path()}}));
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
    RunResult logged = RunProgram({BinDir() + "/kavsimctl", "--device-dir", dir_.File("devices"),
                                   "event", "--port", "9", "--type", e.type, "--code", e.code,
                                   "--name", "Archive"});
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
        "mount --bind '" + dir_.File("group") + "' /etc/group\n"
        "cp -a '" + root_ + "/opt/.' /opt/\n"
        "cp -a '" + root_ + "/usr/share/.' /usr/share/\n" +
        c.before + "\n"
        "sh '" + control + "/postinst' configure >/dev/null\n" +
        c.between + "\n"
        "sh '" + control + "/postinst' configure >/dev/null\n"
        "echo \"$(stat -c '%U:%G %a' /opt/KVADM/SNMP) $(stat -c '%U:%G %a' "
        "/opt/KVADM/SNMP/KavSnmp.ini)\"\n"
        "dpkg-statoverride --list | sort -r\n";
    WriteFile(dir_.File("postinst-run.sh"), script);
    RunResult run = RunProgram({"unshare", "-m", "sh", dir_.File("postinst-run.sh")});
    EXPECT_EQ(run.exit_code, 0) << run.all();
    EXPECT_EQ(run.out, c.shown) << run.all();
  }
}

TEST_F(Installed, ItsUnitsPassSystemdAnalyzeVerify) {
  const std::string units = root_ + "/usr/lib/systemd/system";
  // The targets the units name come from this machine's systemd.
  ASSERT_EQ(RunProgram({"sh", "-c", "cp -a /lib/systemd/system/*.target '" + units + "/'"}).exit_code, 0);
  RunResult verify = RunProgram({"systemd-analyze", "verify", "--man=no", "--root=" + root_, "kavsnmpd.service",
                                 "kavsim@two-controllers.service", "kavhttpd.service"});
  EXPECT_EQ(verify.exit_code, 0) << verify.all();
  EXPECT_EQ(verify.all(), "") << "systemd-analyze warns";
}

TEST_F(Installed, EveryManualPageRenders) {
  std::vector<std::string> pages;
  for (const char* section : {"man1", "man8"})
    for (const std::string& name : Files(root_ + "/usr/share/man/" + section))
      pages.push_back(root_ + "/usr/share/man/" + section + "/" + name);
  // kavsnmpd, kavhttpd, kavsim, kavsimctl, kavctl, KavSnmpConf, kavwinmsg.
  EXPECT_EQ(pages.size(), 7u);
  for (const std::string& page : pages) {
    SCOPED_TRACE(page);
    RunResult man = RunProgram({"man", "--warnings", "-l", page}, {{"MANWIDTH", "80"}, {"MANPAGER", "cat"}, {"PAGER", "cat"}});
    EXPECT_EQ(man.exit_code, 0) << man.all();
    EXPECT_NE(man.out.find("NAME"), std::string::npos);
    EXPECT_EQ(man.err, "") << man.err;
  }
}

}  // namespace
}  // namespace kavit
