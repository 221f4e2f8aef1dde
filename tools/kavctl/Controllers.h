// Finding the controllers and numbering them as the SNMP agent and its traps
// do: the ports 0 to 15 in ascending order, four controllers at most,
// "Controller#1" being the one on the lowest port.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "library/commands/CKavlib.h"

namespace kavctl {

struct Controller {
  int number = 0;  // 1 to 4; 0 for a controller beyond the agent's four (--port)
  int port = 0;
  int attach_status = KAV_OK;
  CKavlib* library = nullptr;  // owned, with its transport

  Controller() = default;
  ~Controller();
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  // "controller #1 (port 2)" for messages.
  std::string Describe() const;
  const uint8_t* SystemInfo() const { return library->CachedSystemInfo(); }
};

using Controllers = std::vector<std::unique_ptr<Controller>>;

// The agent's four: probes the ports in order and attaches each controller
// that answers.
Controllers DiscoverControllers();

// The controller on `port`, numbered as discovery numbers it; null when no
// controller answers there.
std::unique_ptr<Controller> OpenControllerOnPort(int port);

// The directory the platform looks for controller endpoints in, for the
// message of "no controller".
std::string DeviceDirectory();

}  // namespace kavctl
