// The miniport transport: control blocks to the controller's SCSI port device,
// chunked writes and polled reads under the machine-wide port mutex.
#include "library/transport/WinIoctlInterface.h"

#include "library/transport/ScratchBuffer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <utility>

static_assert(kReceiveBufferSize == static_cast<int>(ScratchBuffer::kSize));

namespace {

constexpr const char* kDriverSignature = "KAVMSR";
constexpr DWORD kPollIntervalMs = 10;

// The SRB_IO_CONTROL header followed by the data window, as the driver takes it.
struct ControlBlock {
  SRB_IO_CONTROL header;
  uint8_t data[kMiniportWindow];
};
static_assert(sizeof(ControlBlock) == kMiniportBlockSize, "the control block is 1060 bytes");

void FillHeader(SRB_IO_CONTROL& header, uint32_t control_code, uint32_t length) {
  std::memset(&header, 0, sizeof(header));
  header.HeaderLength = kMiniportHeaderLength;
  std::memcpy(header.Signature, kDriverSignature, std::strlen(kDriverSignature));
  header.Timeout = kMiniportTimeout;
  header.ControlCode = control_code;
  header.Length = length;
}

void FillHeader(ControlBlock& block, uint32_t control_code, uint32_t length) {
  FillHeader(block.header, control_code, length);
}

}  // namespace

// Holds the port mutex for one exchange: taken within the exchange's
// time-out, given back when the exchange ends, however it ends.
class WinIoctlInterface::PortLock {
 public:
  // Another program holding the port for longer than this exchange may be
  // silent must not keep this one waiting for ever: past the time-out the
  // port counts as not held. A Lock that does not report (one of a derived
  // class) leaves the outcome "held", as the exchange always was.
  PortLock(WinIoctlInterface* port, uint32_t timeout) : port_(port) {
    s_dwLockWait = timeout;
    s_bLockHeld = true;
    port_->Lock();
    s_dwLockWait = INFINITE;
    held_ = s_bLockHeld;
  }
  ~PortLock() {
    if (held_) port_->Unlock();
  }
  PortLock(const PortLock&) = delete;
  PortLock& operator=(const PortLock&) = delete;

  bool held() const { return held_; }

 private:
  WinIoctlInterface* port_;
  bool held_ = false;
};

WinIoctlInterface::WinIoctlInterface() { m_nTimeout = 60; }

WinIoctlInterface::~WinIoctlInterface() { CloseAll(); }

void WinIoctlInterface::CloseAll() {
  m_hDevice.reset();
  m_pSecurityDescriptor.reset();
  m_hMutex.reset();
}

bool WinIoctlInterface::OpenPort(int port) {
  // Callers only open closed objects; closing first keeps a repeated call from
  // leaking the handles of the earlier port.
  CloseAll();

  char device_path[64];
  char mutex_name[64];
  std::snprintf(device_path, sizeof(device_path), "\\\\.\\%s%d:", "scsi", port);
  std::snprintf(mutex_name, sizeof(mutex_name), "%s%d", kPortMutexPrefix, port);

  // Each step owns what it opened until the port is complete: a failure
  // anywhere releases all of it.
  kav::ScopedHandle device(CreateFileA(device_path, GENERIC_READ | GENERIC_WRITE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                       0, nullptr));
  if (!device) return false;

  // The probe: the driver answers 63 when it is the controller's miniport.
  SRB_IO_CONTROL probe;
  FillHeader(probe, kControlProbe, 0);
  DWORD returned = 0;
  if (!DeviceIoControl(device.get(), IOCTL_SCSI_MINIPORT, &probe, sizeof(probe), &probe,
                       sizeof(probe), &returned, nullptr) ||
      probe.ReturnCode != kProbeAnswer) {
    return false;
  }

  // Services and desktop programs of the accounts that drive controllers
  // share the mutex; nobody else may hold it.
  kav::ScopedLocalMemory descriptor(LocalAlloc(LMEM_ZEROINIT, SECURITY_DESCRIPTOR_MIN_LENGTH));
  if (descriptor == nullptr ||
      !InitializeSecurityDescriptor(descriptor.get(), SECURITY_DESCRIPTOR_REVISION) ||
      !KavSetSharedObjectDacl(descriptor.get())) {
    return false;
  }

  SECURITY_ATTRIBUTES attributes;
  attributes.nLength = sizeof attributes;
  attributes.lpSecurityDescriptor = descriptor.get();
  attributes.bInheritHandle = TRUE;
  kav::ScopedHandle mutex(CreateMutexA(&attributes, FALSE, mutex_name));
  if (!mutex) return false;

  m_hDevice = std::move(device);
  m_pSecurityDescriptor = std::move(descriptor);
  m_hMutex = std::move(mutex);
  return true;
}

