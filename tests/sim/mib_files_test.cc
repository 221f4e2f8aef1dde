// The shipped MIB files: clean for smilint, loadable by snmptranslate, and
// naming every object the firmware's SNMP engine serves. Skipped where the
// tools are not installed.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <thread>

#include "tests/support/TempDir.h"

#include "sim/Simulator.h"
#include "sim/snmp/MibView.h"

// posix_spawnp passes this environment to snmptrapd.
extern char** environ;

namespace kavsim {
namespace {

const std::string kMibs = KAV_SIM_MIB_DIR;

// Asks the shell whether tool is on PATH. The status is 0 only when the shell finds it.
bool Have(const char* tool) {
  std::string cmd = std::string("command -v ") + tool + " >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

// Runs a shell command; stdout and stderr together.
std::string Output(const std::string& cmd, int* status) {
  std::string out;
  // 2>&1 sends the command's error messages into the same captured text, so tests can require
  // empty output.
  FILE* p = popen((cmd + " 2>&1").c_str(), "r");
  // If popen fails, the output is empty and *status is left as the caller set it.
  if (p == nullptr) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  *status = pclose(p);
  return out;
}

std::string Slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// System MIB directories first; the stand-ins in mibs/base only where the
// standard modules are missing.
std::string Translate(const std::string& args, int* status) {
  // The "+:" prefix keeps Net-SNMP's default MIB path in front. "+ALL" adds every module found to
  // the default modules.
  return Output("snmptranslate -M +:" + kMibs + ":" + kMibs + "/base -m +ALL " + args, status);
}

// The firmware MIB once per controller (generated) and the trap MIB.
const char* const kKavorModules[] = {"KAVOR-RAID-MIB", "KAVOR-RAID-C2-MIB", "KAVOR-RAID-C3-MIB",
                                     "KAVOR-RAID-C4-MIB", "KAVOR-RAID-TRAP-MIB"};

// Every module on the path (-m ALL, without Net-SNMP's built-in default list
// of standard modules that Debian does not ship). The path is Debian's own MIB
// directory, ours and the stand-ins, so the result does not depend on which
// other MIB collections a machine has installed.
std::string TranslateAll(const std::string& args, int* status) {
  return Output(
      "snmptranslate -M /usr/share/snmp/mibs:" + kMibs + ":" + kMibs + "/base -m ALL " + args,
      status);
}

TEST(MibFilesTest, SmilintReportsNothing) {
  if (!Have("smilint")) GTEST_SKIP() << "smilint not installed";
  for (const char* module : kKavorModules) {
    int status = 0;
    std::string out = Output(
        "SMIPATH=:" + kMibs + ":" + kMibs + "/base smilint -l 6 " + kMibs + "/" + module + ".txt",
        &status);
    EXPECT_EQ(status, 0) << module;
    EXPECT_EQ(out, "") << module;
  }
}

// The four controller modules are the generator's output, unchanged.
TEST(MibFilesTest, ControllerModulesAreWhatTheGeneratorWrites) {
  kavtest::TempDir tmp;
  int status = 0;
  // Runs the generator script in CMake script mode, writing into a temporary folder.
  std::string out = Output(std::string(KAV_CMAKE_COMMAND) + " -DOUT=" + tmp.path() + " -P " +
                               kMibs + "/GenerateControllerMibs.cmake",
                           &status);
  ASSERT_EQ(status, 0) << out;
  // Only the first four entries of kKavorModules, the controller modules, are compared. The trap
  // module is not generated.
  for (int n = 0; n < 4; ++n) {
    std::string file = std::string("/") + kKavorModules[n] + ".txt";
    EXPECT_EQ(Slurp(tmp.path() + file), Slurp(kMibs + file))
        << file << " differs from the generator's output: run cmake -DOUT=mibs -P "
        << "mibs/GenerateControllerMibs.cmake";
  }
}

// With -m ALL every module on the path is loaded: Debian's Net-SNMP MIB files
// beside ours and the stand-ins. Nothing may be missing.
TEST(MibFilesTest, LoadingAllModulesWarnsAboutNothing) {
  if (!Have("snmptranslate")) GTEST_SKIP() << "snmptranslate not installed";
  int status = 0;
  // Output holds stderr too, so an exact match with the numeric OID means loading everything
  // printed no warning.
  std::string out = TranslateAll("-On SNMPv2-MIB::sysUpTime.0", &status);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(out, ".1.3.6.1.2.1.1.3.0\n");
}

TEST(MibFilesTest, SnmptranslateLoadsBothModules) {
  if (!Have("snmptranslate")) GTEST_SKIP() << "snmptranslate not installed";
  struct Case {
    const char* name;
    const char* oid;
  } cases[] = {
      {"KAVOR-RAID-MIB::kavCtlFirmwareVersion.0", ".1.3.6.1.4.1.47319.1.1.1.4.0"},
      {"KAVOR-RAID-MIB::kavDiskTemperature", ".1.3.6.1.4.1.47319.1.1.5.1.1.10"},
      {"KAVOR-RAID-TRAP-MIB::kavRaidSetCreated", ".1.3.6.1.4.1.47319.1.1.0.128"},
      {"KAVOR-RAID-TRAP-MIB::kavVolumeDegraded", ".1.3.6.1.4.1.47319.1.1.0.267"},
      {"KAVOR-RAID-TRAP-MIB::kavCondRemoved", ".1.3.6.1.4.1.47319.1.1.0.791"},
      {"KAVOR-RAID-C2-MIB::kavC2VolumeSetState.2", ".1.3.6.1.4.1.47319.1.2.4.1.1.7.2"},
      {"KAVOR-RAID-C4-MIB::kavC4CtlModel.0", ".1.3.6.1.4.1.47319.1.4.1.1.0"},
      {"SNMPv2-MIB::snmpTrapOID.0", ".1.3.6.1.6.3.1.1.4.1.0"},
  };
  for (const Case& c : cases) {
    int status = 0;
    // With -On, snmptranslate prints numeric OIDs only. So any text containing KAVOR can only be a
    // message about one of our modules.
    std::string out = Translate(std::string("-On ") + c.name, &status);
    EXPECT_NE(out.find(std::string(c.oid) + "\n"), std::string::npos) << c.name << ":\n" << out;
    EXPECT_EQ(out.find("KAVOR"), std::string::npos) << "complaints about our modules:\n" << out;
  }
}

// Controller N's objects under 1.3.6.1.4.1.47319.1.N read as names, with their
// enumeration labels, for every controller an agent can serve.
TEST(MibFilesTest, EveryControllersOidsTranslateToNames) {
  if (!Have("snmptranslate")) GTEST_SKIP() << "snmptranslate not installed";
  struct Case {
    const char* oid;
    const char* name;
  } cases[] = {
      {".1.3.6.1.4.1.47319.1.1.4.1.1.7.1", "KAVOR-RAID-MIB::kavVolumeSetState.1"},
      {".1.3.6.1.4.1.47319.1.2.4.1.1.7.2", "KAVOR-RAID-C2-MIB::kavC2VolumeSetState.2"},
      {".1.3.6.1.4.1.47319.1.2.1.4.0", "KAVOR-RAID-C2-MIB::kavC2CtlFirmwareVersion.0"},
      {".1.3.6.1.4.1.47319.1.3.5.1.1.8.4", "KAVOR-RAID-C3-MIB::kavC3DiskState.4"},
      {".1.3.6.1.4.1.47319.1.4.2.1.1.4.7", "KAVOR-RAID-C4-MIB::kavC4HwMonValue.7"},
      {".1.3.6.1.4.1.47319.1.4.1.1.0", "KAVOR-RAID-C4-MIB::kavC4CtlModel.0"},
  };
  for (const Case& c : cases) {
    int status = 0;
    std::string out = TranslateAll(c.oid, &status);
    // The whole output must be exactly MODULE::name and a newline, so any warning also fails.
    EXPECT_EQ(out, std::string(c.name) + "\n") << c.oid;
  }
  int status = 0;
  // -Td prints the object's full definition, with its enumeration labels and its path from the
  // root.
  std::string states = TranslateAll("-Td KAVOR-RAID-C2-MIB::kavC2VolumeSetState", &status);
  EXPECT_NE(states.find("degraded(2)"), std::string::npos) << states;
  EXPECT_NE(states.find("::= { iso(1) org(3) dod(6) internet(1) private(4) enterprises(1) "
                        "kavor(47319) kavorProducts(1) kavC2RaidMIB(2)"),
            std::string::npos)
      << states;
}

TEST(MibFilesTest, EveryServedObjectHasAName) {
  if (!Have("snmptranslate")) GTEST_SKIP() << "snmptranslate not installed";
  int status = 0;
  // The -Tz listing of KAVOR-RAID-MIB, with one pair of quoted name and quoted dotted OID per
  // object.
  std::string listing =
      Output("snmptranslate -M +:" + kMibs + ":" + kMibs + "/base -m KAVOR-RAID-MIB -Tz", &status);
  std::map<std::string, std::string> labels;  // dotted OID -> name
  std::istringstream in(listing);
  std::string name, oid;
  // substr drops the surrounding quotes. Pairs too short to hold a quoted value are skipped.
  while (in >> name >> oid) {
    if (name.size() > 2 && oid.size() > 2)
      labels[oid.substr(1, oid.size() - 2)] = name.substr(1, name.size() - 2);
  }
  for (const char* file : {"two-controllers.json", "kind3.json", "jbod.json"}) {
    std::string error;
    auto sim = Simulator::LoadFile(std::string(KAV_SIM_SCENARIO_DIR) + "/" + file, &error);
    ASSERT_TRUE(sim) << error;
    std::vector<MibObject> view;
    // Builds the MIB view of the first controller of each scenario.
    sim->At(sim->Ports()[0])->WithState([&view](FirmwareState& s) { view = BuildMibView(s); });
    for (const MibObject& o : view) {
      std::string column;
      // Joins every part of the name but the last, the instance index, with dots. This gives the
      // column OID that the -Tz listing names.
      for (size_t i = 0; i + 1 < o.name.size(); ++i)
        column += (i ? "." : "") + std::to_string(o.name[i]);
      EXPECT_TRUE(labels.count(column)) << file << ": no object named at " << column;
    }
  }
}

// Binds port 0 on loopback so the kernel picks a free UDP port, reads that port back, and closes
// the socket so snmptrapd can bind it. If bind fails, the result is -1.
int FreeUdpPort() {
  int fd = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  close(fd);
  return port;
}

TEST(MibFilesTest, SnmptrapdNamesTheTraps) {
  if (!Have("snmptrapd") || !Have("snmptrap"))
    GTEST_SKIP() << "snmptrapd or snmptrap not installed";
  kavtest::TempDir tmp;
  // Without authorization checks, snmptrapd logs traps from any community with no further
  // configuration.
  std::ofstream(tmp.path() + "/trapd.conf") << "disableAuthorization yes\n";
  std::string log = tmp.path() + "/traps.log";
  std::string listen = "udp:127.0.0.1:" + std::to_string(FreeUdpPort());
  std::string mibs = "+:" + kMibs + ":" + kMibs + "/base";
  // -f keeps snmptrapd in the foreground so its pid can be signalled. -Lf logs to the file. -C
  // reads only the configuration given with -c.
  std::vector<std::string> args = {"snmptrapd",
                                   "-f",
                                   "-Lf",
                                   log,
                                   "-C",
                                   "-c",
                                   tmp.path() + "/trapd.conf",
                                   "-M",
                                   mibs,
                                   "-m",
                                   "+KAVOR-RAID-MIB:KAVOR-RAID-C2-MIB:KAVOR-RAID-TRAP-MIB",
                                   listen};
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  ASSERT_EQ(posix_spawnp(&pid, "snmptrapd", nullptr, nullptr, argv.data(), environ), 0);
  // Polls the log up to 300 times, 10 ms apart (about 3 s), for the text.
  auto wait_for = [&log](const std::string& text) {
    for (int i = 0; i < 300; ++i) {
      if (Slurp(log).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  };
  // The version line in the log is taken as the sign that snmptrapd is ready. Without it, the
  // named checks are not even attempted.
  bool started = wait_for("NET-SNMP version");
  int status = 0;
  // Volume degraded: type 2, code 11, specific code 2 * 128 + 11.
  std::string sent =
      Output("snmptrap -v1 -c public -M " + mibs + " -m +KAVOR-RAID-MIB " + listen.substr(4) +
                 " 1.3.6.1.4.1.47319.1.1 '' 6 267 '' 1.3.6.1.2.1.1.1.0 s " +
                 "'Controller#1 Volume#00 Volume Degraded'",
             &status);
  bool named = started && wait_for("kavVolumeDegraded");
  // The same trap as an SNMPv2c notification: its uptime and trap identity
  // bindings have names too.
  std::string sent2 = Output("snmptrap -v2c -c public -M " + mibs + " -m +KAVOR-RAID-MIB " +
                                 listen.substr(4) + " '' 1.3.6.1.4.1.47319.1.1.0.267 " +
                                 "1.3.6.1.2.1.1.1.0 s 'Controller#2 Volume#01 Volume Degraded' " +
                                 "1.3.6.1.4.1.47319.1.2.4.1.1.7.2 i 2",
                             &status);
  bool named2 = started && wait_for("Controller#2 Volume#01 Volume Degraded");
  // snmptrapd is stopped and reaped before the checks, so a failed expectation leaves no daemon
  // running.
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
  EXPECT_TRUE(started) << Slurp(log);
  // status was overwritten by the second snmptrap, so only the v2c send is checked here.
  EXPECT_EQ(status, 0) << sent;
  EXPECT_TRUE(named) << Slurp(log);
  EXPECT_TRUE(named2) << sent2 << Slurp(log);
  EXPECT_NE(Slurp(log).find("SNMPv2-MIB::sysUpTime.0"), std::string::npos) << Slurp(log);
  EXPECT_NE(
      Slurp(log).find("SNMPv2-MIB::snmpTrapOID.0 = OID: KAVOR-RAID-TRAP-MIB::kavVolumeDegraded"),
      std::string::npos)
      << Slurp(log);
  // A raw system.3.0 in the log would mean the uptime binding was printed without its name.
  EXPECT_EQ(Slurp(log).find("system.3.0"), std::string::npos) << Slurp(log);
  // A binding of controller 2's objects is named from its module.
  EXPECT_NE(Slurp(log).find("KAVOR-RAID-C2-MIB::kavC2VolumeSetState.2 = INTEGER: degraded(2)"),
            std::string::npos)
      << Slurp(log);
  EXPECT_NE(Slurp(log).find("Controller#1 Volume#00 Volume Degraded"), std::string::npos);
}

}  // namespace
}  // namespace kavsim
