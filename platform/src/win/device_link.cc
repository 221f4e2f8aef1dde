// The test device link (platform/device_link.h): SCSI port devices that are
// TCP connections to a simulated controller, speaking the device wire. Only
// in the test-link agent; the release agent talks to the miniport driver.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "../device_call.h"
#include "platform/device_io.h"
#include "platform/device_link.h"
#include "platform/env_number.h"
#include "platform/thread_annotations.h"

// This file is the link itself: its calls are kernel32's.
#undef CreateFileA
#undef DeviceIoControl
#undef CloseHandle

namespace {

namespace devwire = kav::devwire;

bool StartWinsock() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return started;
}

// The TCP port of "\\.\ScsiN:" (the colon optional); 0 when the path names
// no SCSI port or no base is set.
int PortOf(LPCSTR path) {
  if (path == nullptr || std::strncmp(path, "\\\\.\\", 4) != 0) return 0;
  const char* name = path + 4;
  if (_strnicmp(name, "scsi", 4) != 0) return 0;
  const char* digits = name + 4;
  if (!std::isdigit(static_cast<unsigned char>(*digits))) return 0;
  char* end = nullptr;
  const long number = std::strtol(digits, &end, 10);
  if (*end == ':') ++end;
  if (*end != '\0' || number > 255) return 0;
  const kav::EnvNumber base = kav::ReadEnvNumber("KAV_DEVICE_TCP_BASE", 1, 65535);
  if (!base.valid || base.value + number > 65535) return 0;
  return static_cast<int>(base.value + number);
}

SOCKET Connect(int port) {
  if (!StartWinsock()) return INVALID_SOCKET;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return s;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<u_short>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    closesocket(s);
    return INVALID_SOCKET;
  }
  // A request is one message: no waiting for more to fill a segment.
  const BOOL on = TRUE;
  setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
  return s;
}

// Waits until the socket is readable (or writable); timeout_ms bounds it.
devwire::Result WaitFor(SOCKET s, bool write, int timeout_ms) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  timeval limit{timeout_ms / 1000, (timeout_ms % 1000) * 1000};
  const int ready = select(0, write ? nullptr : &set, write ? &set : nullptr, nullptr, &limit);
  if (ready > 0) return devwire::Result::kOk;
  return ready == 0 ? devwire::Result::kTimeout : devwire::Result::kIoError;
}

devwire::Result SendAll(SOCKET s, const uint8_t* data, size_t length, int timeout_ms) {
  while (length > 0) {
    devwire::Result ready = WaitFor(s, true, timeout_ms);
    if (ready != devwire::Result::kOk) return ready;
    const int chunk = length > 0x10000 ? 0x10000 : static_cast<int>(length);
    const int n = send(s, reinterpret_cast<const char*>(data), chunk, 0);
    if (n <= 0) return devwire::Result::kClosed;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return devwire::Result::kOk;
}

// Exactly `length` bytes; a clean end before the first byte of a message is
// kClosed, in the middle of one a protocol error.
devwire::Result ReceiveAll(SOCKET s, uint8_t* data, size_t length, int timeout_ms,
                           bool message_start) {
  size_t done = 0;
  while (done < length) {
    devwire::Result ready = WaitFor(s, false, timeout_ms);
    if (ready != devwire::Result::kOk) return ready;
    const size_t want = length - done > 0x10000 ? 0x10000 : length - done;
    const int n = recv(s, reinterpret_cast<char*>(data + done), static_cast<int>(want), 0);
    if (n < 0) return devwire::Result::kIoError;
    if (n == 0) {
      return message_start && done == 0 ? devwire::Result::kClosed
                                        : devwire::Result::kProtocolError;
    }
    done += static_cast<size_t>(n);
  }
  return devwire::Result::kOk;
}

class Link {
 public:
  Link(int port, SOCKET s) : port_(port), socket_(s) {}
  ~Link() {
    if (socket_ != INVALID_SOCKET) closesocket(socket_);
  }

  BOOL Control(DWORD code, const void* in, DWORD in_size, void* out, DWORD out_size,
               DWORD* returned) {
    kav::MutexLock lock(&mutex_);
    if (returned != nullptr) *returned = 0;
    if (socket_ == INVALID_SOCKET) socket_ = Connect(port_);  // the last exchange dropped it
    if (socket_ == INVALID_SOCKET) return Fail(ERROR_DEVICE_NOT_CONNECTED);
    const DWORD out_capacity = out != nullptr ? out_size : 0;
    const devwire::Result result =
        Exchange(code, in, in != nullptr ? in_size : 0, out_capacity, devwire::DeviceTimeoutMs());
    if (result != devwire::Result::kOk) {
      // Whatever the peer sends later can no longer be matched to a request.
      closesocket(socket_);
      socket_ = INVALID_SOCKET;
    }
    return devwire::ReportExchange(result, answer_, out, returned);
  }

 private:
  static BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
  }

  devwire::Result Exchange(DWORD code, const void* in, DWORD in_size, DWORD out_capacity,
                           int timeout) REQUIRES(mutex_) {
    uint8_t request[devwire::kRequestHeaderSize];
    devwire::EncodeRequestHeader(request, code, in_size, out_capacity);
    devwire::Result result = SendAll(socket_, request, sizeof request, timeout);
    if (result == devwire::Result::kOk && in_size > 0)
      result = SendAll(socket_, static_cast<const uint8_t*>(in), in_size, timeout);
    if (result != devwire::Result::kOk) return result;

    uint8_t header[devwire::kAnswerHeaderSize];
    result = ReceiveAll(socket_, header, sizeof header, timeout, true);
    if (result != devwire::Result::kOk) return result;
    uint32_t out_length = 0;
    result = devwire::ParseAnswerHeader(header, answer_, &out_length);
    if (result != devwire::Result::kOk) return result;
    if (out_length > out_capacity) return devwire::Result::kProtocolError;
    answer_.out.resize(out_length);
    if (out_length > 0) {
      result = ReceiveAll(socket_, answer_.out.data(), out_length, timeout, false);
      if (result != devwire::Result::kOk) return result;
    }
    // Nothing may follow an answer on a device connection.
    u_long pending = 0;
    if (ioctlsocket(socket_, FIONREAD, &pending) != 0 || pending != 0)
      return devwire::Result::kProtocolError;
    return devwire::Result::kOk;
  }

  const int port_;
  // One exchange at a time on the connection.
  kav::Mutex mutex_;
  SOCKET socket_ GUARDED_BY(mutex_);
  devwire::Answer answer_ GUARDED_BY(mutex_);  // kept for its buffer
};

