// The command transaction: framing, exchange parameters, reply handling and the
// mapping of transport results and status letters to library status codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>

#include "library/commands/CKavlib.h"
#include "tests/support/ScriptedTransport.h"

using kavtest::Bytes;
using kavtest::ScriptedReply;
using kavtest::ScriptedTransport;

namespace {

// Fixture: each test attaches a scripted transport to its own CKavlib, sends through SendCommand,
// and then checks the caller's reply buffer, the reported length and what the transport received.
class SendCommandTest : public ::testing::Test {
 protected:
  // Every call attaches a new scripted transport built from a system-info record of the given
  // controller kind and the given subsystem name. The loops below attach once per case and expect
  // exactly one sent exchange each time, so each case starts with an empty Sent() list.
  void Attach(uint8_t kind = 0, const std::string& subsystem = "Kavor RAID Subsystem") {
    transport_ = kavtest::AttachScripted(library_, kavtest::SystemInfo(kind), subsystem);
  }
  // The 2048-byte reply is always filled with 0xCC and the length set to -1 first, so a test can
  // tell which bytes SendCommand wrote and whether it set the length. Capacity may be smaller than
  // the buffer, and an empty payload goes in as a null pointer with length 0.
  int Send(uint8_t code, const Bytes& payload = {}, int capacity = 2048) {
    reply_.assign(2048, 0xCC);
    length_ = -1;
    return library_.SendCommand(code, payload.empty() ? nullptr : payload.data(),
                                static_cast<int>(payload.size()), reply_.data(), capacity,
                                &length_);
  }

