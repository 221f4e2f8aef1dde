// Parsing of kav-alert-receiver's command line; see ReceiverOptions.h.
#include "tools/alert-receiver/ReceiverOptions.h"

#include <arpa/inet.h>

#include <charconv>
#include <cstring>

namespace kavalert {

namespace {

// "IP:PORT" with an IPv4 address and a port from 0 to 65535.
bool ParseListen(const std::string& text, ReceiverOptions* options) {
  // rfind takes the last colon and inet_pton accepts only a dotted IPv4 address, so "::1:80" fails
  // there.
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  const std::string address = text.substr(0, colon);
  in_addr parsed{};
  if (inet_pton(AF_INET, address.c_str(), &parsed) != 1) return false;
  const char* first = text.data() + colon + 1;
  const char* last = text.data() + text.size();
  int port = -1;
  auto [end, ec] = std::from_chars(first, last, port);
  if (first == last || ec != std::errc() || end != last || port < 0 || port > 65535) return false;
  // Options are written only once both parts pass, so a rejected value leaves the earlier address
  // and port as they were.
  options->address = address;
  options->port = port;
  return true;
}

}  // namespace

bool ParseReceiverOptions(int argc, char** argv, ReceiverOptions* options, std::string* error) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Takes the next argument and moves i past it; a flag that comes last reports that flag as
    // needing a value.
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) {
        *error = arg + " needs a value";
        return false;
      }
      *out = argv[++i];
      return true;
    };
    std::string text;
    // --help and --version only set flags and parsing goes on, so a bad option after --help still
    // fails.
    if (arg == "--help" || arg == "-h") {
      options->help = true;
    } else if (arg == "--version") {
      options->version = true;
    } else if (arg == "--listen") {
      if (!value(&text)) return false;
      if (!ParseListen(text, options)) {
        *error = "--listen takes IPv4-ADDRESS:PORT (port 0 to 65535), not '" + text + "'";
        return false;
      }
    } else if (arg == "--output") {
      if (!value(&options->output)) return false;
      // An empty name given with --output fails here with its own message.
      if (options->output.empty()) {
        *error = "--output needs a file name";
        return false;
      }
    } else {
      *error = "unknown option '" + arg + "' (see --help)";
      return false;
    }
  }
  // The required --output is waived when --help or --version appeared anywhere on the line.
  if (!options->help && !options->version && options->output.empty()) {
    *error = "--output FILE is required (see --help)";
    return false;
  }
  return true;
}

std::string ReceiverUsage() {
  return "Usage: kav-alert-receiver --output FILE [--listen IP:PORT]\n"
         "\n"
         "Receives Alertmanager's webhook notifications (an HTTP POST to any path)\n"
         "and appends each to FILE as one line: the arrival time in seconds since\n"
         "the epoch (with milliseconds), a blank, and the notification's JSON body\n"
         "with its line breaks turned into blanks. Answers 200 once the line is\n"
         "written, 400 for an empty body, 413 for one over 1 MiB, 405 for methods\n"
         "other than POST, 500 when the file cannot be written. GET /-/ready\n"
         "answers 200.\n"
         "\n"
         "  --output FILE      the file to append to (created 0600 when missing)\n"
         "  --listen IP:PORT   where to listen (default 127.0.0.1:0: a free port);\n"
         "                     the port is printed on standard output at start\n"
         "  --help, --version\n"
         "\n"
         "Runs until SIGTERM or SIGINT. Exit status: 0 stopped, 1 cannot listen or\n"
         "open FILE, 2 bad command line.\n";
}

}  // namespace kavalert
