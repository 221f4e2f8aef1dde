// Fuzz target: arbitrary walks (names, types, values) as the agent might hand
// them over become metric families and a text exposition; every sample line
// must stay printable ASCII with a well-formed name.
#include <prometheus/text_serializer.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <sstream>

#include "host/metrics/FirmwareFamilies.h"

using namespace kavhost;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::array<ControllerRecord, kMaxControllers + 1> controllers;
  size_t at = 0;
  auto byte = [&]() -> uint8_t { return at < size ? data[at++] : 0; };
  for (uint32_t n = 1; n <= kMaxControllers; ++n) {
    uint8_t flags = byte();
    controllers[n].known = flags & 1;
    controllers[n].up = flags & 2;
  }
  while (at < size) {
    HostBinding b;
    uint32_t controller = byte() % 6;
    b.name = {1, 3, 6, 1, 4, 1, 47319, 1, controller};
    size_t tail = byte() % 8;
    for (size_t i = 0; i < tail; ++i) b.name.push_back(byte() % 12);
    b.value.type = byte();
    b.value_valid = byte() & 1;
    b.value.number = static_cast<int8_t>(byte()) * 1000;
    size_t length = byte() % 24;
    for (size_t i = 0; i < length; ++i) b.value.bytes += static_cast<char>(byte());
    controllers[controller % (kMaxControllers + 1)].objects.push_back(std::move(b));
  }
  std::ostringstream out;
  prometheus::TextSerializer().Serialize(out, FirmwareFamilies(controllers));
  std::istringstream lines(out.str());
  std::string line;
  while (std::getline(lines, line)) {
    for (unsigned char c : line)
      if (c < 0x20 || c >= 0x7f) abort();
    if (line.empty() || line[0] == '#') continue;
    if (line.rfind("kav_", 0) != 0) abort();
  }
  return 0;
}
