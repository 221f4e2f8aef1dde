// A simulated-controller scenario served through real device endpoints in a
// private directory, so that the library's real transport reaches it: the
// base of the library's tests against the simulator.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>

#include "library/commands/CKavlib.h"
#include "library/transport/WinIoctlInterface.h"
#include "sim/Simulator.h"
#include "tests/support/ScriptedTransport.h"
#include "tests/support/TempDir.h"

namespace kavtest {

class ServedSimulator : public ::testing::Test {
 protected:
  // Loads the scenario and serves its controllers below a new directory
  // /tmp/<name>-XXXXXX. Call it from SetUp: a failure there skips the test.
  void Serve(const char* scenario, const char* name) {
    temp_ = std::make_unique<TempDir>(name);
    dir_ = temp_->path();
    ASSERT_FALSE(dir_.empty());
    std::filesystem::create_directories(dir_ + "/dev");
    std::filesystem::create_directories(dir_ + "/ipc");
    setenv("KAV_DEVICE_DIR", (dir_ + "/dev").c_str(), 1);
    setenv("KAV_IPC_DIR", (dir_ + "/ipc").c_str(), 1);
    std::string error;
    sim_ = kavsim::Simulator::LoadText(scenario, &error);
    ASSERT_TRUE(sim_) << error;
    server_ = std::make_unique<kavsim::DeviceServer>(*sim_, dir_ + "/dev");
    ASSERT_TRUE(server_->Start(&error)) << error;
  }
  void TearDown() override {
    library_.reset();
    if (server_) server_->Stop();
    temp_.reset();
  }
  // Opens the port and attaches a new library object to it: the status of
  // Attach, or -1 when the port does not open (the object then stays
  // unattached).
  int OpenAndAttach(int port) {
    library_ = std::make_unique<CKavlib>();
    CKavlibTestAccess::SetDataBlockPause(*library_, 0);
    auto* transport = new WinIoctlInterface();
    if (!transport->OpenPort(port)) {
      delete transport;
      return -1;
    }
    return library_->Attach(transport);
  }
  // The same, for a controller that must attach.
  CKavlib& AttachPort(int port) {
    EXPECT_EQ(OpenAndAttach(port), KAV_OK) << "port " << port;
    return *library_;
  }

  std::unique_ptr<TempDir> temp_;
  std::string dir_;
  std::unique_ptr<kavsim::Simulator> sim_;
  std::unique_ptr<kavsim::DeviceServer> server_;
  std::unique_ptr<CKavlib> library_;
};

}  // namespace kavtest
