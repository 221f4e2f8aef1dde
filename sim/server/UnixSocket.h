// Small helpers for the unix stream sockets the simulator listens on.
#pragma once

#include <sys/types.h>

#include <string>

namespace kavsim {

// Who may connect to a socket: its mode, and the group to give it (-1 keeps
// the group it was made with).
struct SocketAccess {
  mode_t mode;
  gid_t group = static_cast<gid_t>(-1);
};

// Binds and listens on path. A stale socket file left by a dead server is
// replaced; one that a live server still answers on is an error. With
// `access`, the socket file gets that mode and group before it listens, so no
// one else can connect in between; the change is made on the socket file
// itself, never through a link put in its place.
int ListenUnix(const std::string& path, std::string* error, const SocketAccess* access = nullptr);
int ConnectUnix(const std::string& path);

}  // namespace kavsim
