// The miniport exchange loop (WinIoctlInterface::Transact) over scripted Write
// and Read calls: chunking, the retry budget, reply assembly, give-up and
// oversize paths, and the lock held across the exchange.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

#include "library/commands/CKavlib.h"
#include "library/transport/ScratchBuffer.h"
#include "tests/support/ScriptedTransport.h"

using kavtest::Bytes;
using kavtest::ScriptedWinIoctl;

namespace {

// Counts calls to CountingFrameLength; SetUp resets it so each test starts at zero.
int g_frame_length_calls = 0;
// Passes the call on to FrameLength unchanged and only counts it. A test can then check how often
// the loop asks for the length while a reply is still arriving.
int CountingFrameLength(uint8_t* received, int count) {
  ++g_frame_length_calls;
  return FrameLength(received, count);
}
// Always answers -2. GivingUpReportsTheBytesReceivedAndCopiesNothing shows that Transact then
// returns the count of bytes received so far and copies nothing into the reply.
int GiveUp(uint8_t*, int) { return -2; }
// Always answers -1, so the loop never learns a frame length and keeps reading until its receive
// area is full.
int NeverTells(uint8_t*, int) { return -1; }

class TransportLoop : public ::testing::Test {
 protected:
  void SetUp() override {
    g_frame_length_calls = 0;
    // 0xCC marks bytes that were never written. A test can then tell exactly how far Transact
    // copied into reply_.
    reply_.assign(4096, 0xCC);
  }
  // Builds a TransferRequest over reply_ with FrameChecksum as the checksum. The default capacity
  // of 4096 matches reply_'s size, so any larger value would let the loop write past reply_.
  int Run(const Bytes& request, uint32_t timeout, int (*frame_length)(uint8_t*, int) = &FrameLength,
          int capacity = 4096) {
    TransferRequest r;
    r.timeout = timeout;
    r.request = request.data();
    r.request_length = static_cast<int>(request.size());
    r.reply = reply_.data();
    r.reply_capacity = capacity;
    r.frame_length = frame_length;
    r.checksum = &FrameChecksum;
    return io_.Transact(r);
  }
  // One lock, one unlock, and the lock was held during every scripted Write and Read.
  void ExpectUnlocked() {
    EXPECT_EQ(io_.Chunks().locks, 1);
    EXPECT_EQ(io_.Chunks().unlocks, 1);
    EXPECT_TRUE(io_.Chunks().locked_during_io);
  }

