// Listening and connecting on loopback TCP.
#include "sim/server/TcpSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kavsim {
namespace {

sockaddr_in Loopback(int port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  return a;
}

}  // namespace

int ConnectLoopbackTcp(int port) {
  if (port <= 0 || port > kMaxTcpPort) return -1;
  const sockaddr_in a = Loopback(port);
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  while (connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    if (errno == EINTR) continue;
    close(fd);
    return -1;
  }
  return fd;
}

int ListenLoopbackTcp(int port, std::string* error) {
  const std::string where = "127.0.0.1:" + std::to_string(port);
  if (port <= 0 || port > kMaxTcpPort) {
    *error = "cannot listen on " + where + ": not a TCP port (1 to 65535)";
    return -1;
  }
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  // Connections of a kavsim that just stopped may linger in TIME_WAIT; they
  // must not keep the next one from its ports. A live listener still refuses
  // the bind.
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  const sockaddr_in a = Loopback(port);
  if (bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0 || listen(fd, 16) != 0) {
    const int e = errno;
    *error = e == EADDRINUSE ? where + " is already in use"
                             : "cannot listen on " + where + ": " + std::strerror(e);
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace kavsim
