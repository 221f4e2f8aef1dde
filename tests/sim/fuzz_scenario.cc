// Fuzz target: the scenario loader with arbitrary text. A scenario is either
// refused with the place of the mistake or loaded into controllers that then
// answer their system information, and take disk failures, a replacement
// and rebuilds on their clock, whatever raid sets the scenario describes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sim/Simulator.h"
#include "tests/sim/DriverHost.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string error;
  auto sim =
      kavsim::Simulator::LoadText(std::string(reinterpret_cast<const char*>(data), size), &error);
  if (!sim) {
    if (error.empty()) __builtin_trap();  // a refusal always says why
    return 0;
  }
  for (int port : sim->Ports()) {
    kavsim::Controller* c = sim->At(port);
    if (c == nullptr) __builtin_trap();
    if (c->SystemInfo().size() != 256) __builtin_trap();
    c->Describe();
    kavsim::testing::DriverHost host(*c);
    host.Command(35);
    host.Command(32, {0});
    host.Command(26, {0});
    std::string text;
    for (int disk = 0; disk <= 3; ++disk) c->FailDisk(disk, 1, &text);
    c->AdvanceClock(1500);
    c->ReplaceDisk(2, 0, &text);
    c->ReplaceDisk(1, 1, &text);
    c->AdvanceClock(3600000);
    c->Describe();
    host.Command(33, {0});
  }
  return 0;
}
