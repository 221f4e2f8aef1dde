// Start-up diagnostics of kavsnmpd.
#include "host/HostDiagnostics.h"

#include <fcntl.h>
#include <netdb.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <tuple>
#include <vector>

#include "platform/shared_files.h"

namespace kavhost {
namespace {

std::string FromEnv(const char* name, const char* fallback) {
  const char* value = getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

// The endpoints scsi0 to scsi15 present in the device folder.
std::vector<std::string> Endpoints(const std::string& dir) {
  std::vector<std::string> found;
  for (int port = 0; port < 16; ++port) {
    std::string name = "scsi" + std::to_string(port);
    struct stat st {};
    if (lstat((dir + "/" + name).c_str(), &st) == 0) found.push_back(name);
  }
  return found;
}

// The lock file's name keeps the device folder's letters and digits, so two
// setups with folders of their own never share a lock.
std::string LockName(const std::string& device_dir) {
  std::string name = "kavsnmpd.";
  for (unsigned char c : device_dir) name += isalnum(c) || c == '-' ? static_cast<char>(c) : '_';
  if (name.size() > 200) name.resize(200);
  return name + ".pid";
}

}  // namespace

std::string DeviceDir() { return FromEnv("KAV_DEVICE_DIR", "/run/kavor/devices"); }
std::string IpcDir() { return FromEnv("KAV_IPC_DIR", "/run/kavor/ipc"); }

std::string ExplainNoController() {
  const std::string devices = DeviceDir();
  const std::string ipc = IpcDir();
  std::string text = "no controller found: no endpoint scsi0 to scsi15 in " + devices + " answered";
  struct stat st {};
  if (stat(devices.c_str(), &st) != 0) {
    text += " (" + devices + ": " + strerror(errno) +
            "; is the controllers' driver or kavsim running, and is KAV_DEVICE_DIR right?)";
  } else if (!S_ISDIR(st.st_mode)) {
    text += " (" + devices + " is not a folder)";
  } else {
    std::vector<std::string> endpoints = Endpoints(devices);
    if (endpoints.empty()) {
      text += " (the folder holds no endpoint)";
    } else {
      std::string list;
      for (const std::string& e : endpoints) list += (list.empty() ? "" : ", ") + e;
      text += " (" + list + " did not answer)";
    }
  }
  // The controllers are opened under machine-wide locks in the lock folder;
  // without it no controller can be opened, whatever the device folder holds.
  if (stat(ipc.c_str(), &st) != 0) {
    text += "; the lock folder " + ipc + " (KAV_IPC_DIR) cannot be used: " + strerror(errno) +
            ", so no controller could be locked";
  } else if (!S_ISDIR(st.st_mode) || access(ipc.c_str(), W_OK | X_OK) != 0) {
    text += "; the lock folder " + ipc + " (KAV_IPC_DIR) is not a folder this user can write to, " +
            "so no controller could be locked";
  } else {
    text += "; the lock folder " + ipc + " is usable";
  }
  return text;
}

std::string ExplainListenFailure(const std::string& address) {
  // Net-SNMP's forms: [udp:|tcp:|udp6:|tcp6:]HOST:PORT, [..]:PORT, PORT.
  std::string rest = address;
  int type = SOCK_DGRAM;
  int family = AF_UNSPEC;
  for (const auto& [prefix, t, f] :
       {std::tuple{"udp:", SOCK_DGRAM, AF_INET}, std::tuple{"tcp:", SOCK_STREAM, AF_INET},
        std::tuple{"udp6:", SOCK_DGRAM, AF_INET6}, std::tuple{"tcp6:", SOCK_STREAM, AF_INET6}}) {
    size_t n = strlen(prefix);
    if (rest.size() > n && strncasecmp(rest.c_str(), prefix, n) == 0) {
      rest = rest.substr(n);
      type = t;
      family = f;
      break;
    }
  }
  if (rest.find(',') != std::string::npos || rest.find('/') != std::string::npos) return "";
  std::string host, port;
  size_t colon = rest.rfind(':');
  if (colon == std::string::npos) {
    port = rest;
  } else {
    host = rest.substr(0, colon);
    port = rest.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
      host = host.substr(1, host.size() - 2);
  }
  if (port.empty() || port.find_first_not_of("0123456789") != std::string::npos) return "";
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = type;
  hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  int rc = getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found);
  if (rc != 0) return std::string("the address does not resolve: ") + gai_strerror(rc);
  std::string reason;
  for (addrinfo* a = found; a != nullptr && reason.empty(); a = a->ai_next) {
    int fd = socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, 0);
    if (fd < 0) continue;
    if (bind(fd, a->ai_addr, a->ai_addrlen) != 0) {
      int e = errno;
      reason = e == EADDRINUSE ? "address already in use (another program listens there)"
               : e == EACCES
                   ? "permission denied (ports below 1024 need root or CAP_NET_BIND_SERVICE)"
               : e == EADDRNOTAVAIL ? "no such address on this machine"
                                    : strerror(e);
    }
    close(fd);
  }
  freeaddrinfo(found);
  return reason;
}

InstanceLock::~InstanceLock() {
  if (fd_ >= 0) close(fd_);
}

bool InstanceLock::Acquire(std::string* error) {
  const std::string devices = DeviceDir();
  // Only a folder with controllers in it can be served twice.
  if (Endpoints(devices).empty()) return true;
  std::error_code ignored;
  std::string canonical = std::filesystem::weakly_canonical(devices, ignored).string();
  if (canonical.empty()) canonical = devices;
  path_ = IpcDir() + "/" + LockName(canonical);
  // The lock folder is shared with the group of the accounts that drive
  // controllers: a name planted there must not make kavsnmpd (root) truncate
  // and write another file, so only a regular file of ours or root's is used.
  std::string refused;
  fd_ = kav::platform::OpenSharedFile(path_, 0644, kav::platform::SharedFileOwner::kOursOrRoot,
                                      &refused);
  if (fd_ < 0 && !refused.empty()) {
    *error = "the instance lock " + path_ + " " + refused +
             ", which kavsnmpd does not write to; remove it and start again";
    failure_ = kExitFailure;
    return false;
  }
  if (fd_ < 0) return true;
  if (flock(fd_, LOCK_EX | LOCK_NB) != 0) {
    char pid[32] = {};
    ssize_t n = pread(fd_, pid, sizeof pid - 1, 0);
    std::string holder = n > 0 ? std::string(pid, static_cast<size_t>(n)) : "";
    while (!holder.empty() && (holder.back() == '\n' || holder.back() == ' ')) holder.pop_back();
    *error = "another kavsnmpd (PID " + (holder.empty() ? std::string("unknown") : holder) +
             ") already serves the controllers in " + devices + " (lock " + path_ +
             "); stop it first: two would send every trap twice";
    failure_ = kExitAlreadyRunning;
    close(fd_);
    fd_ = -1;
    return false;
  }
  char pid[32];
  int n = snprintf(pid, sizeof pid, "%ld\n", static_cast<long>(getpid()));
  if (ftruncate(fd_, 0) != 0 || pwrite(fd_, pid, static_cast<size_t>(n), 0) != n) {
    // The lock holds even when the PID cannot be written.
  }
  return true;
}

}  // namespace kavhost
