// Device connections for tests of a serving kavsim: a socket that closes
// itself, and a TCP base whose ports are free on the loopback address.
#pragma once

#include <unistd.h>

#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "sim/server/TcpSocket.h"

namespace kavsim::testing {

class Socket {  // owns a connected descriptor; -1 when the connection failed
 public:
  explicit Socket(int fd) : fd_(fd) {}
  ~Socket() {
    if (fd_ >= 0) close(fd_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// A base for --tcp-base such that base + port is free for each of `ports`
// now, below the kernel's ephemeral range, where no outgoing connection takes
// one meanwhile; -1 when none is found.
inline int FreeTcpBase(const std::vector<int>& ports) {
  int low = 32768;
  std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low;
  if (low <= 21000) low = 32768;
  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<int> pick(20000, low - 17);
  for (int attempt = 0; attempt < 100; ++attempt) {
    const int base = pick(random);
    bool free = true;
    for (int port : ports) {
      std::string error;
      const int fd = ListenLoopbackTcp(base + port, &error);
      if (fd < 0) {
        free = false;
        break;
      }
      close(fd);
    }
    if (free) return base;
  }
  return -1;
}

}  // namespace kavsim::testing
