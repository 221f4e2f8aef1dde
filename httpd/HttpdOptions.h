// The command line of kavhttpd.
#pragma once

#include <cstddef>
#include <string>

namespace kavhttpd {

struct HttpdOptions {
  std::string address = "127.0.0.1";  // where every listener binds (IPv4)
  int port = 0;                       // 0: [HTTPPROXY] Port of the settings file
  int timeout_s = 10;                 // longest wait for a controller's answer before 504
  int client_timeout_s = 10;          // a client silent this long is disconnected
  size_t max_body = 64 * 1024;        // longest request body (413 above)
  int max_headers = 64;               // most request header fields (431 above)
  size_t max_head_bytes = 8 * 1024;   // longest request line and header fields together (431)
  int max_in_flight = 8;     // requests waiting for or inside one controller's exchange (503 above)
  int max_connections = 64;  // open connections per listener
  int max_per_address = 16;  // of those, from one client address
  bool verbose = false;
  bool help = false;
  bool version = false;
};

// Parses argv. On failure returns false and sets *error to a one-line reason.
bool ParseHttpdOptions(int argc, char** argv, HttpdOptions* options, std::string* error);

// The texts --help and --version print.
std::string HttpdUsage();
std::string HttpdVersion();

}  // namespace kavhttpd
