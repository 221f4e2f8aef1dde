// The miniport-driver model: control block checks, the five control codes,
// requests assembled from chunks, replies handed out read by read.
#include <gtest/gtest.h>

#include "DriverHost.h"

namespace kavsim::testing {
namespace {

// Fixture that loads the one-controller scenario and keeps the controller from At(0). c_ points
// into sim_, so it is only valid while sim_ is alive.
class DriverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    sim_ = Simulator::LoadText(kOneController, &error);
    // If loading fails, this ASSERT inside SetUp ends the test before any test body uses a null
    // c_.
    ASSERT_TRUE(sim_) << error;
    c_ = sim_->At(0);
  }
  std::unique_ptr<Simulator> sim_;
  Controller* c_ = nullptr;
};

TEST_F(DriverTest, ProbeAnswers63WithTheHeaderOnly) {
  // A probe carries no data and asks for a 28-byte output block, which is only the header. The
  // reply fills exactly that header and nothing more.
  auto in = Block(miniport::kProbe, 0, nullptr, 28);
  std::vector<uint8_t> out(28, 0);
  size_t returned = 0;
  ASSERT_TRUE(c_->HandleControl(in.data(), in.size(), out.data(), out.size(), &returned));
  EXPECT_EQ(returned, 28u);
  // The 32-bit answer field sits at offset 20 of the returned header, and the signature text
  // starts at offset 4.
  EXPECT_EQ(Get32(out.data() + 20), 63u);
  EXPECT_EQ(0, std::memcmp(out.data() + 4, "KAVMSR", 6));
}

// Every malformed block must make HandleControl return false and also set the returned count to
// zero.
TEST_F(DriverTest, MalformedControlBlocksFailTheCall) {
  struct Case {
    const char* what;
    std::vector<uint8_t> block;
  } cases[] = {
      {"short block", std::vector<uint8_t>(20, 0)},
      {"wrong signature",
       [] {
         auto b = Block(miniport::kProbe, 0);
         b[4] = 'X';
         return b;
       }()},
      {"wrong header length",
       [] {
         auto b = Block(miniport::kProbe, 0);
         // Byte 0 holds the header length. Setting it to 30 no longer matches the 28-byte header
         // the driver expects.
         b[0] = 30;
         return b;
       }()},
      {"unknown control code", Block(0x90002020u, 0)},
  };
  for (auto& c : cases) {
    std::vector<uint8_t> out(miniport::kBlockSize);
    // The count starts at 99 so that a call which leaves it untouched shows up as a failure.
    size_t returned = 99;
    EXPECT_FALSE(
        c_->HandleControl(c.block.data(), c.block.size(), out.data(), out.size(), &returned))
        << c.what;
    EXPECT_EQ(returned, 0u) << c.what;
  }
}

// An oversized write is not a failed call: HandleControl still returns true, but the answer field
// at offset 20 is 0.
TEST_F(DriverTest, WritesAcceptAtMostOneWindow) {
  DriverHost host(*c_);
  std::vector<uint8_t> bytes(1032, 0);
  auto over = Block(miniport::kWrite, 1032, nullptr, 28 + 1032);
  std::vector<uint8_t> out(miniport::kBlockSize);
  size_t returned = 0;
  // The block declares 1032 data bytes and actually carries them (28 + 1032 bytes in total), yet
  // the driver still refuses it as too large.
  ASSERT_TRUE(c_->HandleControl(over.data(), over.size(), out.data(), out.size(), &returned));
  EXPECT_EQ(Get32(out.data() + 20), 0u) << "a chunk beyond the window is refused";
  // Length larger than the bytes actually sent is refused too.
  auto lying = Block(miniport::kWrite, 100, nullptr, 60);
  // This block claims 100 data bytes but is only 60 bytes long, which is just 32 bytes after the
  // 28-byte header.
  ASSERT_TRUE(c_->HandleControl(lying.data(), lying.size(), out.data(), out.size(), &returned));
  EXPECT_EQ(Get32(out.data() + 20), 0u);
  // Neither refused write may leave anything behind for the host to read.
  EXPECT_EQ(c_->PendingReplyBytes(), 0u);
}

// The command-24 frame is the 2005-byte payload plus 7 bytes of framing. The same frame is sent
// once for each piece size.
TEST_F(DriverTest, RequestAssembledFromChunksOfAnySize) {
  // A command-24 block write is 2012 bytes; send it in uneven pieces.
  std::vector<uint8_t> payload = {1, 0x55, 0xAA, 0xA5, 0x5A};
  payload.resize(2005, 0x42);
  auto frame = BuildRequestFrame(24, payload);
  DriverHost host(*c_);
  for (size_t piece : {size_t{1}, size_t{5}, size_t{1031}, size_t{700}}) {
    // Each round opens a fresh exchange with a first preparatory request before any data is
    // written.
    auto p1 = Block(miniport::kPrepareFirst, miniport::kWindow);
    host.Control(p1);
    for (size_t at = 0; at < frame.size(); at += piece) {
      // The final piece is shortened. With pieces of 700 the 2012 bytes go as 700, 700 and 612.
      size_t n = std::min(piece, frame.size() - at);
      ASSERT_EQ(host.Write(frame.data() + at, n), 1);
      // A reply may appear only after the last byte of the frame has arrived. Any earlier reply
      // would mean a partial frame was acted on.
      if (at + n < frame.size())
        ASSERT_EQ(c_->PendingReplyBytes(), 0u) << "no reply before the end";
    }
    auto bytes = host.Read();
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, StatusReply('A')) << "pieces of " << piece;
  }
  // Writing the same block four times leaves one result. Byte 2000 holds the 0x42 filler while
  // byte 0 stays 0, so the data went to the stretch chosen by the payload's first byte, 1, and not
  // to the start of the area.
  auto area = c_->DataArea();
  ASSERT_EQ(area.size(), 8000u);
  EXPECT_EQ(area[2000], 0x42);
  EXPECT_EQ(area[0], 0);
}

