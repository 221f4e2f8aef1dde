// Serves each controller of a simulator as the endpoint scsiN of a device
// directory, and optionally on a loopback TCP port, speaking the platform's
// device wire protocol on both.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/device_io.h"
#include "platform/device_wire.h"
#include "platform/handles.h"
#include "platform/shared_files.h"
#include "sim/Simulator.h"
#include "sim/server/ConnectionPool.h"
#include "sim/server/TcpSocket.h"
#include "sim/server/UnixSocket.h"

namespace kavsim {

namespace devwire = kav::devwire;

namespace {

// Whoever can connect to an endpoint drives that controller, past the port
// locks' group rule: the endpoints are open to their owner and one group only
// (0660), like the locks. The group is the device folder's when the folder is
// set-group-ID (an administrator's choice for that folder), otherwise the
// group of the accounts that drive controllers when the machine has it (and
// we may give it), otherwise our own.
SocketAccess EndpointAccess(const std::string& dir) {
  SocketAccess access{0660};
  struct stat st {};
  gid_t drivers = 0;
  if (stat(dir.c_str(), &st) == 0 && (st.st_mode & S_ISGID) != 0) {
    access.group = st.st_gid;
  } else if (kav::platform::DriversGroup(&drivers)) {
    access.group = drivers;
  }
  return access;
}

// A connection's listener tag: the SCSI port, with this bit for TCP.
constexpr int kTcpTag = 1 << 16;

}  // namespace

struct DeviceServer::Impl {
  Simulator& sim;
  std::string dir;
  void (*log)(const std::string&) = nullptr;
  std::unique_ptr<ConnectionPool> pool;
  std::vector<std::string> paths;
  int tcp_base = 0;

  Impl(Simulator& s, std::string d) : sim(s), dir(std::move(d)) {}

  void Log(const std::string& line) {
    if (log != nullptr) log(line);
  }

  // Checks that every port lands on a TCP port, then listens on each.
  bool ListenTcp(ConnectionPool& pool, std::string* error) {
    const std::vector<int> ports = sim.Ports();
    if (tcp_base <= 0 || ports.empty()) return true;
    const int last = ports.back();  // the highest: they are in order
    if (tcp_base + last > kMaxTcpPort) {
      *error = "TCP port " + std::to_string(tcp_base + last) + " for scsi" + std::to_string(last) +
               " is above " + std::to_string(kMaxTcpPort) + ": choose a --tcp-base of at most " +
               std::to_string(kMaxTcpPort - last);
      return false;
    }
    for (int port : ports) {
      int fd = ListenLoopbackTcp(tcp_base + port, error);
      if (fd < 0) {
        *error = "cannot serve scsi" + std::to_string(port) + " over TCP: " + *error +
                 "; stop what listens there or choose another --tcp-base";
        return false;
      }
      pool.AddListener(port | kTcpTag, fd);
    }
    return true;
  }

  void ServeConnection(int tag, int fd) {
    const int port = tag & ~kTcpTag;
    Controller* c = sim.At(port);
    if (c == nullptr) return;
    Log("scsi" + std::to_string(port) + ": connected" + ((tag & kTcpTag) != 0 ? " over TCP" : ""));
    // Kept across the requests for their buffers. Each read takes what the
    // client has sent, so a request costs one read and its answer one send.
    devwire::RequestReader reader(fd);
    devwire::Request request;
    devwire::Answer answer;
    std::vector<uint8_t> out;
    for (;;) {
      if (reader.Next(request, -1) != devwire::Result::kOk) break;
      if (c->HasFault(Fault::kDropConnection)) {
        Log("scsi" + std::to_string(port) + ": dropping the connection (fault)");
        break;
      }
      answer.ok = false;
      answer.error = 0;
      answer.bytes_returned = 0;
      answer.out.clear();
      if (request.code != IOCTL_SCSI_MINIPORT) {
        answer.error = ERROR_INVALID_PARAMETER;
      } else {
        out.assign(std::min<size_t>(request.out_capacity, 64 * 1024), 0);
        size_t returned = 0;
        answer.ok = c->HandleControl(request.in.data(), request.in.size(), out.data(), out.size(),
                                     &returned);
        if (answer.ok) {
          answer.out.assign(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(returned));
          answer.bytes_returned = static_cast<uint32_t>(returned);
        } else {
          answer.error = ERROR_GEN_FAILURE;
        }
      }
      if (devwire::WriteAnswer(fd, answer, 5000) != devwire::Result::kOk) break;
    }
    Log("scsi" + std::to_string(port) + ": disconnected");
  }
};

DeviceServer::DeviceServer(Simulator& sim, std::string device_dir)
    : impl_(std::make_unique<Impl>(sim, std::move(device_dir))) {}

DeviceServer::~DeviceServer() { Stop(); }

void DeviceServer::SetTcpBase(int base) { impl_->tcp_base = base; }

void DeviceServer::SetLog(void (*log)(const std::string& line)) { impl_->log = log; }

bool DeviceServer::Start(std::string* error) {
  std::string scratch;
  if (error == nullptr) error = &scratch;
  if (impl_->pool) return true;
  if (mkdir(impl_->dir.c_str(), 0755) != 0 && errno != EEXIST) {
    *error = "cannot create device directory " + impl_->dir + ": " + std::strerror(errno);
    return false;
  }
  const SocketAccess access = EndpointAccess(impl_->dir);
  Impl* impl = impl_.get();
  auto pool = std::make_unique<ConnectionPool>(
      [impl](int port, int fd) { impl->ServeConnection(port, fd); });
  std::vector<std::string> paths;
  for (int port : impl_->sim.Ports()) {
    std::string path = impl_->dir + "/scsi" + std::to_string(port);
    int fd = ListenUnix(path, error, &access);
    if (fd < 0) {
      for (const std::string& p : paths) unlink(p.c_str());
      return false;  // the pool closes the listeners it holds
    }
    pool->AddListener(port, fd);
    paths.push_back(path);
  }
  if (!impl_->ListenTcp(*pool, error) || !pool->Start(error)) {
    for (const std::string& p : paths) unlink(p.c_str());
    return false;
  }
  for (const std::string& p : paths) impl_->Log("serving " + p);
  if (impl_->tcp_base > 0) {
    for (int port : impl_->sim.Ports()) {
      impl_->Log("serving scsi" + std::to_string(port) +
                 " over TCP at 127.0.0.1:" + std::to_string(impl_->tcp_base + port));
    }
  }
  impl_->pool = std::move(pool);
  impl_->paths = std::move(paths);
  return true;
}

void DeviceServer::Stop() {
  if (!impl_ || !impl_->pool) return;
  // Remove the names first so that nobody connects to a server going away.
  for (const std::string& p : impl_->paths) unlink(p.c_str());
  impl_->pool->Stop();
  impl_->pool.reset();
  impl_->paths.clear();
}

}  // namespace kavsim