  CKavlib library_;
  ScriptedTransport* transport_ = nullptr;
  Bytes reply_;
  int length_ = 0;
};

TEST_F(SendCommandTest, FramesThePayloadAndHandsOverTheFrameFunctions) {
  Attach();
  transport_->QueueFrame({9, 8, 7});
  ASSERT_EQ(Send(32, {5}), KAV_OK);
  ASSERT_EQ(transport_->Sent().size(), 1u);
  const auto& sent = transport_->Sent()[0];
  EXPECT_EQ(sent.request, kavtest::CommandFrame(32, {5}));
  // The last byte, 39, is the sum 2 + 0 + 32 + 5 of the bytes that follow the three lead bytes.
  EXPECT_EQ(sent.request, (Bytes{0x5E, 0x01, 0x61, 0x02, 0x00, 32, 5, 39}));
  EXPECT_TRUE(sent.has_frame_functions);
  // The transport is offered the whole 0x30000-byte reply area, not the caller's capacity of 2048.
  EXPECT_EQ(sent.reply_capacity, 0x30000);
  EXPECT_EQ(length_, 3);
  EXPECT_EQ(Bytes(reply_.begin(), reply_.begin() + 3), (Bytes{9, 8, 7}));
  // Only the three body bytes are copied, so the byte after them keeps its fill.
  EXPECT_EQ(reply_[3], 0xCC);
}

TEST_F(SendCommandTest, NullPayloadWithLengthSendsZeroBytes) {
  Attach();
  transport_->QueueFrame({});
  reply_.assign(16, 0);
  // A null payload with a length of 2 does not fail: it sends two zero bytes.
  ASSERT_EQ(library_.SendCommand(33, nullptr, 2, reply_.data(), 16, &length_), KAV_OK);
  EXPECT_EQ(transport_->Sent()[0].request, kavtest::CommandFrame(33, {0, 0}));
}

TEST_F(SendCommandTest, TimeoutAndFlagsFollowTheCommandAndTheControllerKind) {
  struct Case {
    uint8_t kind;
    uint8_t code;
    uint32_t timeout;
    uint32_t flags;
  } cases[] = {
      {0, 32, 60000, 0},
      {0, 35, 3000, 0},
      {0, 48, 3000, 0},
      {0, 54, 0, 0},
      {0, 22, 60000, 1},
      {3, 32, 60000, 8},
      {3, 22, 60000, 9},
      {1, 35, 3000, 0},
      // The hardware monitor, the parameter block and the pass-through disks
      // take the default like any other command.
      {3, 27, 60000, 8},
      {0, 31, 60000, 0},
      {0, 64, 60000, 0},
      {0, 65, 60000, 0},
      {0, 66, 60000, 0},
      {1, 67, 60000, 0},
  };
  for (const auto& c : cases) {
    Attach(c.kind);
    transport_->QueueFrame({1});
    Send(c.code);
    ASSERT_EQ(transport_->Sent().size(), 1u);
    EXPECT_EQ(transport_->Sent()[0].timeout, c.timeout) << int(c.code);
    EXPECT_EQ(transport_->Sent()[0].flags, c.flags) << int(c.code) << " kind " << int(c.kind);
  }
}

TEST_F(SendCommandTest, TransportResultsMapToStatusCodes) {
  struct Case {
    int result;
    int status;
  } cases[] = {{-8, 19}, {-7, 20}, {-3, 4},  {-5, 4},   {-2, 5},
               {-9, 21}, {-1, 63}, {-6, 63}, {-100, 63}};
  for (const auto& c : cases) {
    Attach();
    transport_->Queue(ScriptedReply::Result(c.result));
    EXPECT_EQ(Send(32), c.status) << c.result;
    EXPECT_EQ(length_, 0);
    // On any failure the length is 0 and no byte reaches the caller's buffer.
    EXPECT_EQ(reply_[0], 0xCC) << "reply written on failure";
  }
}

TEST_F(SendCommandTest, RetryResultRepeatsTheSameCommand) {
  Attach();
  // -4 asks for a repeat: three of them and then a frame give four identical requests and success.
  for (int i = 0; i < 3; ++i) transport_->Queue(ScriptedReply::Result(-4));
  transport_->QueueFrame({42});
  EXPECT_EQ(Send(33, {2}), KAV_OK);
  ASSERT_EQ(transport_->Sent().size(), 4u);
  for (const auto& sent : transport_->Sent())
    EXPECT_EQ(sent.request, kavtest::CommandFrame(33, {2}));
}

TEST_F(SendCommandTest, RepeatsStopWhenTheExchangesTimeOutHasPassed) {
  struct Case {
    uint8_t code;
    bool repeated;
  } cases[] = {
      {54, false},  // no time-out to share: one attempt
      {35, true},   // 3000 ms of repeats
  };
  for (const auto& c : cases) {
    Attach();
    // A transport that keeps asking for a repeat. Past the cap it answers -9
    // instead, so a library that repeats without end fails here rather than hangs.
    int calls = 0;
    transport_->SetResponder([&calls](const kavtest::SentExchange&) {
      // The cap of 100000 calls only bounds the test. The last check shows the loop ended because
      // the time-out passed, not because -9 arrived.
      return ScriptedReply::Result(++calls < 100000 ? -4 : -9);
    });
    // Command 54 has a time-out of 0 and gets exactly one attempt. Command 35 repeats for its 3000
    // ms. Both end in KAV_REPLY_TIMEOUT.
    EXPECT_EQ(Send(c.code), KAV_REPLY_TIMEOUT) << int(c.code);
    EXPECT_EQ(length_, 0);
    EXPECT_EQ(reply_[0], 0xCC);
    EXPECT_EQ(calls > 1, c.repeated) << calls;
    EXPECT_LT(calls, 100000);
  }
}

TEST_F(SendCommandTest, StatusLettersAndShortOrBrokenReplies) {
  Bytes bad_sum = kavtest::ReplyFrame({1, 2});
  // Flipping bits of the final byte spoils only the checksum.
  bad_sum.back() ^= 0x5A;
  struct Case {
    const char* what;
    uint8_t code;
    Bytes reply;
    int status;
    int length;
  } cases[] = {
      {"A is success", 32, kavtest::StatusReply('A'), 0, 0},
      {"M", 32, kavtest::StatusReply('M'), 8, 0},
      {"H is not available", 32, kavtest::StatusReply('H'), 72, 0},
      {"B", 32, kavtest::StatusReply('B'), 66, 0},
      {"T", 32, kavtest::StatusReply('T'), 84, 0},
      {"Z is data", 32, kavtest::StatusReply('Z'), 0, 1},
      {"A is data for command 25", 25, kavtest::StatusReply('A'), 0, 1},
      {"letter in a longer body is data", 32, kavtest::ReplyFrame({'M', 0}), 0, 2},
      {"bad checksum", 32, bad_sum, 2, 0},
      {"bad checksum on command 54", 54, bad_sum, 0, 0},
      {"empty body", 32, kavtest::ReplyFrame({}), 0, 0},
  };
  for (const auto& c : cases) {
    Attach();
    transport_->Queue(ScriptedReply::Raw(c.reply));
    EXPECT_EQ(Send(c.code), c.status) << c.what;
    EXPECT_EQ(length_, c.length) << c.what;
  }
}

TEST_F(SendCommandTest, ReplyShorterThanAFrameIsAFailedRead) {
  // A reported count of 0 or 5 falls short of a whole frame, so it is a failed read rather than a
  // frame error.
  for (int received : {0, 5}) {
    Attach();
    transport_->Queue(ScriptedReply::Result(received));
    EXPECT_EQ(Send(32), KAV_READ_FAILED) << received;
  }
}

TEST_F(SendCommandTest, AReplyTheTransportGaveUpOnIsCheckedAsZeros) {
  Attach();
  // This first exchange leaves 40 bytes of 0x11 in the library's reply area.
  transport_->QueueFrame(Bytes(40, 0x11));
  ASSERT_EQ(Send(32), KAV_OK);
  // Wrong lead bytes: the frame-length function gives up, nothing is copied.
  transport_->Queue(ScriptedReply::Raw({0x5F, 0x01, 0x61, 0x01, 0x00, 'A', 0x02}));
  EXPECT_EQ(Send(32), KAV_BAD_FRAME);
  EXPECT_EQ(length_, 0);
  transport_->Queue(ScriptedReply::Raw({0x5F, 0x01, 0x61, 0x01, 0x00, 'A', 0x02}));
  EXPECT_EQ(Send(54), KAV_OK);
  EXPECT_EQ(length_, 0);
}

TEST_F(SendCommandTest, BodyOneByteOverTheCapacityIsRefusedUntouched) {
  Attach();
  transport_->QueueFrame(Bytes(17, 0x11));
  // With a capacity of 16, a 17-byte body is refused, the length reports the 17 bytes needed, and
  // nothing is copied.
  EXPECT_EQ(Send(32, {}, 16), KAV_REPLY_TOO_LARGE);
  EXPECT_EQ(length_, 17);
  EXPECT_EQ(reply_[0], 0xCC);
  transport_->QueueFrame(Bytes(16, 0x11));
  // Sixteen bytes fit exactly, and the byte past the capacity keeps its fill.
  EXPECT_EQ(Send(32, {}, 16), KAV_OK);
  EXPECT_EQ(reply_[15], 0x11);
  EXPECT_EQ(reply_[16], 0xCC);
}

TEST_F(SendCommandTest, JbodSubsystemAllowsOnlyItsCommandList) {
  Attach(0, "Kavor JBOD Subsystem");
  ASSERT_TRUE(library_.IsJbod());
  transport_->SetResponder([](const kavtest::SentExchange&) { return ScriptedReply::Status('A'); });
  const int allowed[] = {16, 17, 18, 19, 21, 23, 35, 50, 239};
  // Only the nine listed codes reach the transport for a JBOD subsystem. Every other code returns
  // KAV_NOT_AVAILABLE without sending anything.
  for (int code = 0; code < 256; ++code) {
    if (code == 238) continue;  // unframed, checked with the web pass-through
    transport_->ClearSent();
    const bool expected =
        std::find(std::begin(allowed), std::end(allowed), code) != std::end(allowed);
    const int status = Send(static_cast<uint8_t>(code));
    EXPECT_EQ(status, expected ? KAV_OK : KAV_NOT_AVAILABLE) << code;
    EXPECT_EQ(transport_->Sent().size(), expected ? 1u : 0u) << code;
  }
}

TEST_F(SendCommandTest, NoTransportAndBadPayloadLengths) {
  // Before any Attach there is no transport to send through.
  EXPECT_EQ(Send(35), KAV_NO_TRANSPORT);
  Attach();
  Bytes payload(16, 0);
  EXPECT_EQ(library_.SendCommand(32, payload.data(), -1, reply_.data(), 2048, &length_),
            KAV_INVALID_ARGUMENT);
  // A negative length and a length of 0x30000 - 6 are both refused before anything is sent.
  EXPECT_EQ(library_.SendCommand(32, payload.data(), 0x30000 - 6, reply_.data(), 2048, &length_),
            KAV_INVALID_ARGUMENT);
  EXPECT_TRUE(transport_->Sent().empty());
}

TEST_F(SendCommandTest, PassThroughGoesUnframedIntoTheCallersBuffer) {
  Attach();
  const Bytes reply = kavtest::ReplyFrame({'o', 'k'});
  transport_->Queue(ScriptedReply::Raw(reply));
  const Bytes stream = {1, 2, 3, 4};
  Bytes out(64, 0);
  int received = 0;
  // Command 238 sends the caller's bytes without a frame, offers the caller's capacity of 64, and
  // copies the raw reply, header and checksum included, into the caller's buffer.
  ASSERT_EQ(library_.SendCommand(238, stream.data(), 4, out.data(), 64, &received), KAV_OK);
  EXPECT_EQ(transport_->Sent()[0].request, stream);
  EXPECT_EQ(transport_->Sent()[0].reply_capacity, 64);
  EXPECT_EQ(received, static_cast<int>(reply.size()));
  EXPECT_EQ(Bytes(out.begin(), out.begin() + received), reply);
}

// A transport that writes given bytes into the reply area and reports a count
// of its own choosing: the count of bytes written, more than that (a reply it
// gave up on, or a frame shorter than the count), or a failure after writing.
class ReplyWriter : public KavInterface {
 public:
  // One answer: the bytes written into the reply area, and the count reported back, which need not
  // match them.
  struct Step {
    Bytes written;
    int reported;
  };
  void Queue(Step step) { steps_.push_back(std::move(step)); }
  int Write(TransferRequest&) override { return 0; }
  int Read(TransferRequest&) override { return 0; }
  int Transact(TransferRequest& request) override {
    // With nothing queued the answer is kTransportNoReply; that is what the library's own commands
    // during Attach receive.
    if (steps_.empty()) return kTransportNoReply;
    Step step = std::move(steps_.front());
    steps_.pop_front();
    // Writing is clipped to the offered capacity, and the reported count is returned unchanged,
    // whatever was actually written.
    const size_t n = std::min(step.written.size(), static_cast<size_t>(request.reply_capacity));
    if (n > 0) std::memcpy(request.reply, step.written.data(), n);
    return step.reported;
  }
  int GetMaxChunk() override { return kMiniportMaxChunk; }
  HANDLE GetHandle() override { return nullptr; }

