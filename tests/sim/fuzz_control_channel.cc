// Fuzz target: arbitrary request lines on a running simulator's control
// channel, through its socket as kavsimctl would send them. Whatever comes
// in, the channel answers "ok" or "error" and the simulator keeps serving.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "sim/Simulator.h"
#include "sim/server/ControlChannel.h"
#include "sim/server/UnixSocket.h"
#include "tests/support/TempDir.h"

namespace {

struct Channel {
  kavtest::TempDir temp{"kavsim-fuzz-ctl"};
  const std::string dir = temp.path();
  std::unique_ptr<kavsim::Simulator> sim;
  std::unique_ptr<kavsim::ControlServer> server;

  Channel() {
    if (dir.empty()) std::abort();
    std::string error;
    // Port 0 has a RAID 5 raid set with a hot spare for the disk requests
    // (their rebuilds take a second), port 3 a kind-3 disk of its own.
    sim = kavsim::Simulator::LoadText(
        R"({"controllers": [{"port": 0, "event_slots": 16, "rebuild_seconds": 1,
              "raid_sets": [{"members": [0, 1, 2]}],
              "volumes": [{"raid_set": 0, "level": 5}, {"raid_set": 0, "level": 0}],
              "disks": [{"state": "member", "raid_set": 0}, {"state": "member", "raid_set": 0},
                        {"state": "member", "raid_set": 0}, {"state": "hot-spare"}, {}]},
            {"port": 3, "kind": 3, "highest_unit": 0, "disks": [{"number": 4, "unit": 0}]}]})",
        &error);
    server = std::make_unique<kavsim::ControlServer>(*sim, dir);
    if (!sim || !server->Start(&error)) std::abort();
  }
  ~Channel() { server->Stop(); }
};

Channel& TheChannel() {
  static Channel channel;
  return channel;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Channel& channel = TheChannel();
  const int fd = kavsim::ConnectUnix(kavsim::ControlSocketPath(channel.dir));
  if (fd < 0) __builtin_trap();
  size_t done = 0;
  while (done < size) {
    const ssize_t n = send(fd, data + done, size - done, MSG_NOSIGNAL);
    if (n <= 0) break;  // the channel stops reading after a line or a request too long
    done += static_cast<size_t>(n);
  }
  shutdown(fd, SHUT_WR);
  std::string reply;
  char buf[4096];
  for (;;) {
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    reply.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  // A request line gets its answer; anything else (no newline, too long) a hang-up.
  if (!reply.empty() && reply.rfind("ok\n", 0) != 0 && reply.rfind("error\n", 0) != 0) {
    __builtin_trap();
  }
  // Faults switched on by the input are switched off again for the next one.
  for (int port : channel.sim->Ports()) {
    for (const std::string& fault : kavsim::FaultNames())
      channel.sim->At(port)->SetFault(fault, false);
  }
  return 0;
}
