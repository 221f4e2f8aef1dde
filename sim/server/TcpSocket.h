// Loopback TCP sockets the simulator listens on beside its unix endpoints, for
// device clients that cannot reach a unix socket (a Windows program under an
// emulation layer). They take the same connection pool and the same wire.
#pragma once

#include <string>

namespace kavsim {

inline constexpr int kMaxTcpPort = 65535;

// Binds and listens on 127.0.0.1:port, never on another address: nothing
// guards a TCP port as the endpoints' mode and group guard the unix ones, so
// it stays on this machine. A port held by another socket is an error naming
// that port.
int ListenLoopbackTcp(int port, std::string* error);
int ConnectLoopbackTcp(int port);  // -1 when nothing listens there

}  // namespace kavsim