TEST_F(DriverTest, ReadsHandOutAtMostOneWindowInOrder) {
  DriverHost host(*c_);
  // A web page larger than two windows.
  c_->WithState([](FirmwareState& s) { s.web_pages["/big"] = std::string(2500, 'p'); });
  std::string request = "GET /big HTTP/1.0\r\n\r\n";
  auto r = host.Command(22, std::vector<uint8_t>(request.begin(), request.end()));
  ASSERT_TRUE(r.ok);
  // A 2500-byte page cannot fit in two windows, so the host needs at least three reads, and the
  // largest single read is exactly one window.
  EXPECT_EQ(r.largest_read, miniport::kWindow);
  EXPECT_GE(r.reads, 3);
  // Bytes 5 to 7 hold the frame length as a 24-bit little-endian value. The whole frame is that
  // length plus 6 bytes.
  size_t length = r.frame[5] | (size_t{r.frame[6]} << 8) | (size_t{r.frame[7]} << 16);
  EXPECT_EQ(r.frame.size(), length + 6);
  // The text starts at offset 8 with "P/1.0". The last byte of the frame is left out of the
  // comparison.
  std::string body(r.frame.begin() + 8, r.frame.end() - 1);
  EXPECT_EQ(body.substr(0, 14), "P/1.0 200 OK\r\n");
  EXPECT_EQ(body.substr(body.size() - 2500), std::string(2500, 'p'));
  EXPECT_EQ(c_->PendingReplyBytes(), 0u);
}

TEST_F(DriverTest, ReadWindowIsBoundedByTheCallersOutputBlock) {
  DriverHost host(*c_);
  auto frame = BuildRequestFrame(35, {});
  ASSERT_EQ(host.Write(frame.data(), frame.size()), 1);
  // The read asks for a full window, but the output block has room for only 10 data bytes after
  // the 28-byte header.
  auto in = Block(miniport::kRead, miniport::kWindow);
  std::vector<uint8_t> out(28 + 10, 0);
  size_t returned = 0;
  ASSERT_TRUE(c_->HandleControl(in.data(), in.size(), out.data(), out.size(), &returned));
  // Offset 24 reports how many bytes were handed out. Here it is 10, leaving 252 of the 262-byte
  // reply still pending.
  EXPECT_EQ(Get32(out.data() + 24), 10u);
  EXPECT_EQ(returned, out.size());
  EXPECT_EQ(c_->PendingReplyBytes(), 262u - 10u);
}

TEST_F(DriverTest, FirstPreparatoryRequestDropsWhatAnAbandonedExchangeLeft) {
  DriverHost host(*c_);
  auto frame = BuildRequestFrame(35, {});
  ASSERT_EQ(host.Write(frame.data(), frame.size()), 1);  // reply never read
  // This leaves a complete but unread 262-byte reply and also a 3-byte partial frame waiting in
  // the driver.
  ASSERT_EQ(host.Write(frame.data(), 3), 1);             // half a frame
  auto r = host.Command(25);
  ASSERT_TRUE(r.ok);
  // The 7-byte frame is command 25's reply alone. Neither the stale reply nor the half frame was
  // mixed into it.
  EXPECT_EQ(r.frame.size(), 7u) << "only the new exchange's reply";
  EXPECT_TRUE(ValidReply(r.frame));
}

TEST_F(DriverTest, PassThroughStreamOfWebFramesIsAnsweredOnce) {
  DriverHost host(*c_);
  // 2048 request bytes: two full pieces, as the host cuts them, back to back.
  std::string request = "GET / HTTP/1.0\r\nX-Pad: ";
  // The fixed text is 23 bytes and the closing blank line is 4, so 2021 'a' bytes of padding bring
  // the request to exactly 2048.
  request += std::string(2048 - request.size() - 4, 'a');
  request += "\r\n\r\n";
  ASSERT_EQ(request.size(), 2048u);
  std::vector<uint8_t> stream;
  for (size_t at = 0; at < request.size(); at += 1024) {
    std::vector<uint8_t> piece(request.begin() + at,
                               request.begin() + std::min(at + 1024, request.size()));
    auto f = BuildRequestFrame(22, piece);
    // Each 1024-byte piece gains the same 7 bytes of framing as any other request frame.
    ASSERT_EQ(f.size(), 1031u);
    stream.insert(stream.end(), f.begin(), f.end());
  }
  auto r = host.Transact(stream);
  ASSERT_TRUE(r.ok);
  // The reply to the whole stream carries 0xFF at both byte 3 and byte 4.
  EXPECT_EQ(r.frame[3], 0xFF);
  EXPECT_EQ(r.frame[4], 0xFF);
  EXPECT_EQ(c_->PendingReplyBytes(), 0u) << "one reply for the whole stream";
}

TEST_F(DriverTest, BadRequestFramesGetStatusLetters) {
  DriverHost host(*c_);
  auto frame = BuildRequestFrame(35, {});
  // Flipping the low bit of the last byte breaks the frame's check, which earns status letter 'C'.
  frame.back() ^= 0x01;
  auto r = host.Transact(frame);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.frame, StatusReply('C'));
  // A short byte sequence that is not a well-formed frame earns 'B' instead.
  std::vector<uint8_t> garbage = {0x5E, 0x02, 0x61, 0x01, 0x00, 0x23, 0x24};
  r = host.Transact(garbage);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.frame, StatusReply('B'));
}

}  // namespace
}  // namespace kavsim::testing
