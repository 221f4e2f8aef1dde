// The wire protocol between the platform's DeviceIoControl and a device
// endpoint (a unix stream socket, see device_io.h). Backends such as kavsim use
// these helpers to serve requests.
//
// One exchange is one request followed by one answer, on a connection opened by
// CreateFileA. All numbers are 32-bit little-endian.
//
//   request:  "KDRQ"  code  in_length  out_capacity  in_bytes[in_length]
//   answer:   "KDAN"  ok    error      bytes_returned out_length  out_bytes[out_length]
//
// code is the DeviceIoControl control code (IOCTL_SCSI_MINIPORT for miniport
// requests; the control block with its own ControlCode is in in_bytes).
// ok is 1 for success, 0 for failure, when error is the Win32 error the call
// reports. out_length must not exceed the request's out_capacity, and
// bytes_returned must not exceed out_length; the caller receives out_bytes in
// its output buffer and bytes_returned as the count. Blocks larger than
// kMaxBlock bytes are a protocol error, and either side drops the connection on
// any protocol error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace kav::devwire {

inline constexpr uint32_t kRequestMagic = 0x5152444Bu;  // "KDRQ"
inline constexpr uint32_t kAnswerMagic = 0x4E41444Bu;   // "KDAN"
inline constexpr uint32_t kMaxBlock = 1u << 20;

struct Request {
  uint32_t code = 0;
  std::vector<uint8_t> in;
  uint32_t out_capacity = 0;
};

struct Answer {
  bool ok = false;
  uint32_t error = 0;
  std::vector<uint8_t> out;
  uint32_t bytes_returned = 0;
};

enum class Result { kOk, kClosed, kTimeout, kProtocolError, kIoError };

// Read one whole message. timeout_ms bounds the wait for each piece of it; a
// negative value waits without limit. kClosed means the peer closed the
// connection cleanly before a message began. Nothing past the message is read.
Result ReadRequest(int fd, Request& request, int timeout_ms);
Result ReadAnswer(int fd, Answer& answer, int timeout_ms);

// Write one whole message (never raises SIGPIPE), in one send when the socket
// takes it: an answer, or a request whose input block is the caller's
// (`in_size` bytes at `in`), sent from where it is.
Result WriteAnswer(int fd, const Answer& answer, int timeout_ms);
Result SendRequest(int fd, uint32_t code, const void* in, uint32_t in_size, uint32_t out_capacity,
                   int timeout_ms);

// ReadAnswer for the answer to a request that left room for `out_capacity`
// bytes, asking for the largest answer that request allows, so that an answer
// usually takes one read. Nothing may follow an answer on a device
// connection: bytes past it, like an answer longer than `out_capacity`, are a
// protocol error.
Result ReceiveAnswer(int fd, uint32_t out_capacity, Answer& answer, int timeout_ms);

// The requests of one connection, for the endpoint's side: each read takes
// whatever the socket holds, requests sent back to back included, so a
// request usually costs one read. Next is ReadRequest on that connection.
class RequestReader {
 public:
  explicit RequestReader(int fd) : fd_(fd) {}
  Result Next(Request& request, int timeout_ms);

 private:
  // Until at least `want` bytes are buffered.
  Result Fill(size_t want, int timeout_ms);

  int fd_;
  std::vector<uint8_t> buffer_;
  size_t begin_ = 0;  // the unread bytes are [begin_, end_)
  size_t end_ = 0;
};

}  // namespace kav::devwire