// The links by their handles. A handle is an unnamed event of kernel32's, so
// its value is never that of another open handle.
class LinkTable {
 public:
  HANDLE Add(std::shared_ptr<Link> link) {
    HANDLE handle = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (handle == nullptr) return INVALID_HANDLE_VALUE;
    kav::MutexLock lock(&mutex_);
    links_[handle] = std::move(link);
    return handle;
  }
  std::shared_ptr<Link> Find(HANDLE handle) {
    kav::MutexLock lock(&mutex_);
    auto found = links_.find(handle);
    return found == links_.end() ? nullptr : found->second;
  }
  bool Remove(HANDLE handle) {
    std::shared_ptr<Link> link;  // closed outside the lock
    kav::MutexLock lock(&mutex_);
    auto found = links_.find(handle);
    if (found == links_.end()) return false;
    link = std::move(found->second);
    links_.erase(found);
    return true;
  }

 private:
  kav::Mutex mutex_;
  std::map<HANDLE, std::shared_ptr<Link>> links_ GUARDED_BY(mutex_);
};

LinkTable& Links() {
  static LinkTable* table = new LinkTable;  // used until the process ends
  return *table;
}

}  // namespace

extern "C" HANDLE KavLinkCreateFileA(LPCSTR path, DWORD access, DWORD share_mode,
                                     LPSECURITY_ATTRIBUTES attributes, DWORD creation, DWORD flags,
                                     HANDLE template_file) {
  if (path == nullptr || std::strncmp(path, "\\\\.\\", 4) != 0 ||
      _strnicmp(path + 4, "scsi", 4) != 0) {
    return CreateFileA(path, access, share_mode, attributes, creation, flags, template_file);
  }
  const int port = PortOf(path);
  const SOCKET s = port != 0 ? Connect(port) : INVALID_SOCKET;
  if (s == INVALID_SOCKET) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  HANDLE handle = Links().Add(std::make_shared<Link>(port, s));
  SetLastError(handle == INVALID_HANDLE_VALUE ? ERROR_NOT_ENOUGH_MEMORY : ERROR_SUCCESS);
  return handle;
}

extern "C" BOOL KavLinkDeviceIoControl(HANDLE device, DWORD code, LPVOID in, DWORD in_size,
                                       LPVOID out, DWORD out_size, LPDWORD bytes_returned,
                                       LPOVERLAPPED overlapped) {
  std::shared_ptr<Link> link = Links().Find(device);
  if (!link) {
    return DeviceIoControl(device, code, in, in_size, out, out_size, bytes_returned, overlapped);
  }
  if (overlapped != nullptr || (in == nullptr && in_size != 0) || in_size > devwire::kMaxBlock ||
      out_size > devwire::kMaxBlock) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return link->Control(code, in, in_size, out, out_size, bytes_returned);
}

extern "C" BOOL KavLinkCloseHandle(HANDLE handle) {
  Links().Remove(handle);
  return CloseHandle(handle);
}
