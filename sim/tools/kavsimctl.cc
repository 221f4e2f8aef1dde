// kavsimctl: logs events, switches faults, fails and replaces disks and shows
// controller state in a running kavsim, through its control channel in the
// device directory.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "kav/version.h"
#include "sim/Simulator.h"
#include "sim/server/ControlChannel.h"

namespace {

// The folder kavsim@.service serves, where the services look too.
constexpr const char* kDefaultDeviceDir = "/run/kavor/devices";

// Printed after every usage error and with --help.
constexpr const char* kUsage =
    "usage: kavsimctl [--device-dir DIR] event --port P --type T --code C [--byte2 B] [--name "
    "TEXT]\n"
    "       kavsimctl [--device-dir DIR] fault --port P NAME on|off [--letter L]\n"
    "       kavsimctl [--device-dir DIR] disk --port P --disk N fail|replace [--rebuild-seconds "
    "S]\n"
    "       kavsimctl [--device-dir DIR] show --port P\n"
    "       kavsimctl --help | --version\n"
    "Talks to the kavsim serving DIR: --device-dir, else KAV_DEVICE_DIR, else\n"
    "/run/kavor/devices (the folder kavsim@.service serves).\n";

// Printed only with --help, after kUsage.
constexpr const char* kHelp =
    "disk: N is the disk's kavDiskIndex, its place in the controller's disk table\n"
    "counted from 1, as SNMP managers see it (`show` lists it as --disk N). fail: the\n"
    "disk fails; its raid set and volume sets degrade (or fail), and a hot spare takes\n"
    "its place and is rebuilt. replace: a failed disk is replaced by a new one, which\n"
    "is rebuilt into the raid set it left degraded. A rebuild takes S seconds (1 to\n"
    "3600; default: the scenario's rebuild_seconds, 60 unless set).\n"
    "Exit status: 0 done, 1 refused (no kavsim, no such port or disk, ...), 2 bad\n"
    "command line.\n";

// Returns 2, the exit status documented for a bad command line.
int UsageError(const std::string& message) {
  std::fprintf(stderr, "kavsimctl: %s\n%s", message.c_str(), kUsage);
  return 2;
}

// Accepts a decimal number within lo to hi inclusive. Trailing text such as "12x" is refused
// because end must reach the terminator, and the 9-character limit keeps strtol from overflowing.
bool Number(const std::string& text, int lo, int hi, int* out) {
  if (text.empty() || text.size() > 9) return false;
  char* end = nullptr;
  long v = std::strtol(text.c_str(), &end, 10);
  if (*end != '\0' || v < lo || v > hi) return false;
  *out = static_cast<int>(v);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string dir;
  std::string verb;
  std::vector<std::string> rest;
  // Global options count only before the verb. In "show --help", "--help" goes into rest and is
  // then refused as an unknown option for show.
  for (size_t i = 0; i < args.size(); ++i) {
    if (verb.empty() && args[i] == "--device-dir") {
      if (i + 1 >= args.size()) return UsageError("missing value after --device-dir");
      dir = args[++i];
    } else if (verb.empty() && (args[i] == "--help" || args[i] == "-h")) {
      std::fputs(kUsage, stdout);
      std::fputs(kHelp, stdout);
      return 0;
    } else if (verb.empty() && args[i] == "--version") {
      std::printf("kavsimctl %s\n", KAV_VERSION);
      return 0;
    } else if (verb.empty()) {
      verb = args[i];
    } else {
      rest.push_back(args[i]);
    }
  }
  // Precedence is --device-dir, then a non-empty KAV_DEVICE_DIR, then the default.
  if (dir.empty()) {
    // As the programs that talk to the controllers find them.
    const char* from_environment = std::getenv("KAV_DEVICE_DIR");
    dir = from_environment != nullptr && from_environment[0] != '\0' ? from_environment
                                                                     : kDefaultDeviceDir;
  }
  if (verb != "event" && verb != "fault" && verb != "disk" && verb != "show") {
    return UsageError(verb.empty() ? "say event, fault, disk or show"
                                   : "unknown command \"" + verb + "\"");
  }

  // Options of the command; everything else is a positional word.
  std::string port, type, code, byte2 = "0", name, letter, disk, seconds;
  std::vector<std::string> words;
  // --port is accepted for every verb, and each other option only for its own verb, so "fault
  // --disk 3" is an unknown option. Arguments without "--" become words.
  for (size_t i = 0; i < rest.size(); ++i) {
    const std::string& a = rest[i];
    std::string* target = nullptr;
    if (a == "--port")
      target = &port;
    else if (verb == "event" && a == "--type")
      target = &type;
    else if (verb == "event" && a == "--code")
      target = &code;
    else if (verb == "event" && a == "--byte2")
      target = &byte2;
    else if (verb == "event" && a == "--name")
      target = &name;
    else if (verb == "fault" && a == "--letter")
      target = &letter;
    else if (verb == "disk" && a == "--disk")
      target = &disk;
    else if (verb == "disk" && a == "--rebuild-seconds")
      target = &seconds;
    // A repeated option keeps its last value.
    if (target != nullptr) {
      if (i + 1 >= rest.size()) return UsageError("missing value after " + a);
      *target = rest[++i];
    } else if (a.rfind("--", 0) == 0) {
      return UsageError("unknown option \"" + a + "\" for " + verb);
    } else {
      words.push_back(a);
    }
  }
  // n is only scratch for validation. The request carries the original strings, so port "007" is
  // sent as "007".
  int n = 0;
  if (port.empty()) return UsageError("--port P is needed");
  // A port must be 0 to 255.
  if (!Number(port, 0, 255, &n)) return UsageError("bad port \"" + port + "\"");

  std::vector<std::string> request;
  if (verb == "event") {
    if (!words.empty()) return UsageError("unexpected argument \"" + words[0] + "\"");
    if (type.empty() || code.empty()) return UsageError("--type and --code are needed");
    if (!Number(type, 0, 255, &n)) return UsageError("bad event type \"" + type + "\" (0 to 255)");
    if (!Number(code, 0, 255, &n)) return UsageError("bad event code \"" + code + "\" (0 to 255)");
    if (!Number(byte2, 0, 255, &n)) return UsageError("bad byte 2 \"" + byte2 + "\" (0 to 255)");
    // The name may be empty; it is still sent as the last field, so an event request always has
    // six fields.
    if (name.size() > 16) return UsageError("event name longer than 16 characters");
    request = {"event", port, type, code, byte2, name};
  } else if (verb == "fault") {
    // Exactly two words are needed, the fault's name and on or off, as in "fault --port 0 NAME
    // on".
    if (words.size() != 2) return UsageError("say the fault's NAME and on or off");
    kavsim::Fault f;
    if (!kavsim::ParseFault(words[0], &f)) {
      std::string names;
      for (const std::string& fname : kavsim::FaultNames()) names += " " + fname;
      return UsageError("unknown fault \"" + words[0] + "\"; faults:" + names);
    }
    if (words[1] != "on" && words[1] != "off")
      return UsageError("say on or off, not \"" + words[1] + "\"");
    request = {"fault", port, words[0], words[1]};
    // The letter is appended only when given and is passed on without a check here.
    if (!letter.empty()) request.push_back(letter);
  } else if (verb == "disk") {
    if (disk.empty())
      return UsageError("--disk N is needed (the disk's kavDiskIndex, counted from 1)");
    // A number out of the controller's range goes on: kavsim names the range.
    if (!Number(disk, -99999999, 999999999, &n))
      return UsageError("bad disk number \"" + disk + "\"");
    if (words.size() != 1) return UsageError("say fail or replace");
    if (words[0] != "fail" && words[0] != "replace") {
      return UsageError("say fail or replace, not \"" + words[0] + "\"");
    }
    if (!seconds.empty() && !Number(seconds, 1, 3600, &n)) {
      return UsageError("bad rebuild time \"" + seconds + "\" (1 to 3600 seconds)");
    }
    // Without --rebuild-seconds, no fifth field is sent, and kavsim uses the scenario's
    // rebuild_seconds.
    request = {"disk", port, disk, words[0]};
    if (!seconds.empty()) request.push_back(seconds);
  } else {
    if (!words.empty()) return UsageError("unexpected argument \"" + words[0] + "\"");
    request = {"show", port};
  }

  bool ok = false;
  std::string reply;
  // False means no exchange took place, and reply holds the reason; this client adds the newline
  // itself.
  if (!kavsim::SendControl(dir, request, &ok, &reply)) {
    std::fprintf(stderr, "kavsimctl: %s\n", reply.c_str());
    return 1;
  }
  // kavsim refused the request, and its reply is printed as it came, without an added newline;
  // both failure paths exit 1.
  if (!ok) {
    std::fprintf(stderr, "kavsimctl: %s", reply.c_str());
    return 1;
  }
  // On success, the reply is printed unchanged on stdout.
  std::fputs(reply.c_str(), stdout);
  return 0;
}
