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
  bool answering = true;               // false once it let kavctl's deadline pass (Deadline.h)
  CKavlib* library = nullptr;          // owned, with its transport
  KavInterface* unattached = nullptr;  // the open port until Attach hands it to the library

  Controller() = default;
  ~Controller();
  Controller(const Controller&) = delete;
  Controller& operator=(const Controller&) = delete;

  // Hands the open port to the library (CKavlib::Attach), which reads the
  // controller's system information; sets attach_status.
  void Attach();  // once: a second call would leave the library without its port

  // "controller #1 (port 2)" for messages.
  std::string Describe() const;
  const uint8_t* SystemInfo() const { return library->CachedSystemInfo(); }
};

using Controllers = std::vector<std::unique_ptr<Controller>>;

// The agent's four: probes the ports in order and opens each controller
// whose driver answers; Attach is left to the caller, so that a controller
// that does not answer can be waited for apart from the others.
Controllers DiscoverControllers();

// The controller on `port`, numbered as discovery numbers it, opened but not
// attached; null when no controller answers there.
std::unique_ptr<Controller> OpenControllerOnPort(int port);

// The directory the platform looks for controller endpoints in, for the
// message of "no controller".
std::string DeviceDirectory();

// Why no controller can open for this user although some may be there: the
// controllers' lock folder (KAV_IPC_DIR, else /run/kavor/ipc) is closed to
// them, "cannot open the controllers' lock folder /run/kavor/ipc: permission
// denied (add the user to group kavor)". Empty when the folder is open (or
// missing: a program running as root makes it).
std::string LockFolderRefusal();

}  // namespace kavctl
