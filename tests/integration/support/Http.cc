// A minimal HTTP client for the integration tests (see Http.h).
#include "tests/integration/support/Http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <sstream>

namespace kavit {

// Any failure, from socket creation to a reply lacking a status line or blank line, returns status
// 0 with an empty head and body.
HttpAnswer HttpGet(int port, const std::string& path, int timeout_s, const std::string& headers) {
  HttpAnswer answer;
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return answer;
  timeval limit{timeout_s, 0};
  // Bounds each recv call, not the whole exchange.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n" + headers + "\r\n";
  std::string reply;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
          static_cast<ssize_t>(request.size())) {
    char buffer[8192];
    ssize_t n;
    // Under HTTP/1.0 the server closes after answering, so reading until recv returns 0 or times
    // out collects the whole reply.
    while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0)
      reply.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  size_t end_of_head = reply.find("\r\n\r\n");
  if (reply.rfind("HTTP/1.", 0) != 0 || end_of_head == std::string::npos) return answer;
  // The status code starts after "HTTP/1.x ", nine characters, so "HTTP/1.0 200 OK" gives 200.
  answer.status = std::atoi(reply.c_str() + 9);
  answer.head = reply.substr(0, end_of_head);
  answer.body = reply.substr(end_of_head + 4);
  return answer;
}

// Keeps letters, digits and -_.~ and turns every other byte into %XX in upper-case hex, so a space
// becomes %20; hex holds three characters plus the NUL.
std::string UrlEncode(const std::string& text) {
  std::string out;
  char hex[4];
  for (unsigned char c : text) {
    if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      snprintf(hex, sizeof hex, "%%%02X", c);
      out += hex;
    }
  }
  return out;
}

std::vector<std::string> Samples(const std::string& exposition, const std::string& metric,
                                 const std::vector<std::string>& labels) {
  std::vector<std::string> found;
  std::istringstream in(exposition);
  std::string line;
  while (std::getline(in, line)) {
    // Requiring "metric{" or "metric " makes the name match whole, so a metric whose name merely
    // begins with it is not taken.
    if (line.rfind(metric + "{", 0) != 0 && line.rfind(metric + " ", 0) != 0) continue;
    bool all = true;
    // Labels are matched as plain substrings of the line, so their order does not matter.
    for (const std::string& label : labels) all = all && line.find(label) != std::string::npos;
    if (all) found.push_back(line);
  }
  return found;
}

}  // namespace kavit
