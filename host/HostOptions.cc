// Parsing of kavsnmpd's command line.
#include "host/HostOptions.h"

#include <arpa/inet.h>
#include <limits.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "kav/version.h"

namespace kavhost {
namespace {

// The longest community an SNMP message of ours may carry; longer texts are
// refused rather than cut, so a typo cannot silently become another community.
constexpr size_t kMaxCommunity = 255;

// The community becomes one word of an access rule, so it must stay one word.
bool ValidCommunity(const std::string& community) {
  if (community.empty() || community.size() > kMaxCommunity) return false;
  for (unsigned char c : community) {
    if (c <= ' ' || c >= 0x7f || c == '"' || c == '\'' || c == '\\' || c == '#') return false;
  }
  return true;
}

bool ValidSink(const std::string& sink) {
  if (sink.empty() || sink.find_first_of(" \t,") != std::string::npos) return false;
  size_t colon = sink.rfind(':');
  if (colon == std::string::npos) return true;
  std::string port = sink.substr(colon + 1);
  if (colon == 0) return false;
  if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
    return false;
  long value = std::stol(port);
  return value >= 1 && value <= 65535;
}

// An IPv4 address, a colon and a port: the listener is never opened on every
// interface by accident, and nothing that the HTTP library would read as a
// list of listeners gets through. (Debian's build of that library does not
// listen on IPv6.)
bool ValidMetricsAddress(const std::string& address) {
  size_t colon = address.rfind(':');
  if (colon == std::string::npos || colon == 0) return false;
  std::string host = address.substr(0, colon);
  std::string port = address.substr(colon + 1);
  if (port.empty() || port.size() > 5 ||
      port.find_first_not_of("0123456789") != std::string::npos || std::stol(port) > 65535)
    return false;
  unsigned char buffer[4];
  return inet_pton(AF_INET, host.c_str(), buffer) == 1;
}

}  // namespace

std::string HostVersion() { return std::string("kavsnmpd ") + KAV_VERSION + "\n"; }

std::string DefaultAgentPath() {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "";
  std::string path(self, static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  return path.substr(0, slash) + "/../" + KAV_AGENT_FROM_PROGRAM;
}

std::string HostUsage() {
  return "Usage: kavsnmpd [--agent PATH] [options]\n"
         "Hosts an SNMP extension agent and serves it to SNMP managers. Runs in the\n"
         "foreground, logs to stderr, stops on SIGTERM or SIGINT.\n"
         "\n"
         "  --agent PATH          the agent library to load (default: the one installed\n"
         "                        with kavsnmpd, " KAV_AGENT_FROM_PROGRAM
         "\n"
         "                        below its prefix)\n"
         "  --listen ADDRESS      where to answer SNMP requests, as a Net-SNMP transport\n"
         "                        address (default udp:127.0.0.1:1161); master mode only\n"
         "  --community TEXT      the read-only SNMPv1/v2c community managers must send and\n"
         "                        that traps carry (default public); master mode only\n"
         "  --trap-sink HOST:PORT send each trap as an SNMPv1 trap to HOST:PORT (port\n"
         "                        default 162); may be given more than once\n"
         "  --trap2-sink HOST:PORT send each trap as an SNMPv2c notification; may be\n"
         "                        given more than once\n"
         "  --inform-sink HOST:PORT send each trap as an SNMPv2c inform, sent again\n"
         "                        until acknowledged (after 1, 2, 4, 8, 16, then every\n"
         "                        30 s; at most 1000 waiting per receiver, the oldest\n"
         "                        given up when full); may be given more than once;\n"
         "                        master mode only (in AgentX mode give snmpd an\n"
         "                        informsink line)\n"
         "  --inform-retry-seconds N how long an inform is sent again before it is\n"
         "                        given up (default 300, 1 to 86400)\n"
         "  --agentx SOCKET       run as an AgentX subagent of the snmpd listening on\n"
         "                        SOCKET (a path or tcp:HOST:PORT) instead of listening\n"
         "                        ourselves; snmpd's configuration then decides access,\n"
         "                        trap sinks and time-outs\n"
         "  --metrics IP:PORT     serve Prometheus metrics at http://IP:PORT/metrics (an\n"
         "                        IPv4 address; port 0 picks a free one); off unless\n"
         "                        given\n"
         "  --max-wait SECONDS    longest a request waits for its controller (default 5,\n"
         "                        0.1 to 600); a request that waited longer, and\n"
         "                        further requests to a controller whose exchange took\n"
         "                        longer, are answered with genErr at once\n"
         "  --no-replay           at start, send no traps for the events the controllers\n"
         "                        logged while kavsnmpd was stopped (they are sent by\n"
         "                        default, from the record kept in KAV_STATE_DIR)\n"
         "  --log-level LEVEL     error, warning, notice, info (default) or debug\n"
         "  --verbose             log every request and trap (--log-level debug)\n"
         "  --help                show this text\n"
         "  --version             show the version\n"
         "\n"
         "Environment:\n"
         "  KAV_DEVICE_DIR         the controllers' endpoints (default /run/kavor/devices)\n"
         "  KAV_PROGRAM_FILES      the Program Files folder; the settings file is\n"
         "                         KVADM/SNMP/KavSnmp.ini below it (default /opt)\n"
         "  KAV_IPC_DIR            the controller locks and kavsnmpd's instance lock\n"
         "                         (default /run/kavor/ipc)\n"
         "  KAV_DEVICE_TIMEOUT_MS  longest wait for one control call (default 5000)\n"
         "  KAV_AGENT_TRACE        a file the agent appends its trace lines to\n"
         "  KAV_STATE_DIR          where kavsnmpd records how far each controller's events\n"
         "                         were sent, kept across restarts (default /var/lib/kavor)\n"
         "  TMPDIR                 where the private state folder is made (default /tmp)\n"
         "  JOURNAL_STREAM         set by systemd: log lines carry journald's <N> levels\n"
         "\n"
         "Signals: SIGTERM and SIGINT stop kavsnmpd; SIGUSR1 sends a test trap (the\n"
         "Test Event, enterprise-specific 679) to every trap sink and inform receiver,\n"
         "or through the master agent in AgentX mode.\n"
         "\n"
         "Exit status: 0 stopped by a signal, 1 another failure, 2 bad command line,\n"
         "3 no controller found, 4 an address to listen on cannot be used, 5 another\n"
         "kavsnmpd serves the same controllers.\n";
}

bool ParseHostOptions(int argc, char** argv, HostOptions* options, std::string* error) {
  *options = HostOptions();
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) {
        *error = std::string("option ") + arg + " needs a value";
        return false;
      }
      *out = argv[++i];
      return true;
    };
    std::string text;
    if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
      options->help = true;
      return true;
    } else if (strcmp(arg, "--version") == 0) {
      options->version = true;
      return true;
    } else if (strcmp(arg, "--no-replay") == 0) {
      options->replay = false;
    } else if (strcmp(arg, "--verbose") == 0) {
      options->verbose = true;
      options->log_level = LogLevel::kDebug;
    } else if (strcmp(arg, "--log-level") == 0) {
      if (!value(&text)) return false;
      if (!ParseLogLevel(text, &options->log_level)) {
        *error = "bad log level '" + text + "' (expected error, warning, notice, info or debug)";
        return false;
      }
    } else if (strcmp(arg, "--agent") == 0) {
      if (!value(&options->agent_path)) return false;
    } else if (strcmp(arg, "--listen") == 0) {
      if (!value(&options->listen)) return false;
      if (options->listen.empty()) {
        *error = "--listen needs an address";
        return false;
      }
    } else if (strcmp(arg, "--community") == 0) {
      if (!value(&options->community)) return false;
      if (!ValidCommunity(options->community)) {
        *error =
            "--community must have 1 to 255 printable characters, without blanks, "
            "quotes or backslashes";
        return false;
      }
    } else if (strcmp(arg, "--trap-sink") == 0 || strcmp(arg, "--trap2-sink") == 0) {
      if (!value(&text)) return false;
      if (!ValidSink(text)) {
        *error = std::string("bad trap sink '") + text + "' (expected HOST or HOST:PORT)";
        return false;
      }
      (strcmp(arg, "--trap-sink") == 0 ? options->trap_sinks : options->trap2_sinks)
          .push_back(text);
    } else if (strcmp(arg, "--inform-sink") == 0) {
      if (!value(&text)) return false;
      if (!ValidSink(text)) {
        *error = "bad inform sink '" + text + "' (expected HOST or HOST:PORT, port 1 to 65535)";
        return false;
      }
      options->inform_sinks.push_back(text);
    } else if (strcmp(arg, "--inform-retry-seconds") == 0) {
      if (!value(&text)) return false;
      if (text.empty() || text.size() > 5 ||
          text.find_first_not_of("0123456789") != std::string::npos || std::stol(text) < 1 ||
          std::stol(text) > 86400) {
        *error =
            "bad --inform-retry-seconds '" + text + "' (expected whole seconds from 1 to 86400)";
        return false;
      }
      options->inform_retry = std::chrono::seconds(std::stol(text));
    } else if (strcmp(arg, "--agentx") == 0) {
      if (!value(&options->agentx_socket)) return false;
      if (options->agentx_socket.empty()) {
        *error = "--agentx needs a socket address";
        return false;
      }
    } else if (strcmp(arg, "--metrics") == 0) {
      if (!value(&options->metrics)) return false;
      if (!ValidMetricsAddress(options->metrics)) {
        *error = "bad metrics address '" + options->metrics +
                 "' (expected IPV4:PORT, for example 127.0.0.1:9464)";
        return false;
      }
    } else if (strcmp(arg, "--max-wait") == 0) {
      if (!value(&text)) return false;
      char* end = nullptr;
      errno = 0;
      double seconds = strtod(text.c_str(), &end);
      if (text.empty() || end == nullptr || *end != '\0' || errno != 0 || !(seconds >= 0.1) ||
          !(seconds <= 600)) {
        *error = "bad --max-wait '" + text + "' (expected seconds from 0.1 to 600)";
        return false;
      }
      options->max_wait = std::chrono::milliseconds(static_cast<long>(seconds * 1000 + 0.5));
    } else {
      *error = std::string("unknown option '") + arg + "' (see --help)";
      return false;
    }
  }
  if (!options->agentx_socket.empty() && !options->inform_sinks.empty()) {
    *error =
        "--inform-sink works in master mode only: with --agentx, snmpd sends the "
        "notifications; give snmpd an informsink line instead";
    return false;
  }
  if (options->agent_path.empty()) {
    options->agent_path = DefaultAgentPath();
    options->agent_default = true;
  }
  return true;
}

}  // namespace kavhost
