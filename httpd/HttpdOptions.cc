// Parsing of kavhttpd's command line.
#include "httpd/HttpdOptions.h"

#include <arpa/inet.h>

#include <cstring>

namespace kavhttpd {
namespace {

bool ParseNumber(const std::string& text, long low, long high, long* out) {
  if (text.empty() || text.size() > 9 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  long value = std::stol(text);
  if (value < low || value > high) return false;
  *out = value;
  return true;
}

// ADDRESS, ADDRESS:PORT or :PORT, with a dotted IPv4 address.
bool ParseListen(const std::string& text, HttpdOptions* options) {
  std::string address = text;
  size_t colon = text.rfind(':');
  if (colon != std::string::npos) {
    long port = 0;
    if (!ParseNumber(text.substr(colon + 1), 1, 65535, &port)) return false;
    options->port = static_cast<int>(port);
    address = text.substr(0, colon);
  }
  if (address.empty()) return colon != std::string::npos;
  in_addr parsed;
  if (inet_pton(AF_INET, address.c_str(), &parsed) != 1) return false;
  options->address = address;
  return true;
}

}  // namespace

std::string HttpdVersion() { return std::string("kavhttpd ") + KAV_VERSION + "\n"; }

std::string HttpdUsage() {
  return "Usage: kavhttpd [options]\n"
         "Serves the web pages of the controllers' firmware to browsers. Port P is\n"
         "[HTTPPROXY] Port of the settings file (81 when not set): http://127.0.0.1:P/\n"
         "lists the controllers, and controller N's own pages are at port P+N. Runs in\n"
         "the foreground, logs to stderr, stops on SIGTERM or SIGINT.\n"
         "\n"
         "  --listen ADDRESS[:PORT]  bind to this IPv4 address (default 127.0.0.1); with\n"
         "                           a port, use it instead of the settings file's\n"
         "  --timeout SECONDS        answer 504 when a controller has not answered within\n"
         "                           this time (1 to 600, default 10)\n"
         "  --client-timeout SECONDS close a connection idle this long (1 to 3600,\n"
         "                           default 10)\n"
         "  --max-body BYTES         longest request body, 413 above (default 65536,\n"
         "                           at most 196608)\n"
         "  --max-headers N          most request header fields, 431 above (default 64)\n"
         "  --max-head-bytes BYTES   longest request line and header fields, 431 above\n"
         "                           (1024 to 65536, default 8192)\n"
         "  --max-in-flight N        requests per controller waiting or being answered,\n"
         "                           503 above (1 to 1000, default 8)\n"
         "  --max-connections N      open connections per port (1 to 10000, default 64)\n"
         "  --max-per-address N      open connections per port from one client address;\n"
         "                           more are closed at once (1 to 10000, default 16)\n"
         "  --verbose                log every request\n"
         "  --help                   show this text\n"
         "  --version                show the version\n"
         "\n"
         "Environment:\n"
         "  KAV_DEVICE_DIR         the controllers' endpoints (default /run/kavor/devices)\n"
         "  KAV_PROGRAM_FILES      the Program Files folder; the settings file is\n"
         "                         KVADM/SNMP/KavSnmp.ini below it (default /opt)\n"
         "  KAV_IPC_DIR            the controller locks (default /run/kavor/ipc)\n"
         "  KAV_DEVICE_TIMEOUT_MS  longest wait for one control call (default 5000)\n";
}

bool ParseHttpdOptions(int argc, char** argv, HttpdOptions* options, std::string* error) {
  *options = HttpdOptions();
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    std::string text;
    auto value = [&]() {
      if (i + 1 >= argc) {
        *error = "option " + arg + " needs a value";
        return false;
      }
      text = argv[++i];
      return true;
    };
    auto number = [&](long low, long high, long* out) {
      if (!value()) return false;
      if (!ParseNumber(text, low, high, out)) {
        *error = arg + " takes a whole number from " + std::to_string(low) + " to " +
                 std::to_string(high) + ", not '" + text + "'";
        return false;
      }
      return true;
    };
    long n = 0;
    if (arg == "--help" || arg == "-h") {
      options->help = true;
      return true;
    } else if (arg == "--version") {
      options->version = true;
      return true;
    } else if (arg == "--verbose") {
      options->verbose = true;
    } else if (arg == "--listen") {
      if (!value()) return false;
      if (!ParseListen(text, options)) {
        *error = "--listen takes ADDRESS, ADDRESS:PORT or :PORT with an IPv4 address, not '" +
                 text + "'";
        return false;
      }
    } else if (arg == "--timeout") {
      if (!number(1, 600, &n)) return false;
      options->timeout_s = static_cast<int>(n);
    } else if (arg == "--client-timeout") {
      if (!number(1, 3600, &n)) return false;
      options->client_timeout_s = static_cast<int>(n);
    } else if (arg == "--max-body") {
      // The whole request must fit one pass-through exchange.
      if (!number(0, 196608, &n)) return false;
      options->max_body = static_cast<size_t>(n);
    } else if (arg == "--max-headers") {
      if (!number(1, 1000, &n)) return false;
      options->max_headers = static_cast<int>(n);
    } else if (arg == "--max-head-bytes") {
      if (!number(1024, 65536, &n)) return false;
      options->max_head_bytes = static_cast<size_t>(n);
    } else if (arg == "--max-in-flight") {
      if (!number(1, 1000, &n)) return false;
      options->max_in_flight = static_cast<int>(n);
    } else if (arg == "--max-connections") {
      if (!number(1, 10000, &n)) return false;
      options->max_connections = static_cast<int>(n);
    } else if (arg == "--max-per-address") {
      if (!number(1, 10000, &n)) return false;
      options->max_per_address = static_cast<int>(n);
    } else {
      *error = "unknown option '" + arg + "' (see --help)";
      return false;
    }
  }
  return true;
}

}  // namespace kavhttpd
