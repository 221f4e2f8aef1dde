// kav-snmp-service-host: plays the SNMP service for one extension agent DLL.
//
//   kav-snmp-service-host --agent PATH\KavSnmpAgent.dll --listen 127.0.0.1:PORT
//                         --trap-sink 127.0.0.1:PORT [--community public] [--stop-on-eof]
//
// Loads the agent, calls SnmpExtensionInit with the uptime reference,
// answers SNMPv1 and v2c GET and GETNEXT on the UDP port through
// SnmpExtensionQuery, and on each signal of the agent's trap event sends
// every trap SnmpExtensionTrap hands over as an SNMPv1 trap to the sink. One
// thread waits on the socket, the trap event and the stop event together.
// Ctrl-C, closing the console or (with --stop-on-eof, for scripts) the end
// of standard input stop it; the agent is then unloaded with FreeLibrary.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "ExtensionAgent.h"
#include "HostLog.h"
#include "Responder.h"

namespace svchost {
namespace {

struct Options {
  std::string agent;
  std::string listen;
  std::string trap_sink;
  std::string community = "public";
  bool stop_on_eof = false;
};

HANDLE g_stop = nullptr;

void Usage(FILE* to) {
  std::fprintf(to,
               "Usage: kav-snmp-service-host --agent DLL --listen ADDRESS:PORT "
               "--trap-sink ADDRESS:PORT [--community NAME] [--stop-on-eof]\n");
}

bool ParseOptions(int argc, char** argv, Options* options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--stop-on-eof") {
      options->stop_on_eof = true;
      continue;
    }
    if (arg == "-h" || arg == "--help") {
      Usage(stdout);
      std::exit(0);
    }
    std::string* target = arg == "--agent"       ? &options->agent
                          : arg == "--listen"    ? &options->listen
                          : arg == "--trap-sink" ? &options->trap_sink
                          : arg == "--community" ? &options->community
                                                 : nullptr;
    if (target == nullptr || i + 1 >= argc) return false;
    *target = argv[++i];
  }
  return !options->agent.empty() && !options->listen.empty() && !options->trap_sink.empty();
}

// "a.b.c.d:port" as an IPv4 socket address.
bool ParseAddress(const std::string& text, sockaddr_in* out) {
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos) return false;
  char* end = nullptr;
  const unsigned long port = std::strtoul(text.c_str() + colon + 1, &end, 10);
  if (end == text.c_str() + colon + 1 || *end != '\0' || port == 0 || port > 65535) return false;
  std::memset(out, 0, sizeof *out);
  out->sin_family = AF_INET;
  out->sin_port = htons(static_cast<u_short>(port));
  return inet_pton(AF_INET, text.substr(0, colon).c_str(), &out->sin_addr) == 1;
}

BOOL WINAPI OnConsoleEvent(DWORD /*type*/) {
  SetEvent(g_stop);
  return TRUE;
}

// Waits for the end of standard input, then asks the host to stop.
DWORD WINAPI WatchStdin(LPVOID /*unused*/) {
  HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
  char buffer[256];
  DWORD got = 0;
  while (ReadFile(in, buffer, sizeof buffer, &got, nullptr) && got != 0) {
  }
  SetEvent(g_stop);
  return 0;
}

class Socket {
 public:
  Socket() : s_(socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP)) {}
  ~Socket() {
    if (s_ != INVALID_SOCKET) closesocket(s_);
  }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  SOCKET get() const { return s_; }

 private:
  SOCKET s_;
};

class Host {
 public:
  Host(ExtensionAgent* agent, const Options& options, SOCKET requests, SOCKET traps,
       const sockaddr_in& sink)
      : agent_(agent),
        responder_(agent, options.community),
        community_(options.community),
        requests_(requests),
        traps_(traps),
        sink_(sink) {}

  // The loop until the stop event; false when waiting itself fails.
  bool Run(HANDLE socket_event) {
    HANDLE handles[3] = {g_stop, socket_event, agent_->trap_event()};
    const DWORD count = agent_->trap_event() != nullptr ? 3 : 2;
    for (;;) {
      const DWORD which = WaitForMultipleObjects(count, handles, FALSE, INFINITE);
      if (which == WAIT_OBJECT_0) return true;
      if (which == WAIT_OBJECT_0 + 1) {
        ServeRequests(socket_event);
      } else if (which == WAIT_OBJECT_0 + 2) {
        SendTraps();
      } else {
        LogError("waiting failed (error %lu)", GetLastError());
        return false;
      }
    }
  }

