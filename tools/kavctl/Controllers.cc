// Controller discovery; see Controllers.h.
#include "tools/kavctl/Controllers.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <new>

#include "library/transport/WinIoctlInterface.h"

namespace kavctl {
namespace {

constexpr int kLastPort = 15;
constexpr int kMaxControllers = 4;

std::unique_ptr<Controller> Open(WinIoctlInterface* transport, int port, int number) {
  auto controller = std::make_unique<Controller>();
  controller->library = AllocateCKavlib();
  if (controller->library == nullptr) {
    delete transport;
    return nullptr;
  }
  controller->port = port;
  controller->number = number;
  controller->unattached = transport;
  return controller;
}

}  // namespace

Controller::~Controller() {
  delete unattached;
  FreeCKavlib(library);
}

void Controller::Attach() {
  // As in the agent, a controller whose Attach fails keeps its number; its
  // operations then report what they can.
  attach_status = library->Attach(unattached);
  unattached = nullptr;  // the library's now, whatever Attach answered
}

std::string Controller::Describe() const {
  if (number == 0) return "controller on port " + std::to_string(port);
  return "controller #" + std::to_string(number) + " (port " + std::to_string(port) + ")";
}

Controllers DiscoverControllers() {
  Controllers found;
  for (int port = 0; port <= kLastPort && found.size() < static_cast<size_t>(kMaxControllers);
       ++port) {
    auto* transport = new (std::nothrow) WinIoctlInterface();
    if (transport == nullptr) break;
    if (!transport->OpenPort(port)) {
      delete transport;
      continue;
    }
    auto controller = Open(transport, port, static_cast<int>(found.size()) + 1);
    if (controller) found.push_back(std::move(controller));
  }
  return found;
}

std::unique_ptr<Controller> OpenControllerOnPort(int port) {
  // Its number is its place among the controllers on lower ports.
  int number = 1;
  for (int lower = 0; lower < port; ++lower) {
    WinIoctlInterface probe;
    if (probe.OpenPort(lower)) ++number;
  }
  auto* transport = new (std::nothrow) WinIoctlInterface();
  if (transport == nullptr) return nullptr;
  if (!transport->OpenPort(port)) {
    delete transport;
    return nullptr;
  }
  return Open(transport, port, number <= kMaxControllers ? number : 0);
}

std::string DeviceDirectory() {
  const char* dir = std::getenv("KAV_DEVICE_DIR");
  return dir != nullptr && dir[0] != '\0' ? dir : "/run/kavor/devices";
}

std::string LockFolderRefusal() {
  const char* dir = std::getenv("KAV_IPC_DIR");
  const std::string folder = dir != nullptr && dir[0] != '\0' ? dir : "/run/kavor/ipc";
  // Every port lock is a file created in the folder: that takes search and
  // write access, checked for the user the program runs as.
  if (faccessat(AT_FDCWD, folder.c_str(), R_OK | W_OK | X_OK, AT_EACCESS) == 0) return "";
  if (errno != EACCES && errno != EPERM) return "";
  return "cannot open the controllers' lock folder " + folder +
         ": permission denied (add the user to group kavor)";
}

}  // namespace kavctl
