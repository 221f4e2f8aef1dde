// The data area (command 24 block by block) and the web pass-through (command-22
// frames sent unframed with command 238).
#include <gtest/gtest.h>

#include <cstring>

#include "library/commands/CKavlib.h"
#include "tests/support/ScriptedTransport.h"

using kavtest::Bytes;
using kavtest::ScriptedReply;
using kavtest::ScriptedTransport;

namespace {

// The four bytes each command-24 payload carries after its block index, at offsets 1 to 4; the
// area's own bytes start at offset 5.
const Bytes kBlockKey = {0x55, 0xAA, 0xA5, 0x5A};
// The whole payload each block sends when WriteDataArea gets null data: 0xFF where the block index
// would be, then the block key, with no area bytes after it.
const Bytes kClearing = {0xFF, 0x55, 0xAA, 0xA5, 0x5A};

class DataArea : public ::testing::Test {
 protected:
  // Each call builds a fresh scripted transport, so every case's Sent() holds only its own
  // exchanges. Replies queued later by a test come before this responder's default 'A'.
  void Attach(uint8_t kind) {
    transport_ = kavtest::AttachScripted(library_, kavtest::SystemInfo(kind));
    // Sets the pause between data blocks to zero, so a 32-block write runs without waiting between
    // sends.
    CKavlibTestAccess::SetDataBlockPause(library_, 0);
    transport_->SetResponder(
        [](const kavtest::SentExchange&) { return ScriptedReply::Status('A'); });
  }
  CKavlib library_;
  ScriptedTransport* transport_ = nullptr;
};

TEST_F(DataArea, WritesTheLengthPrefixedImageInBlocks) {
  // The block count comes from the kind: kinds 0 and 1 take 4 blocks of 2000 bytes, and kind 3
  // takes 32. With the 2-byte prefix added, 7998 and 63998 fill their area exactly. The cases 0
  // and 5 show that the whole area is still sent.
  struct Case {
    uint8_t kind;
    int length;
    int blocks;
  } cases[] = {{1, 7998, 4}, {0, 0, 4}, {3, 32 * 2000 - 2, 32}, {0, 5, 4}};
  for (const auto& c : cases) {
    Attach(c.kind);
    Bytes data(static_cast<size_t>(c.length) + 1);  // never null, even for no bytes
    // A varying pattern, so a shifted or dropped byte changes the rebuilt image.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 + 1);
    ASSERT_EQ(library_.WriteDataArea(data.data(), c.length), KAV_OK) << c.length;
    ASSERT_EQ(transport_->Sent().size(), static_cast<size_t>(c.blocks));
    Bytes image;
    // Each payload is 2005 bytes: the index at 0, the key at 1 to 4, then 2000 area bytes. Joining
    // those slices in order rebuilds the area image.
    for (int i = 0; i < c.blocks; ++i) {
      const auto& sent = transport_->Sent()[static_cast<size_t>(i)];
      EXPECT_EQ(sent.code(), 24);
      const Bytes payload = sent.payload();
      ASSERT_EQ(payload.size(), 2005u);
      EXPECT_EQ(payload[0], i);
      EXPECT_EQ(Bytes(payload.begin() + 1, payload.begin() + 5), kBlockKey);
      image.insert(image.end(), payload.begin() + 5, payload.end());
    }
    // The length goes low byte first: 7998 = 0x1F3E gives 0x3E then 0x1F. The data follows, and
    // zeros pad the image to blocks * 2000 bytes (8000 for 4 blocks).
    Bytes expected = {static_cast<uint8_t>(c.length), static_cast<uint8_t>(c.length >> 8)};
    expected.insert(expected.end(), data.begin(), data.begin() + c.length);
    expected.resize(static_cast<size_t>(c.blocks) * 2000, 0);
    EXPECT_EQ(image, expected) << c.length;
  }
}

// For kind 1, 7999 plus the 2-byte prefix overruns the 8000-byte area. Both refusals happen before
// any block is sent.
TEST_F(DataArea, RefusesTooMuchOrANegativeLength) {
  Attach(1);
  Bytes data(8000, 1);
  EXPECT_EQ(library_.WriteDataArea(data.data(), 7999), KAV_INVALID_ARGUMENT);
  EXPECT_EQ(library_.WriteDataArea(data.data(), -1), KAV_INVALID_ARGUMENT);
  EXPECT_TRUE(transport_->Sent().empty());
}

// With null data every payload is the same clearing form and carries no length, so kind 3 sends
// one identical frame for each of its 32 blocks.
TEST_F(DataArea, NullDataSendsTheClearingFormOncePerBlock) {
  Attach(3);
  ASSERT_EQ(library_.WriteDataArea(nullptr, 12345), KAV_OK);
  ASSERT_EQ(transport_->Sent().size(), 32u);
  for (const auto& sent : transport_->Sent())
    EXPECT_EQ(sent.request, kavtest::CommandFrame(24, kClearing));
}

// The queued 'E' answers the third block and becomes WriteDataArea's status, so no fourth block
// goes out. A transport result of -7 on the first block maps to KAV_REPLY_TIMEOUT and also stops
// after one exchange.
TEST_F(DataArea, AFailingBlockStopsTheWrite) {
  Attach(0);
  transport_->Queue(ScriptedReply::Status('A'));
  transport_->Queue(ScriptedReply::Status('A'));
  transport_->Queue(ScriptedReply::Status('E'));
  uint8_t data[10] = {};
  EXPECT_EQ(library_.WriteDataArea(data, 10), 'E');
  EXPECT_EQ(transport_->Sent().size(), 3u);
  transport_->ClearSent();
  transport_->Queue(ScriptedReply::Result(-7));
  EXPECT_EQ(library_.WriteDataArea(nullptr, 0), KAV_REPLY_TIMEOUT);
  EXPECT_EQ(transport_->Sent().size(), 1u);
}

// Attached as a JBOD subsystem, the data area is refused before any exchange.
TEST_F(DataArea, JbodRefusesIt) {
  transport_ = kavtest::AttachScripted(library_, kavtest::SystemInfo(), "Kavor JBOD Subsystem");
  EXPECT_EQ(library_.WriteDataArea(nullptr, 0), KAV_NOT_AVAILABLE);
  EXPECT_TRUE(transport_->Sent().empty());
}

class WebPassThrough : public ::testing::Test {
 protected:
  void SetUp() override {
    transport_ = kavtest::AttachScripted(library_, kavtest::SystemInfo());
    // Prefilling with 0xCC shows exactly which bytes a call wrote, and that nothing lands past the
    // reported length.
    response_.assign(kWebResponseCapacity, 0xCC);
  }
  // Starting length_ at -1 makes a call that never sets it fail any test that expects 0 or a real
  // length.
  int Run(const Bytes& request) {
    length_ = -1;
    return library_.WebPassThrough(request.data(), static_cast<int>(request.size()),
                                   response_.data(), &length_);
  }
  CKavlib library_;
  ScriptedTransport* transport_ = nullptr;
  Bytes response_;
  int length_ = 0;
};

// The request is cut into 1024-byte pieces, each wrapped in its own command-22 frame, and all the
// frames travel in one exchange. For example, 3000 bytes give 1024, 1024 and 952. The reply
// frame's body is copied out with its length, 15 here.
TEST_F(WebPassThrough, CutsTheRequestIntoCommand22Frames) {
  struct Case {
    size_t length;
    std::vector<size_t> pieces;
  } cases[] = {
      {1, {1}}, {1024, {1024}}, {1025, {1024, 1}}, {2048, {1024, 1024}}, {3000, {1024, 1024, 952}}};
  for (const auto& c : cases) {
    transport_->ClearSent();
    transport_->QueueFrame(kavtest::ToBytes("HTTP/1.0 200 OK"));
    Bytes request(c.length);
    for (size_t i = 0; i < request.size(); ++i) request[i] = static_cast<uint8_t>(i % 251);
    ASSERT_EQ(Run(request), KAV_OK) << c.length;
    ASSERT_EQ(transport_->Sent().size(), 1u);
    const auto& sent = transport_->Sent()[0];
    Bytes expected;
    size_t offset = 0;
    for (size_t piece : c.pieces) {
      const Bytes frame =
          kavtest::CommandFrame(22, Bytes(request.begin() + static_cast<long>(offset),
                                          request.begin() + static_cast<long>(offset + piece)));
      expected.insert(expected.end(), frame.begin(), frame.end());
      offset += piece;
    }
    EXPECT_EQ(sent.request, expected) << c.length;
    // The single exchange allows up to 0x30000 reply bytes, whatever the request size.
    EXPECT_EQ(sent.reply_capacity, 0x30000);
    EXPECT_EQ(length_, 15);
    EXPECT_EQ(std::string(response_.begin(), response_.begin() + 15), "HTTP/1.0 200 OK");
  }
}

// With the extended reply form, the announced 300 bytes are copied starting with the HTTP text,
// and the byte after them keeps its 0xCC fill.
TEST_F(WebPassThrough, ExtendedReplyBeginsWithHttp) {
  Bytes rest(297, 'b');
  transport_->Queue(ScriptedReply::Raw(kavtest::ExtendedReply(rest, 300)));
  ASSERT_EQ(Run(kavtest::ToBytes("GET / HTTP/1.0\r\n\r\n")), KAV_OK);
  EXPECT_EQ(length_, 300);
  EXPECT_EQ(std::string(response_.begin(), response_.begin() + 5), "HTTPb");
  EXPECT_EQ(response_[299], 'b');
  EXPECT_EQ(response_[300], 0xCC);
}

TEST_F(WebPassThrough, ArgumentsTransportAndShortReplies) {
  const Bytes request = kavtest::ToBytes("GET /");
  // A null request, a zero length, a null response and a 0x30000-byte request are each refused,
  // and nothing is sent.
  EXPECT_EQ(library_.WebPassThrough(nullptr, 5, response_.data(), &length_), KAV_INVALID_ARGUMENT);
  EXPECT_EQ(library_.WebPassThrough(request.data(), 0, response_.data(), &length_),
            KAV_INVALID_ARGUMENT);
  EXPECT_EQ(library_.WebPassThrough(request.data(), 5, nullptr, &length_), KAV_INVALID_ARGUMENT);
  EXPECT_EQ(library_.WebPassThrough(request.data(), 0x30000, response_.data(), &length_),
            KAV_INVALID_ARGUMENT);
  EXPECT_TRUE(transport_->Sent().empty());

  struct Case {
    ScriptedReply reply;
    int status;
  } cases[] = {
      {ScriptedReply::Result(3), KAV_READ_FAILED},  // under 6 bytes
      {ScriptedReply::Result(0), KAV_READ_FAILED},  // what a reply too large for the buffer gives
      {ScriptedReply::Result(-7), KAV_REPLY_TIMEOUT},
      {ScriptedReply::Raw(kavtest::ReplyFrame({})), KAV_OK},
  };
  // Whatever the status, length_ goes from Run's -1 to 0 and the response buffer keeps its 0xCC
  // fill.
  for (auto& c : cases) {
    transport_->Queue(c.reply);
    EXPECT_EQ(Run(request), c.status);
    EXPECT_EQ(length_, 0);
    EXPECT_EQ(response_[0], 0xCC);
  }

  // An object with no transport reports KAV_NO_TRANSPORT even when every argument is null.
  CKavlib unattached;
  EXPECT_EQ(unattached.WebPassThrough(nullptr, 0, nullptr, nullptr), KAV_NO_TRANSPORT);
}

TEST_F(WebPassThrough, AReplyGivenUpOnOrFailingValidationIsABadFrame) {
  const Bytes request = kavtest::ToBytes("GET /");
  Bytes bad_sum = kavtest::ReplyFrame(kavtest::ToBytes("HTTP/1.0 200 OK"));
  bad_sum.back() ^= 0x01;
  Bytes long_length = kavtest::ReplyFrame(kavtest::ToBytes("HTTP/1.0"));
  long_length[3] = 20;  // announces more body than came
  struct {
    const char* what;
    Bytes reply;
  } cases[] = {
      // The header is wrong, so the transport gives up and copies nothing.
      {"given up", {0x00, 0x01, 0x61, 0x05, 0x00, 'H', 'T', 'T', 'P', 'x', 0}},
      {"wrong checksum", bad_sum},
      {"length beyond the bytes received", long_length},
  };
  // A good page comes first, so a rejected frame must report length 0 rather than leave the
  // earlier page's result standing.
  for (const auto& c : cases) {
    transport_->QueueFrame(kavtest::ToBytes("HTTP/1.0 200 OK earlier page"));
    ASSERT_EQ(Run(request), KAV_OK);
    // Refilling the buffer keeps bytes from the earlier page from passing for a copy.
    response_.assign(kWebResponseCapacity, 0xCC);
    transport_->Queue(ScriptedReply::Raw(c.reply));
    EXPECT_EQ(Run(request), KAV_BAD_FRAME) << c.what;
    EXPECT_EQ(length_, 0) << c.what;
    EXPECT_EQ(response_[0], 0xCC) << c.what;
  }
}

// The data area refuses a JBOD subsystem, but the pass-through works on one: a 4-byte frame body
// gives length 4.
TEST_F(WebPassThrough, WorksOnJbod) {
  CKavlib jbod;
  ScriptedTransport* transport =
      kavtest::AttachScripted(jbod, kavtest::SystemInfo(), "Kavor JBOD Subsystem");
  transport->QueueFrame(kavtest::ToBytes("HTTP"));
  const Bytes request = {'G'};
  EXPECT_EQ(jbod.WebPassThrough(request.data(), 1, response_.data(), &length_), KAV_OK);
  EXPECT_EQ(length_, 4);
}

}  // namespace
