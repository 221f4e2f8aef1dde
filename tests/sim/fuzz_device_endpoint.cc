// Fuzz target: a client of a simulated controller's device endpoint sending
// arbitrary bytes: raw wire messages, or well-formed requests that carry
// arbitrary control blocks. The endpoint answers or hangs up, never reads or
// writes outside a buffer, and keeps serving the next client.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/device_io.h"
#include "platform/device_wire.h"
#include "sim/Simulator.h"
#include "sim/server/UnixSocket.h"
#include "tests/support/TempDir.h"

namespace {

namespace devwire = kav::devwire;

struct Endpoint {
  kavtest::TempDir temp{"kavsim-fuzz-dev"};
  const std::string dir = temp.path();
  std::unique_ptr<kavsim::Simulator> sim;
  std::unique_ptr<kavsim::DeviceServer> server;

  Endpoint() {
    if (dir.empty()) std::abort();
    std::string error;
    sim = kavsim::Simulator::LoadText(
        R"({"controllers": [{"port": 0, "event_slots": 32,
            "raid_sets": [{"members": [0]}], "volumes": [{"raid_set": 0}],
            "disks": [{"number": 0, "state": "member", "raid_set": 0}, {"number": 1}]}]})",
        &error);
    if (!sim) std::abort();
    server = std::make_unique<kavsim::DeviceServer>(*sim, dir);
    if (!server->Start(&error)) std::abort();
  }
  ~Endpoint() { server->Stop(); }
};

Endpoint& TheEndpoint() {
  static Endpoint endpoint;
  return endpoint;
}

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Endpoint& endpoint = TheEndpoint();
  // First byte: 0-127 the rest goes as it is; otherwise it is cut into
  // requests (two length bytes, then the control block) with a valid header.
  std::vector<uint8_t> stream;
  if (data[0] < 128) {
    stream.assign(data + 1, data + size);
  } else {
    size_t at = 1;
    while (at + 2 <= size) {
      size_t n = data[at] | (size_t{data[at + 1]} << 8);
      at += 2;
      n = std::min(n, size - at);
      Put32(stream, devwire::kRequestMagic);
      Put32(stream, data[0] & 1 ? 0x12345678u : IOCTL_SCSI_MINIPORT);
      Put32(stream, static_cast<uint32_t>(n));
      Put32(stream, data[0] & 2 ? 16u : 1060u);
      stream.insert(stream.end(), data + at, data + at + n);
      at += n;
    }
  }
  const int fd = kavsim::ConnectUnix(endpoint.dir + "/scsi0");
  if (fd < 0) __builtin_trap();
  size_t done = 0;
  while (done < stream.size()) {
    const ssize_t n = send(fd, stream.data() + done, stream.size() - done, MSG_NOSIGNAL);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  shutdown(fd, SHUT_WR);
  // Every answer is a whole message within the request's room.
  for (;;) {
    devwire::Answer answer;
    const devwire::Result r = devwire::ReadAnswer(fd, answer, 5000);
    if (r == devwire::Result::kClosed) break;
    if (r != devwire::Result::kOk) break;
    if (answer.bytes_returned > answer.out.size()) __builtin_trap();
  }
  close(fd);
  return 0;
}
