// The device wire's readers on a socket pair: the endpoint's reader with
// requests however the client's bytes arrive (back to back, a byte at a time),
// and the client's answer read with answers that are whole, split, too long,
// followed by stray bytes, late or missing.
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/device_wire.h"

namespace {

namespace devwire = kav::devwire;
using devwire::Result;

// A connected Unix stream pair. If socketpair fails, both ends stay -1 and the tests stop at their
// ASSERT_GE checks.
struct SocketPair {
  int client = -1;
  int endpoint = -1;
  SocketPair() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0) {
      client = fds[0];
      endpoint = fds[1];
    }
  }
  ~SocketPair() {
    if (client >= 0) close(client);
    if (endpoint >= 0) close(endpoint);
  }
};

// Appends value least significant byte first, so 0x1234 becomes 34 12 00 00.
void Put32(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A 16-byte header (magic, code, input length, output room) followed by the input block. These are
// the fields the reader fills into code, in and out_capacity.
std::vector<uint8_t> RequestBytes(uint32_t code, const std::vector<uint8_t>& in, uint32_t room) {
  std::vector<uint8_t> bytes;
  Put32(bytes, devwire::kRequestMagic);
  Put32(bytes, code);
  Put32(bytes, static_cast<uint32_t>(in.size()));
  Put32(bytes, room);
  bytes.insert(bytes.end(), in.begin(), in.end());
  return bytes;
}

// Words of magic, 1, 0, bytes_returned and block length, then the block. A 5-byte output makes 25
// bytes. The low byte of bytes_returned sits at offset 12.
std::vector<uint8_t> AnswerBytes(const std::vector<uint8_t>& out) {
  std::vector<uint8_t> bytes;
  Put32(bytes, devwire::kAnswerMagic);
  Put32(bytes, 1);
  Put32(bytes, 0);
  Put32(bytes, static_cast<uint32_t>(out.size()));
  Put32(bytes, static_cast<uint32_t>(out.size()));
  bytes.insert(bytes.end(), out.begin(), out.end());
  return bytes;
}

// Sends `bytes` in pieces of `piece` bytes (0: all at once), a moment apart.
void SendInPieces(int fd, const std::vector<uint8_t>& bytes, size_t piece) {
  size_t done = 0;
  while (done < bytes.size()) {
    // A piece of 0 sends everything left in one call. Otherwise each send is capped at piece
    // bytes.
    const size_t n = piece == 0 ? bytes.size() - done : std::min(piece, bytes.size() - done);
    ASSERT_EQ(send(fd, bytes.data() + done, n, MSG_NOSIGNAL), static_cast<ssize_t>(n));
    done += n;
    if (piece != 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

// All three requests travel in one stream, so the reader must keep any bytes past one request for
// the next call to Next. The first request alone is 1076 bytes.
TEST(RequestReader, TakesEachRequestHoweverItsBytesArrive) {
  const std::vector<uint8_t> block(1060, 0x5A);
  struct Case {
    const char* name;
    size_t piece;
  };
  for (const Case& c : {Case{"back to back in one send", 0}, Case{"a byte at a time", 1},
                        Case{"pieces across message boundaries", 7}}) {
    SCOPED_TRACE(c.name);
    SocketPair pair;
    ASSERT_GE(pair.client, 0);
    std::vector<uint8_t> stream = RequestBytes(0x1234, block, 1060);
    const std::vector<uint8_t> empty = RequestBytes(0x99, {}, 0);
    const std::vector<uint8_t> small = RequestBytes(0x42, {1, 2, 3}, 16);
    stream.insert(stream.end(), empty.begin(), empty.end());
    stream.insert(stream.end(), small.begin(), small.end());
    std::thread client([&] {
      SendInPieces(pair.client, stream, c.piece);
      shutdown(pair.client, SHUT_WR);
    });
    devwire::RequestReader reader(pair.endpoint);
    devwire::Request request;
    ASSERT_EQ(reader.Next(request, 2000), Result::kOk);
    EXPECT_EQ(request.code, 0x1234u);
    EXPECT_EQ(request.in, block);
    EXPECT_EQ(request.out_capacity, 1060u);
    // The call with a timeout of -1 must also return kOk.
    ASSERT_EQ(reader.Next(request, -1), Result::kOk);
    EXPECT_EQ(request.code, 0x99u);
    EXPECT_TRUE(request.in.empty());
    ASSERT_EQ(reader.Next(request, 2000), Result::kOk);
    EXPECT_EQ(request.code, 0x42u);
    EXPECT_EQ(request.in, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(request.out_capacity, 16u);
    // The clean end after the last request.
    EXPECT_EQ(reader.Next(request, 2000), Result::kClosed);
    client.join();
  }
}

TEST(RequestReader, RefusesBrokenAndCutOffRequests) {
  std::vector<uint8_t> wrong_magic = RequestBytes(1, {1, 2}, 4);
  wrong_magic[0] ^= 0xFF;
  std::vector<uint8_t> cut_off = RequestBytes(1, {1, 2, 3, 4}, 4);
  cut_off.resize(cut_off.size() - 1);
  // Only a header is sent. The block length of kMaxBlock + 1 must be refused from the header
  // alone.
  std::vector<uint8_t> too_large;
  Put32(too_large, devwire::kRequestMagic);
  Put32(too_large, 1);
  Put32(too_large, devwire::kMaxBlock + 1);
  Put32(too_large, 0);
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int timeout_ms;
    Result expected;
  };
  const Case cases[] = {
      {"wrong magic", wrong_magic, 2000, Result::kProtocolError},
      {"block cut off by the end of the stream", cut_off, -1, Result::kProtocolError},
      {"header cut off by the end of the stream", {0x4B, 0x44}, 2000, Result::kProtocolError},
      {"block over the largest", too_large, 2000, Result::kProtocolError},
      {"nothing before the end", {}, 2000, Result::kClosed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SocketPair pair;
    ASSERT_GE(pair.client, 0);
    SendInPieces(pair.client, c.bytes, 0);
    shutdown(pair.client, SHUT_WR);
    devwire::RequestReader reader(pair.endpoint);
    devwire::Request request;
    EXPECT_EQ(reader.Next(request, c.timeout_ms), c.expected);
  }
}

TEST(RequestReader, GivesUpWhenNoRequestComesInTime) {
  SocketPair pair;
  ASSERT_GE(pair.client, 0);
  devwire::RequestReader reader(pair.endpoint);
  devwire::Request request;
  EXPECT_EQ(reader.Next(request, 50), Result::kTimeout);
  // Half a request, then silence: the wait for the rest is bounded too.
  std::vector<uint8_t> half = RequestBytes(1, {1, 2, 3, 4}, 4);
  half.resize(10);
  SendInPieces(pair.client, half, 0);
  EXPECT_EQ(reader.Next(request, 50), Result::kTimeout);
}

TEST(ReceiveAnswer, TakesAWholeAnswerAndRefusesAnythingElse) {
  const std::vector<uint8_t> out = {9, 8, 7, 6, 5};
  const std::vector<uint8_t> whole = AnswerBytes(out);
  std::vector<uint8_t> with_stray = whole;
  with_stray.push_back(0);
  std::vector<uint8_t> cut_off = whole;
  cut_off.pop_back();
  std::vector<uint8_t> returned_past_block = whole;
  // Raises the low byte of bytes_returned from 5 to 6, so it counts one byte more than the 5-byte
  // block holds.
  returned_past_block[12] = 6;  // bytes_returned beyond the block
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    size_t piece;
    uint32_t room;
    Result expected;
  };
  // Room 5 takes the 5-byte output exactly and room 4 is refused. One stray byte after a whole
  // answer is refused too, since the answer must be followed by the end of the stream.
  const Case cases[] = {
      {"whole, in one send", whole, 0, 64, Result::kOk},
      {"whole, filling the room exactly", whole, 0, 5, Result::kOk},
      {"whole, a byte at a time", whole, 1, 64, Result::kOk},
      {"longer than the room", whole, 0, 4, Result::kProtocolError},
      {"stray bytes after it", with_stray, 0, 64, Result::kProtocolError},
      {"cut off by the end of the stream", cut_off, 0, 64, Result::kProtocolError},
      {"counting more than its block", returned_past_block, 0, 64, Result::kProtocolError},
      {"nothing before the end", {}, 0, 64, Result::kClosed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SocketPair pair;
    ASSERT_GE(pair.endpoint, 0);
    std::thread endpoint([&] {
      SendInPieces(pair.endpoint, c.bytes, c.piece);
      shutdown(pair.endpoint, SHUT_WR);
    });
    devwire::Answer answer;
    EXPECT_EQ(devwire::ReceiveAnswer(pair.client, c.room, answer, 2000), c.expected);
    if (c.expected == Result::kOk) {
      EXPECT_TRUE(answer.ok);
      EXPECT_EQ(answer.out, out);
      // The 1 in AnswerBytes' second word reads back as ok.
      EXPECT_EQ(answer.bytes_returned, 5u);
    }
    endpoint.join();
  }
}

// No bytes and no shutdown, so only the 50 ms limit ends the wait.
TEST(ReceiveAnswer, GivesUpWhenNoAnswerComesInTime) {
  SocketPair pair;
  ASSERT_GE(pair.client, 0);
  devwire::Answer answer;
  EXPECT_EQ(devwire::ReceiveAnswer(pair.client, 64, answer, 50), Result::kTimeout);
}

TEST(SendRequest, SendsTheCallersBlockAsOneRequest) {
  SocketPair pair;
  ASSERT_GE(pair.client, 0);
  const uint8_t in[] = {1, 2, 3};
  ASSERT_EQ(devwire::SendRequest(pair.client, 0x77, in, sizeof in, 32, 2000), Result::kOk);
  ASSERT_EQ(devwire::SendRequest(pair.client, 0x78, nullptr, 0, 0, 2000), Result::kOk);
  // A null block with length 4 and a room of kMaxBlock + 1 are both refused before anything is
  // sent. The final 50 ms read proves that nothing followed the two valid requests.
  EXPECT_EQ(devwire::SendRequest(pair.client, 1, nullptr, 4, 0, 2000), Result::kProtocolError);
  EXPECT_EQ(devwire::SendRequest(pair.client, 1, in, 3, devwire::kMaxBlock + 1, 2000),
            Result::kProtocolError);
  devwire::Request request;
  ASSERT_EQ(devwire::ReadRequest(pair.endpoint, request, 2000), Result::kOk);
  EXPECT_EQ(request.code, 0x77u);
  EXPECT_EQ(request.in, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(request.out_capacity, 32u);
  ASSERT_EQ(devwire::ReadRequest(pair.endpoint, request, 2000), Result::kOk);
  EXPECT_EQ(request.code, 0x78u);
  EXPECT_TRUE(request.in.empty());
  // Nothing else was sent: the refused requests sent nothing.
  EXPECT_EQ(devwire::ReadRequest(pair.endpoint, request, 50), Result::kTimeout);
}

}  // namespace
