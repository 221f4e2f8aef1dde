// The fixture of kavctl's tests against the in-process simulator: the
// two-controllers scenario served through the real transport from a folder of
// the test's own, and a reader for what a command wrote to its Io's files.
#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "sim/Simulator.h"
#include "tests/support/TempDir.h"

namespace kavctl {

// Everything written to a temporary file so far.
inline std::string Contents(FILE* file) {
  std::fflush(file);
  std::rewind(file);
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  return text;
}

class SimulatedControllers : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.empty());
    std::string error;
    sim_ = kavsim::Simulator::LoadFile(
        std::string(KAV_SOURCE_DIR) + "/sim/scenarios/two-controllers.json", &error);
    ASSERT_TRUE(sim_) << error;
    server_ = std::make_unique<kavsim::DeviceServer>(*sim_, dir_ + "/dev");
    ASSERT_TRUE(server_->Start(&error)) << error;
    setenv("KAV_DEVICE_DIR", (dir_ + "/dev").c_str(), 1);
    setenv("KAV_IPC_DIR", dir_.c_str(), 1);
  }
  void TearDown() override {
    server_.reset();
    sim_.reset();
  }

  kavtest::TempDir temp_{"kavctl-test"};
  const std::string dir_ = temp_.path();
  std::unique_ptr<kavsim::Simulator> sim_;
  std::unique_ptr<kavsim::DeviceServer> server_;
};

}  // namespace kavctl