  ScriptedWinIoctl io_;
  Bytes reply_;
};

// Each case uses a fresh ScriptedWinIoctl so its counters start at zero. The request bytes count
// up from 0 so that a reordered chunk changes the joined result. For example, 2063 bytes split as
// 1031 + 1031 + 1. The queued ReplyFrame({1}) is 7 bytes, which is why every case returns 7.
TEST_F(TransportLoop, WritesInChunksOfAtMost1031Bytes) {
  struct Case {
    size_t length;
    std::vector<size_t> chunks;
  } cases[] = {
      {7, {7}}, {1031, {1031}}, {1032, {1031, 1}}, {2062, {1031, 1031}}, {2063, {1031, 1031, 1}}};
  for (const auto& c : cases) {
    ScriptedWinIoctl io;
    Bytes request(c.length);
    for (size_t i = 0; i < request.size(); ++i) request[i] = static_cast<uint8_t>(i);
    io.Chunks().read_chunks.push_back(kavtest::ReplyFrame({1}));
    TransferRequest r;
    r.timeout = 50;
    r.request = request.data();
    r.request_length = static_cast<int>(request.size());
    r.reply = reply_.data();
    r.reply_capacity = 4096;
    r.frame_length = &FrameLength;
    EXPECT_EQ(io.Transact(r), 7) << c.length;
    Bytes joined;
    ASSERT_EQ(io.Chunks().written.size(), c.chunks.size()) << c.length;
    for (size_t i = 0; i < c.chunks.size(); ++i) {
      EXPECT_EQ(io.Chunks().written[i].size(), c.chunks[i]);
      joined.insert(joined.end(), io.Chunks().written[i].begin(), io.Chunks().written[i].end());
    }
    EXPECT_EQ(joined, request);
  }
}

// The table fits a budget of timeout/10 refusals, so a write is tried budget+1 times. For example,
// 50 gives 6 attempts, 9 gives 1 and 10 gives 2. A result of 0 and a result of -1 both count as
// refusals. No read follows a request that was never written.
TEST_F(TransportLoop, RefusedWritesExhaustTheBudget) {
  struct Case {
    uint32_t timeout;
    int result;  // every write answers this
    int attempts;
  } cases[] = {{50, 0, 6}, {50, -1, 6}, {0, 0, 1}, {9, -1, 1}, {10, 0, 2}};
  for (const auto& c : cases) {
    ScriptedWinIoctl io;
    // 100 refusals is more than any case can use up, so the script never runs dry.
    for (int i = 0; i < 100; ++i) io.Chunks().write_results.push_back(c.result);
    const Bytes request = kavtest::CommandFrame(35);
    TransferRequest r;
    r.timeout = c.timeout;
    r.request = request.data();
    r.request_length = 7;
    r.reply = reply_.data();
    r.reply_capacity = 4096;
    r.frame_length = &FrameLength;
    EXPECT_EQ(io.Transact(r), kTransportNotWritten) << c.timeout;
    EXPECT_EQ(io.Chunks().write_attempts, c.attempts) << c.timeout;
    EXPECT_EQ(io.Chunks().read_attempts, 0);
    EXPECT_EQ(io.Chunks().locks, 1);
    EXPECT_EQ(io.Chunks().unlocks, 1);
  }
}

TEST_F(TransportLoop, ProgressResetsTheBudget) {
  // Budget 2: two refusals before each chunk, and two empty reads before the
  // reply, are tolerated because every bit of progress resets the counter.
  io_.Chunks().write_results = {0, -1, 1031, 0, 0, 1};
  // Writes go: two refusals, 1031 bytes, two refusals, then the last byte, for 6 attempts in all.
  // Timeout 20 gives a budget of 2, so neither pair of refusals exhausts it.
  const Bytes frame = kavtest::ReplyFrame({1, 2});
  io_.Chunks().read_chunks = {{}, {}, frame};
  Bytes request(1032, 0x42);
  EXPECT_EQ(Run(request, 20), static_cast<int>(frame.size()));
  EXPECT_EQ(io_.Chunks().write_attempts, 6);
  EXPECT_EQ(io_.Chunks().read_attempts, 3);
  ExpectUnlocked();
}

TEST_F(TransportLoop, AssemblesAChunkedReplyAndStopsAskingOnceTheLengthIsKnown) {
  // 20 payload bytes plus 6 framing bytes make the 26 bytes of the frame. They arrive in pieces of
  // 3, 4, 8 and 11.
  const Bytes frame = kavtest::ReplyFrame(Bytes(20, 0x33));  // 26 bytes
  io_.Chunks().read_chunks = {
      Bytes(frame.begin(), frame.begin() + 3), Bytes(frame.begin() + 3, frame.begin() + 7),
      Bytes(frame.begin() + 7, frame.begin() + 15), Bytes(frame.begin() + 15, frame.end())};
  EXPECT_EQ(Run(kavtest::CommandFrame(35), 30, &CountingFrameLength), 26);
  EXPECT_EQ(Bytes(reply_.begin(), reply_.begin() + 26), frame);
  EXPECT_EQ(reply_[26], 0xCC);
  // After 3 bytes the length is still unknown. After 7 it is known, and the pieces that follow do
  // not ask again.
  EXPECT_EQ(g_frame_length_calls, 2);  // after 3 bytes (-1) and after 7 (the length)
  EXPECT_EQ(io_.Chunks().read_attempts, 4);
  // Every read asks for a full 1031-byte chunk, even once only a few bytes of the frame remain.
  for (int capacity : io_.Chunks().read_capacities) EXPECT_EQ(capacity, 1031);
  ExpectUnlocked();
}

TEST_F(TransportLoop, SilenceBetweenReplyChunksIsToleratedWithinTheBudget) {
  // Timeout 30 gives a budget of 3. Three empty reads before each piece stay within it because the
  // first piece resets the count.
  const Bytes frame = kavtest::ReplyFrame({5, 6, 7});
  // Budget 3: empty reads between the pieces do not add up, they reset.
  io_.Chunks().read_chunks = {{}, {}, {}, Bytes(frame.begin(), frame.begin() + 4),
                              {}, {}, {}, Bytes(frame.begin() + 4, frame.end())};
  EXPECT_EQ(Run(kavtest::CommandFrame(35), 30), 9);
  EXPECT_EQ(Bytes(reply_.begin(), reply_.begin() + 9), frame);
}

TEST_F(TransportLoop, ExtendedReplySplitRightAfterItsLengthBytesStillSaysHttp) {
  Bytes rest = kavtest::ToBytes("XYZ rest");
  // The extended reply announces rest.size() + 3 = 11. The frame is cut after 6 and 8 bytes, so
  // its length bytes arrive in separate reads.
  const Bytes frame = kavtest::ExtendedReply(rest, static_cast<uint32_t>(rest.size() + 3));
  io_.Chunks().read_chunks = {Bytes(frame.begin(), frame.begin() + 6),
                              Bytes(frame.begin() + 6, frame.begin() + 8),
                              Bytes(frame.begin() + 8, frame.end())};
  const int received = Run(kavtest::CommandFrame(22), 30);
  ASSERT_EQ(received, static_cast<int>(frame.size()));
  // Whatever the split, the copied reply must read "HTTP" at offset 5, followed by the payload
  // from its second byte on.
  EXPECT_EQ(std::string(reply_.begin() + 5, reply_.begin() + 13), "HTTPYZ r");
}

TEST_F(TransportLoop, GivingUpReportsTheBytesReceivedAndCopiesNothing) {
  io_.Chunks().read_chunks = {Bytes(9, 0x77)};
  EXPECT_EQ(Run(kavtest::CommandFrame(35), 30, &GiveUp), 9);
  EXPECT_EQ(reply_[0], 0xCC);
  ExpectUnlocked();
}

TEST_F(TransportLoop, ReplyBeyondTheCapacityCopiesNothing) {
  // ReplyFrame of 10 bytes is 16 bytes long. A capacity of 15 returns 0 and leaves reply_
  // untouched, while 16 fits exactly and returns 16. io_ is reused, so it is refilled before the
  // second run.
  io_.Chunks().read_chunks = {kavtest::ReplyFrame(Bytes(10, 1))};
  EXPECT_EQ(Run(kavtest::CommandFrame(35), 30, &FrameLength, 15), 0);
  EXPECT_EQ(reply_[0], 0xCC);
  io_.Chunks().read_chunks = {kavtest::ReplyFrame(Bytes(10, 1))};
  EXPECT_EQ(Run(kavtest::CommandFrame(35), 30, &FrameLength, 16), 16);
}

TEST_F(TransportLoop, ReplyAnnouncedBeyondTheReceiveBufferIsNotRead) {
  // The start announces 0x40000 bytes, which is more than the 0x30000-byte receive area. Transact
  // returns 0 after the first read and asks for no more.
  const Bytes start = {0x5E, 0x01, 0x61, 0xFF, 0xFF, 0x00, 0x00, 0x04, 'x'};  // L = 0x40000
  io_.Chunks().read_chunks = {start, Bytes(1031, 1), Bytes(1031, 1)};
  EXPECT_EQ(Run(kavtest::CommandFrame(238), 30), 0);
  EXPECT_EQ(io_.Chunks().read_attempts, 1);
  EXPECT_EQ(reply_[0], 0xCC);
  ExpectUnlocked();
}

TEST_F(TransportLoop, AReplyThatNeverEndsStopsAtTheEndOfTheReceiveBuffer) {
  // 200 × 1031 bytes is more than the area holds. The reads add up to exactly 0x30000 = 196608:
  // 190 full chunks of 1031 make 195890, and a last read of 718 makes up the rest.
  for (int i = 0; i < 200; ++i) io_.Chunks().read_chunks.push_back(Bytes(1031, 2));
  EXPECT_EQ(Run(kavtest::CommandFrame(35), 30, &NeverTells), 0);
  int total = 0;
  for (int capacity : io_.Chunks().read_capacities) total += capacity;
  EXPECT_EQ(total, 0x30000);
  EXPECT_EQ(io_.Chunks().read_capacities.back(), 0x30000 % 1031);
  ExpectUnlocked();
}

TEST_F(TransportLoop, ReadFailureAndSilence) {
  // The first read succeeds, and the second fails outright, which ends the exchange with
  // kTransportReadFailed.
  io_.Chunks().read_failures = {false, true};
  EXPECT_EQ(Run(kavtest::CommandFrame(35), 30), kTransportReadFailed);
  EXPECT_EQ(io_.Chunks().read_attempts, 2);

  struct Case {
    uint32_t timeout;
    int reads;
  } cases[] = {{0, 1}, {5, 1}, {30, 4}};
  for (const auto& c : cases) {
    ScriptedWinIoctl io;
    const Bytes request = kavtest::CommandFrame(35);
    TransferRequest r;
    r.timeout = c.timeout;
    r.request = request.data();
    r.request_length = 7;
    r.reply = reply_.data();
    r.reply_capacity = 4096;
    r.frame_length = &FrameLength;
    EXPECT_EQ(io.Transact(r), kTransportNoReply) << c.timeout;
    EXPECT_EQ(io.Chunks().write_attempts, 1);
    EXPECT_EQ(io.Chunks().read_attempts, c.reads) << c.timeout;
    EXPECT_EQ(io.Chunks().unlocks, 1);
  }
}

TEST_F(TransportLoop, TheMiniportTransportsFixedAnswers) {
  // A default-constructed, never-opened object. It still reports a chunk size of 1031, a null
  // handle, status 1 and a timeout of 60.
  WinIoctlInterface closed;
  EXPECT_EQ(closed.GetMaxChunk(), 1031);
  EXPECT_EQ(closed.GetHandle(), nullptr);
  EXPECT_EQ(closed.GetStatus(), 1);
  EXPECT_EQ(closed.m_nTimeout, 60);
  // A closed object's control calls fail: a read is a failed call.
  uint8_t buffer[16];
  TransferRequest r;
  r.reply = buffer;
  r.reply_capacity = sizeof(buffer);
  EXPECT_EQ(closed.Read(r), -1);
  const Bytes chunk = {1, 2, 3};
  r.request = chunk.data();
  r.request_length = 3;
  EXPECT_EQ(closed.Write(r), -1);
}

// The receive area goes back to the store of scratch areas, and a command may
// take it next as its reply area: zero-filled then, none of this reply's bytes
// (read in several chunks) are left in it.
TEST_F(TransportLoop, TheReceiveAreaReadsAsZerosToTheNextHolderThatNeedsThem) {
  {
    // The area the exchange takes next, all zeros and known to be.
    ScratchBuffer clean;
    // Takes a scratch area, fills it with zeros and records that nothing was written. When it goes
    // back to the store it is known to be all zeros.
    ASSERT_TRUE(clean);
    clean.ZeroFilled();
    clean.Wrote(0);
  }
  // The 3006-byte reply takes more than two 1031-byte reads, so the receive area really was filled
  // by several chunks.
  const Bytes reply = kavtest::ReplyFrame(Bytes(3000, 0x77));
  io_.Chunks().read_chunks = {reply};
  ASSERT_EQ(Run(kavtest::CommandFrame(35), 30), static_cast<int>(reply.size()));
  ASSERT_GT(io_.Chunks().read_attempts, 2);
  ScratchBuffer next;  // the area the exchange gave back last
  ASSERT_TRUE(next);
  // The area handed back after the exchange must be all zeros across its full kSize.
  const uint8_t* area = next.ZeroFilled();
  EXPECT_EQ(std::count(area, area + ScratchBuffer::kSize, 0),
            static_cast<std::ptrdiff_t>(ScratchBuffer::kSize));
  next.Wrote(0);
}

}  // namespace