int WinIoctlInterface::Write(TransferRequest& request) {
  if (request.request_length < 0 || (request.request_length > 0 && request.request == nullptr)) {
    return 0;
  }
  // The window holds at most one chunk; a longer request is taken one chunk at a time.
  const int length = std::min<int>(request.request_length, kMiniportMaxChunk);
  ControlBlock block;
  FillHeader(block, kControlWrite, static_cast<uint32_t>(length));
  std::memset(block.data, 0, sizeof(block.data));
  if (length > 0) std::memcpy(block.data, request.request, static_cast<size_t>(length));
  DWORD returned = 0;
  if (!DeviceIoControl(m_hDevice.get(), IOCTL_SCSI_MINIPORT, &block, sizeof(block), &block,
                       sizeof(block), &returned, nullptr)) {
    return -1;
  }
  return block.header.ReturnCode == kWriteAccepted ? length : 0;
}

int WinIoctlInterface::Read(TransferRequest& request) {
  ControlBlock in;
  FillHeader(in, kControlRead, kMiniportMaxChunk);
  std::memset(in.data, 0, sizeof(in.data));
  ControlBlock out;
  std::memset(&out, 0, sizeof(out));
  DWORD returned = 0;
  if (!DeviceIoControl(m_hDevice.get(), IOCTL_SCSI_MINIPORT, &in, sizeof(in), &out, sizeof(out),
                       &returned, nullptr)) {
    return -1;
  }
  // The driver's count is trusted no further than its own window and the caller's room.
  uint32_t available = std::min<uint32_t>(out.header.Length, kMiniportWindow);
  if (available == 0) return 0;
  const int capacity = request.reply == nullptr ? 0 : std::max(request.reply_capacity, 0);
  const int count = std::min<int>(static_cast<int>(available), capacity);
  if (count > 0) std::memcpy(request.reply, out.data, static_cast<size_t>(count));
  return count;
}

// One exchange: the port held throughout, the driver readied, the request
// written chunk by chunk, the reply read until its frame is complete. Each
// phase polls every 10 ms; its retry budget bounds a stretch of silence, not
// the whole phase, and starts full in each phase.
int WinIoctlInterface::Transact(TransferRequest& request) {
  PortLock port(this, request.timeout);
  if (!port.held()) return kTransportNotWritten;  // not held: nothing to Unlock

  const uint32_t budget = request.timeout / kPollIntervalMs;
  PrepareDriver();
  if (!WriteRequest(request, budget)) return kTransportNotWritten;
  return ReadReply(request, budget);
}

// The driver is readied for an exchange; what it answers does not matter.
void WinIoctlInterface::PrepareDriver() {
  ControlBlock block;
  FillHeader(block, kControlPrepareFirst, kMiniportMaxChunk);
  std::memset(block.data, 0, sizeof(block.data));
  DWORD returned = 0;
  if (DeviceIoControl(m_hDevice.get(), IOCTL_SCSI_MINIPORT, &block, sizeof(block), &block,
                      sizeof(block), &returned, nullptr)) {
    FillHeader(block, kControlPrepareSecond, kMiniportMaxChunk);
    DeviceIoControl(m_hDevice.get(), IOCTL_SCSI_MINIPORT, &block, sizeof(block), &block,
                    sizeof(block), &returned, nullptr);
  }
}