 private:
  std::deque<Step> steps_;
};

// Whatever an earlier exchange left in the library's reply area never shows in
// a later reply: a count past the bytes a transport wrote reads zeros there,
// as it did when the whole area was cleared for every command.
TEST_F(SendCommandTest, BytesOfAnEarlierLongReplyNeverShowInALaterShortOne) {
  const Bytes long_reply = kavtest::ReplyFrame(Bytes(3000, 0x11));
  const int long_count = static_cast<int>(long_reply.size());
  const Bytes short_reply = kavtest::ReplyFrame({1, 2, 3, 4});
  struct Case {
    const char* what;
    // The transport's answers to one earlier command (a repeat takes two).
    std::vector<ReplyWriter::Step> earlier;
    ReplyWriter::Step later;
    int status;
    int length;
  } cases[] = {
      {"a reply given up on, with the long reply's count",
       {{long_reply, long_count}},
       {{}, long_count},
       KAV_BAD_FRAME,
       0},
      {"a short frame with a count past its end",
       {{long_reply, long_count}},
       {short_reply, 40},
       KAV_OK,
       34},
      {"after an exchange that wrote the long reply and then failed",
       {{long_reply, kTransportNoReply}},
       {{}, long_count},
       KAV_BAD_FRAME,
       0},
      {"after an exchange repeated once the long reply was written",
       {{long_reply, kTransportRetry}, {short_reply, static_cast<int>(short_reply.size())}},
       {short_reply, 40},
       KAV_OK,
       34},
  };
  for (const auto& c : cases) {
    // Each case uses a fresh library, so an earlier case's reply area cannot leak into this one.
    CKavlib library;
    auto* writer = new ReplyWriter;
    // Nothing answers Attach's own commands; the library keeps the transport.
    library.Attach(writer);
    for (const auto& step : c.earlier) writer->Queue(step);
    writer->Queue(c.later);
    Bytes reply(4096, 0xCC);
    int length = -1;
    // This first command uses up the earlier steps, two when the first one asks for a repeat. Its
    // result is ignored; it only leaves the long reply behind.
    library.SendCommand(32, nullptr, 0, reply.data(), static_cast<int>(reply.size()), &length);
    reply.assign(4096, 0xCC);
    EXPECT_EQ(
        library.SendCommand(32, nullptr, 0, reply.data(), static_cast<int>(reply.size()), &length),
        c.status)
        << c.what;
    // In the passing cases the length 34 follows the reported count of 40, not the short frame's
    // own size.
    EXPECT_EQ(length, c.length) << c.what;
    // The failing cases have no body to inspect.
    if (c.status != KAV_OK) continue;
    // The body is the frame's from its code on: 1 2 3 4, the checksum, then zeros.
    const Bytes expected_start = {1, 2, 3, 4, short_reply.back()};
    EXPECT_EQ(Bytes(reply.begin(), reply.begin() + 5), expected_start) << c.what;
    // Everything from byte 5 up to the reported length is zero, not the 0x11 of the earlier long
    // reply.
    EXPECT_EQ(std::count(reply.begin() + 5, reply.begin() + c.length, 0), c.length - 5) << c.what;
    // Nothing past the reported length is written.
    EXPECT_EQ(reply[c.length], 0xCC) << c.what;
  }
}

}  // namespace
