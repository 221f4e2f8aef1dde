// Encoding and transfer of the device wire protocol's messages.
//
// A device call is one request and one answer, so its cost is mostly system
// calls: each message goes out in one sendmsg() from where its parts lie, and
// a read asks for all a message may hold, so a message usually comes in one
// recv(). A read that has to wait waits in poll(), never blocked in recv(): a
// unix stream socket wakes a reader blocked in recv() also when the peer takes
// in what it was sent (room to write again), a second wake-up per call that
// poll(), waiting for data only, does not have.
#include "platform/device_wire.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "device_wire_codec.h"

namespace kav::devwire {
namespace {

// What an endpoint's reader asks for at least: a request with a full control
// block and whatever follows it.
constexpr size_t kReaderBuffer = 8192;

Result WaitFor(int fd, short events, int timeout_ms) {
  for (;;) {
    pollfd pfd{fd, events, 0};
    int ready = poll(&pfd, 1, timeout_ms);
    if (ready > 0) return Result::kOk;
    if (ready == 0) return Result::kTimeout;
    if (errno != EINTR) return Result::kIoError;
  }
}

// Sends every byte of the pieces. Each call tries the socket first and waits
// only when it would block: a unix socket nearly always takes a whole message
// at once.
Result SendAll(int fd, iovec* pieces, int count, int timeout_ms) {
  bool wait = false;
  while (count > 0) {
    if (pieces->iov_len == 0) {
      ++pieces;
      --count;
      continue;
    }
    if (wait) {
      Result ready = WaitFor(fd, POLLOUT, timeout_ms);
      if (ready != Result::kOk) return ready;
    }
    msghdr message{};
    message.msg_iov = pieces;
    message.msg_iovlen = static_cast<size_t>(count);
    ssize_t n = sendmsg(fd, &message, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        wait = true;
        continue;
      }
      return errno == EPIPE || errno == ECONNRESET ? Result::kClosed : Result::kIoError;
    }
    wait = false;
    for (size_t sent = static_cast<size_t>(n); sent > 0;) {
      const size_t part = std::min(sent, pieces->iov_len);
      pieces->iov_base = static_cast<uint8_t*>(pieces->iov_base) + part;
      pieces->iov_len -= part;
      sent -= part;
      if (pieces->iov_len == 0) {
        ++pieces;
        --count;
      }
    }
  }
  return Result::kOk;
}

// One read of at most `length` bytes: their count, 0 at the end of the
// stream, or -1 with *error set. poll() bounds the wait (timeout_ms < 0: no
// bound); it comes first when the peer is probably still working on the
// message (`expect_wait`), since a read would then only find nothing.
ssize_t ReceiveSome(int fd, uint8_t* data, size_t length, int timeout_ms, bool expect_wait,
                    Result* error) {
  bool wait = expect_wait;
  for (;;) {
    if (wait) {
      *error = WaitFor(fd, POLLIN, timeout_ms);
      if (*error != Result::kOk) return -1;
    }
    ssize_t n = recv(fd, data, length, MSG_DONTWAIT);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      wait = true;
      continue;
    }
    *error = errno == ECONNRESET ? Result::kClosed : Result::kIoError;
    return -1;
  }
}

// Reads exactly `length` bytes. A clean end of stream before the first byte
// of a message is kClosed; in the middle of one it is a protocol error. The
// start of a message is waited for first, since the peer is usually still
// working on it.
Result ReceiveAll(int fd, uint8_t* data, size_t length, int timeout_ms, bool message_start) {
  size_t done = 0;
  while (done < length) {
    Result error = Result::kOk;
    ssize_t n =
        ReceiveSome(fd, data + done, length - done, timeout_ms, message_start && done == 0, &error);
    if (n < 0) return error;
    if (n == 0) return (message_start && done == 0) ? Result::kClosed : Result::kProtocolError;
    done += static_cast<size_t>(n);
  }
  return Result::kOk;
}

Result ReceiveBlock(int fd, std::vector<uint8_t>& block, uint32_t length, int timeout_ms) {
  block.resize(length);
  return length == 0 ? Result::kOk : ReceiveAll(fd, block.data(), length, timeout_ms, false);
}

}  // namespace

Result SendRequest(int fd, uint32_t code, const void* in, uint32_t in_size, uint32_t out_capacity,
                   int timeout_ms) {
  if (in_size > kMaxBlock || out_capacity > kMaxBlock || (in == nullptr && in_size != 0))
    return Result::kProtocolError;
  uint8_t header[kRequestHeaderSize];
  EncodeRequestHeader(header, code, in_size, out_capacity);
  iovec pieces[2] = {{header, sizeof header}, {const_cast<void*>(in), in_size}};
  return SendAll(fd, pieces, 2, timeout_ms);
}