// False when the driver refused the next chunk for longer than the budget.
bool WinIoctlInterface::WriteRequest(const TransferRequest& request, uint32_t budget) {
  uint32_t retries = budget;
  const uint8_t* cursor = request.request;
  int remaining = request.request == nullptr ? 0 : std::max(request.request_length, 0);
  while (remaining > 0) {
    TransferRequest chunk;
    chunk.request = cursor;
    chunk.request_length = std::min(remaining, kMiniportMaxChunk);
    const int sent = Write(chunk);
    if (sent > 0) {
      const int advance = std::min(sent, chunk.request_length);
      cursor += advance;
      remaining -= advance;
      retries = budget;
      continue;
    }
    Sleep(kPollIntervalMs);
    if (retries == 0) return false;
    --retries;
  }
  return true;
}

// Reads into scratch memory of this exchange; the receive buffer bounds the
// reply and is never written past its end. Each read's window is zeroed just
// before the read instead of zero-filling all of it up front: what the
// frame-length function can see is the same, without touching memory that
// short replies never reach; the area is told how far the windows reached, so
// that the next holder needing zeros clears no more. Returns Transact's result.
int WinIoctlInterface::ReadReply(TransferRequest& request, uint32_t budget) {
  ScratchBuffer buffer;
  if (!buffer) return kTransportReadFailed;
  uint32_t retries = budget;
  int received = 0;
  int expected = -1;
  for (;;) {
    const int room = kReceiveBufferSize - received;
    // A reply that does not fit the receive buffer is reported like one that
    // does not fit the caller's buffer.
    if (room <= 0) return 0;
    TransferRequest chunk;
    chunk.reply = buffer.get() + received;
    chunk.reply_capacity = std::min(GetMaxChunk(), room);
    if (chunk.reply_capacity > 0) {
      std::memset(chunk.reply, 0, static_cast<size_t>(chunk.reply_capacity));
      buffer.Wrote(static_cast<size_t>(received + chunk.reply_capacity));
    }
    const int got = Read(chunk);
    if (got < 0) return kTransportReadFailed;
    if (got == 0) {
      Sleep(kPollIntervalMs);
      if (retries == 0) return kTransportNoReply;
      --retries;
      continue;
    }
    received += std::min(got, chunk.reply_capacity);
    retries = budget;
    if (expected < 0) {
      const int told =
          request.frame_length == nullptr ? received : request.frame_length(buffer.get(), received);
      if (told == -1) continue;
      if (told < 0) return received;  // given up: the count received, nothing copied
      expected = told;
      if (expected > kReceiveBufferSize) return 0;  // announced longer than the receive buffer
    }
    if (received >= expected) {
      // The whole reply, handed over only when it fits the caller's buffer.
      const int capacity = request.reply == nullptr ? 0 : request.reply_capacity;
      if (received > capacity) return 0;
      std::memcpy(request.reply, buffer.get(), static_cast<size_t>(received));
      return received;
    }
  }
}

int WinIoctlInterface::GetMaxChunk() { return kMiniportMaxChunk; }

HANDLE WinIoctlInterface::GetHandle() { return m_hDevice.get(); }

thread_local DWORD WinIoctlInterface::s_dwLockWait = INFINITE;
thread_local bool WinIoctlInterface::s_bLockHeld = false;

void WinIoctlInterface::Lock() {
  if (!m_hMutex) return;
  const DWORD wait = WaitForSingleObject(m_hMutex.get(), s_dwLockWait);
  s_bLockHeld = wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
}

void WinIoctlInterface::Unlock() {
  if (m_hMutex) ReleaseMutex(m_hMutex.get());
}