 private:
  void ServeRequests(HANDLE socket_event) {
    WSANETWORKEVENTS events;
    WSAEnumNetworkEvents(requests_, socket_event, &events);
    // Drains what has arrived; the socket is non-blocking.
    for (;;) {
      char datagram[65536];
      sockaddr_in from;
      int from_length = sizeof from;
      const int got = recvfrom(requests_, datagram, sizeof datagram, 0,
                               reinterpret_cast<sockaddr*>(&from), &from_length);
      if (got == SOCKET_ERROR) {
        const int error = WSAGetLastError();
        // A datagram larger than the buffer, or an ICMP port unreachable
        // from an earlier answer, ends no loop.
        if (error == WSAEMSGSIZE || error == WSAECONNRESET) continue;
        if (error != WSAEWOULDBLOCK) LogError("receiving failed (error %d)", error);
        return;
      }
      std::optional<std::string> answer =
          responder_.Answer(std::string_view(datagram, static_cast<size_t>(got)));
      if (!answer) continue;
      if (sendto(requests_, answer->data(), static_cast<int>(answer->size()), 0,
                 reinterpret_cast<sockaddr*>(&from), from_length) == SOCKET_ERROR) {
        LogError("sending a response failed (error %d)", WSAGetLastError());
      }
    }
  }

  // Asks for traps until the agent has no more; an agent that never says so
  // keeps the rest for its next signal.
  void SendTraps() {
    constexpr int kMaxTrapsPerSignal = 10000;
    for (int n = 0; n < kMaxTrapsPerSignal; ++n) {
      TrapV1 trap;
      if (!agent_->NextTrap(&trap)) return;
      trap.community = community_;
      std::optional<std::string> message = EncodeTrap(trap);
      if (!message) {
        LogError("trap %d has an enterprise that cannot be sent (%s)", trap.specific,
                 OidText(trap.enterprise).c_str());
        continue;
      }
      if (sendto(traps_, message->data(), static_cast<int>(message->size()), 0,
                 reinterpret_cast<const sockaddr*>(&sink_), sizeof sink_) == SOCKET_ERROR) {
        LogError("sending trap %d failed (error %d)", trap.specific, WSAGetLastError());
      } else {
        LogInfo("trap %d sent (generic %d, enterprise %s)", trap.specific, trap.generic,
                OidText(trap.enterprise).c_str());
      }
    }
    LogError("the agent handed over %d traps for one signal; the rest waits for the next",
             kMaxTrapsPerSignal);
  }

  ExtensionAgent* agent_;
  Responder responder_;
  std::string community_;
  SOCKET requests_;
  SOCKET traps_;
  sockaddr_in sink_;
};

int Main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, &options)) {
    Usage(stderr);
    return 2;
  }
  sockaddr_in listen_address, sink_address;
  if (!ParseAddress(options.listen, &listen_address) ||
      !ParseAddress(options.trap_sink, &sink_address)) {
    LogError("--listen and --trap-sink take an IPv4 address and a port, as 127.0.0.1:1161");
    return 2;
  }

  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
    LogError("Winsock cannot be started");
    return 1;
  }
  g_stop = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE socket_event = WSACreateEvent();
  int status = 1;
  {
    Socket requests, traps;
    if (requests.get() == INVALID_SOCKET || traps.get() == INVALID_SOCKET || g_stop == nullptr ||
        socket_event == WSA_INVALID_EVENT) {
      LogError("cannot create the sockets (error %d)", WSAGetLastError());
    } else if (bind(requests.get(), reinterpret_cast<sockaddr*>(&listen_address),
                    sizeof listen_address) == SOCKET_ERROR) {
      LogError("cannot listen on %s (error %d)", options.listen.c_str(), WSAGetLastError());
    } else if (WSAEventSelect(requests.get(), socket_event, FD_READ) == SOCKET_ERROR) {
      LogError("cannot watch the socket (error %d)", WSAGetLastError());
    } else {
      std::string error;
      std::unique_ptr<ExtensionAgent> agent = ExtensionAgent::Load(options.agent, &error);
      if (agent == nullptr) {
        LogError("%s", error.c_str());
      } else if (!agent->Init(GetTickCount())) {
        // The agent measures its trap time stamps as GetTickCount() minus
        // this reference, as kavsnmpd hands it over.
        LogError("SnmpExtensionInit of %s returned FALSE: the agent does not start",
                 options.agent.c_str());
      } else {
        SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
        if (options.stop_on_eof) {
          HANDLE watcher = CreateThread(nullptr, 0, WatchStdin, nullptr, 0, nullptr);
          if (watcher != nullptr) CloseHandle(watcher);
        }
        LogInfo("serving %s for %s on udp:%s, traps to %s, view %s", options.agent.c_str(),
                options.community.c_str(), options.listen.c_str(), options.trap_sink.c_str(),
                OidText(agent->view()).c_str());
        Host host(agent.get(), options, requests.get(), traps.get(), sink_address);
        status = host.Run(socket_event) ? 0 : 1;
        LogInfo("stopping: unloading %s", options.agent.c_str());
      }
      // FreeLibrary runs the agent's unload sequence, which waits for its
      // event thread.
      agent.reset();
      if (status == 0) LogInfo("stopped");
    }
  }
  if (socket_event != WSA_INVALID_EVENT) WSACloseEvent(socket_event);
  WSACleanup();
  return status;
}

}  // namespace
}  // namespace svchost

int main(int argc, char** argv) { return svchost::Main(argc, argv); }
