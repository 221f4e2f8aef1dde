// A scenario, the controllers of a simulated machine, as read from its JSON
// text: for each controller its port, its firmware state and the events its
// log holds at the start. Simulator builds its controllers from it.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "sim/model/FirmwareState.h"

namespace kavsim {

struct ScenarioEvent {
  int type = 0;
  int code = 0;
  int byte2 = 0;
  std::string name;
};

struct ScenarioController {
  int port = 0;
  std::unique_ptr<FirmwareState> state;
  std::vector<ScenarioEvent> events;  // oldest first
};

struct Scenario {
  std::string name;
  std::vector<ScenarioController> controllers;  // in the order of the file
};

// False, with *error saying where and what, when the text is not a valid
// scenario.
bool ParseScenario(const std::string& text, Scenario* scenario, std::string* error);

}  // namespace kavsim