Result WriteAnswer(int fd, const Answer& answer, int timeout_ms) {
  if (answer.out.size() > kMaxBlock || answer.bytes_returned > answer.out.size())
    return Result::kProtocolError;
  uint8_t header[kAnswerHeaderSize];
  EncodeAnswerHeader(header, answer);
  iovec pieces[2] = {{header, sizeof header},
                     {const_cast<uint8_t*>(answer.out.data()), answer.out.size()}};
  return SendAll(fd, pieces, 2, timeout_ms);
}

Result ReadRequest(int fd, Request& request, int timeout_ms) {
  uint8_t header[kRequestHeaderSize];
  Result result = ReceiveAll(fd, header, sizeof header, timeout_ms, true);
  if (result != Result::kOk) return result;
  uint32_t in_length = 0;
  result = ParseRequestHeader(header, request, &in_length);
  if (result != Result::kOk) return result;
  return ReceiveBlock(fd, request.in, in_length, timeout_ms);
}

Result ReadAnswer(int fd, Answer& answer, int timeout_ms) {
  uint8_t header[kAnswerHeaderSize];
  Result result = ReceiveAll(fd, header, sizeof header, timeout_ms, true);
  if (result != Result::kOk) return result;
  uint32_t out_length = 0;
  result = ParseAnswerHeader(header, answer, &out_length);
  if (result != Result::kOk) return result;
  return ReceiveBlock(fd, answer.out, out_length, timeout_ms);
}

Result ReceiveAnswer(int fd, uint32_t out_capacity, Answer& answer, int timeout_ms) {
  if (out_capacity > kMaxBlock) return Result::kProtocolError;
  // Header and block land together in answer.out; the header is taken off
  // the front at the end.
  std::vector<uint8_t>& buffer = answer.out;
  buffer.resize(kAnswerHeaderSize + out_capacity);
  size_t received = 0;
  size_t expected = 0;  // the whole answer's length, once its header is in
  while (expected == 0 || received < expected) {
    Result error = Result::kOk;
    ssize_t n = ReceiveSome(fd, buffer.data() + received, buffer.size() - received, timeout_ms,
                            received == 0, &error);
    if (n < 0) return error;
    if (n == 0) return received == 0 ? Result::kClosed : Result::kProtocolError;
    received += static_cast<size_t>(n);
    if (expected == 0 && received >= kAnswerHeaderSize) {
      uint32_t out_length = 0;
      Result result = ParseAnswerHeader(buffer.data(), answer, &out_length);
      if (result != Result::kOk) return result;
      if (out_length > out_capacity) return Result::kProtocolError;
      expected = kAnswerHeaderSize + out_length;
    }
    if (expected != 0 && received > expected) return Result::kProtocolError;
  }
  buffer.erase(buffer.begin(), buffer.begin() + kAnswerHeaderSize);
  buffer.resize(expected - kAnswerHeaderSize);
  return Result::kOk;
}

Result RequestReader::Fill(size_t want, int timeout_ms) {
  const bool message_start = begin_ == end_;
  if (buffer_.size() - begin_ < want) {
    // The unread bytes move to the front to make room after them.
    if (end_ > begin_) std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
    end_ -= begin_;
    begin_ = 0;
    if (buffer_.size() < want) buffer_.resize(std::max(want, kReaderBuffer));
  }
  while (end_ - begin_ < want) {
    Result error = Result::kOk;
    ssize_t n = ReceiveSome(fd_, buffer_.data() + end_, buffer_.size() - end_, timeout_ms,
                            message_start && begin_ == end_, &error);
    if (n < 0) return error;
    if (n == 0) return (message_start && begin_ == end_) ? Result::kClosed : Result::kProtocolError;
    end_ += static_cast<size_t>(n);
  }
  return Result::kOk;
}

Result RequestReader::Next(Request& request, int timeout_ms) {
  Result result = Fill(kRequestHeaderSize, timeout_ms);
  if (result != Result::kOk) return result;
  uint32_t in_length = 0;
  result = ParseRequestHeader(buffer_.data() + begin_, request, &in_length);
  if (result != Result::kOk) return result;
  result = Fill(kRequestHeaderSize + in_length, timeout_ms);
  if (result != Result::kOk) return result;
  const uint8_t* in = buffer_.data() + begin_ + kRequestHeaderSize;
  request.in.assign(in, in + in_length);
  begin_ += kRequestHeaderSize + in_length;
  if (begin_ == end_) begin_ = end_ = 0;
  return Result::kOk;
}

}  // namespace kav::devwire
