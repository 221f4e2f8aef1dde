// The controllers of one scenario, built from its file or text.
#include "sim/Simulator.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "sim/model/Scenario.h"

namespace kavsim {

// Scenario events go through AppendEvent, so each is logged as the firmware would, after catching
// up its background work; each controller's state is moved out of the scenario.
std::unique_ptr<Simulator> Simulator::LoadText(const std::string& text, std::string* error) {
  Scenario scenario;
  if (!ParseScenario(text, &scenario, error)) return nullptr;
  auto sim = std::unique_ptr<Simulator>(new Simulator());
  sim->name_ = scenario.name;
  for (ScenarioController& c : scenario.controllers) {
    auto controller = std::make_unique<Controller>(c.port, std::move(c.state));
    for (const ScenarioEvent& e : c.events)
      controller->AppendEvent(e.type, e.code, e.byte2, e.name);
    sim->controllers_.push_back(std::move(controller));
  }
  // std::sort keeps no order among equal ports, so with two controllers on one port, At returns
  // whichever sorts first; Ports() comes out ascending.
  std::sort(sim->controllers_.begin(), sim->controllers_.end(),
            [](const auto& a, const auto& b) { return a->port() < b->port(); });
  return sim;
}

std::unique_ptr<Simulator> Simulator::LoadFile(const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error) *error = "cannot open scenario " + path;
    return nullptr;
  }
  std::ostringstream text;
  text << in.rdbuf();
  auto sim = LoadText(text.str(), error);
  // Prefixes LoadText's message with the path; with a null error nothing is reported.
  if (!sim && error) *error = path + ": " + *error;
  return sim;
}

// Linear search; controllers are few.
Controller* Simulator::At(int port) {
  for (auto& c : controllers_) {
    if (c->port() == port) return c.get();
  }
  return nullptr;
}

std::vector<int> Simulator::Ports() const {
  std::vector<int> ports;
  for (const auto& c : controllers_) ports.push_back(c->port());
  return ports;
}

}  // namespace kavsim
