// Each fault a controller can be switched to, as the host sees it, and that
// switching it off restores normal answers.
#include <gtest/gtest.h>

#include <functional>

#include "DriverHost.h"

namespace kavsim::testing {
namespace {

// Fixture with a single controller on port 0 with 64 event slots. It is rebuilt for each test, so
// faults never carry over between tests.
class FaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    sim_ = Simulator::LoadText(R"({"controllers": [{"port": 0, "event_slots": 64}]})", &error);
    ASSERT_TRUE(sim_) << error;
    c_ = sim_->At(0);
  }
  std::unique_ptr<Simulator> sim_;
  Controller* c_ = nullptr;
};

// Each case switches one fault on by name and runs its check. It then switches the fault off and
// confirms that command 35 again gets a valid 262-byte reply with no empty reads.
TEST_F(FaultTest, EachFaultShowsAndGoesAway) {
  struct Case {
    Fault fault;
    std::function<void(DriverHost&, Controller&)> check;
  } cases[] = {
      {Fault::kDelayReply,
       [](DriverHost& h, Controller&) {
         auto r = h.Command(35);
         EXPECT_TRUE(r.ok);
         // While replies are delayed, the host sees three empty reads before the reply arrives.
         EXPECT_EQ(r.empty_reads, 3);
       }},
      {Fault::kSplitReply,
       [](DriverHost& h, Controller&) {
         auto p = Block(miniport::kPrepareFirst, miniport::kWindow);
         h.Control(p);
         auto f = BuildRequestFrame(35, {});
         ASSERT_EQ(h.Write(f.data(), f.size()), 1);
         // The first read returns only 3 bytes, which is fewer than needed to reach the 24-bit
         // length at bytes 5 to 7.
         EXPECT_EQ(h.Read()->size(), 3u) << "too short to tell the frame length";
         auto r = h.Command(35);
         EXPECT_TRUE(r.ok);
         // Because the reply is split, a full exchange needs more than two reads.
         EXPECT_GT(r.reads, 2);
         EXPECT_TRUE(ValidReply(r.frame));
       }},
      {Fault::kNoAnswer,
       [](DriverHost& h, Controller& c) {
         // The 50 limits how long the host keeps trying. The exchange fails, but the 262-byte
         // reply stays pending inside the driver.
         auto r = h.Transact(BuildRequestFrame(35, {}), 50);
         EXPECT_FALSE(r.ok);
         EXPECT_TRUE(r.frame.empty());
         EXPECT_EQ(c.PendingReplyBytes(), 262u) << "held, not lost";
       }},
      {Fault::kRefuseWrites,
       [](DriverHost& h, Controller&) {
         auto f = BuildRequestFrame(35, {});
         EXPECT_EQ(h.Write(f.data(), f.size()), 0);
       }},
      {Fault::kFailControl,
       [](DriverHost& h, Controller&) {
         auto p = Block(miniport::kProbe, 0, nullptr, 28);
         // When control calls fail, both the probe and the host's read fail, and Read returns no
         // value.
         EXPECT_FALSE(h.Control(p));
         EXPECT_EQ(h.Read(), std::nullopt);
       }},
      {Fault::kBadChecksum,
       [](DriverHost& h, Controller&) {
         auto r = h.Command(35);
         ASSERT_TRUE(r.ok);
         // A bad checksum keeps the usual reply length but fails validation.
         EXPECT_EQ(r.frame.size(), 262u);
         EXPECT_FALSE(ValidReply(r.frame));
       }},
      {Fault::kBadHeader,
       [](DriverHost& h, Controller&) {
         auto r = h.Command(35);
         ASSERT_TRUE(r.ok);
         // With a bad header, byte 1 of the reply is no longer 0x01.
         EXPECT_NE(r.frame[1], 0x01);
       }},
      {Fault::kStatusLetter,
       [](DriverHost& h, Controller& c) {
         c.AppendEvent(1, 0, 0, "");
         // Every command is answered with the fault letter and is not carried out. The clear
         // command 36 therefore leaves the one appended event in place.
         EXPECT_EQ(h.Status(36), 'E');
         EXPECT_EQ(c.EventPointer(), 1) << "the refused command was not carried out";
         // The letter can be changed to 'M' but not to 'Z'. Setting it back to 'E' restores the
         // letter this check started with.
         ASSERT_TRUE(c.SetFaultLetter('M'));
         EXPECT_FALSE(c.SetFaultLetter('Z'));
         EXPECT_EQ(h.Status(35), 'M');
         c.SetFaultLetter('E');
       }},
      {Fault::kMoveEventPointer,
       [](DriverHost& h, Controller&) {
         auto a = h.Body(25);
         h.Body(26, {0});
         auto b = h.Body(25);
         ASSERT_EQ(a.size(), 1u);
         ASSERT_EQ(b.size(), 1u);
         // With this fault, reading page 0 moves the event pointer, so two reads of the pointer
         // around it disagree.
         EXPECT_NE(a[0], b[0]);
       }},
      {Fault::kOversizeReply,
       [](DriverHost& h, Controller&) {
         auto r = h.Command(25);
         ASSERT_TRUE(r.ok);
         ASSERT_GT(r.frame.size(), 8u);
         size_t announced = r.frame[5] | (size_t{r.frame[6]} << 8) | (size_t{r.frame[7]} << 16);
         // The reply's length field announces more than 0x30000 bytes of frame.
         EXPECT_GT(announced + 6, 0x30000u);
       }},
      {Fault::kDropConnection,
       [](DriverHost& h, Controller&) {
         // The device server hangs up; the driver model itself answers as usual.
         EXPECT_TRUE(h.Command(35).ok);
       }},
  };
  // The table must have exactly one case per fault, so adding a fault without a case here fails
  // the test.
  ASSERT_EQ(std::size(cases), static_cast<size_t>(kFaultCount));
  for (auto& c : cases) {
    SCOPED_TRACE(FaultName(c.fault));
    DriverHost host(*c_);
    // Faults are switched by name here, so FaultName and the name lookup in SetFault must agree.
    ASSERT_TRUE(c_->SetFault(FaultName(c.fault), true));
    EXPECT_TRUE(c_->HasFault(c.fault));
    // While a fault is on, Describe lists it. Once all are off, it reports "faults: none".
    EXPECT_NE(c_->Describe().find(FaultName(c.fault)), std::string::npos);
    c.check(host, *c_);
    ASSERT_TRUE(c_->SetFault(FaultName(c.fault), false));
    auto r = host.Command(35);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.frame.size(), 262u);
    EXPECT_TRUE(ValidReply(r.frame));
    EXPECT_EQ(r.empty_reads, 0);
  }
  EXPECT_NE(c_->Describe().find("faults: none"), std::string::npos);
}

// A hung firmware that resumes: the reply of the exchange in flight shows.
TEST_F(FaultTest, NoAnswerHoldsTheReplyUntilSwitchedOff) {
  DriverHost host(*c_);
  c_->SetFault(Fault::kNoAnswer, true);
  auto r = host.Transact(BuildRequestFrame(35, {}), 5);
  EXPECT_FALSE(r.ok);
  // With a limit of 5, the host makes 6 empty reads before giving up.
  EXPECT_EQ(r.empty_reads, 6);
  c_->SetFault(Fault::kNoAnswer, false);
  // Once the fault is cleared, the reply held back for the exchange in flight becomes readable.
  // Reading it drains the queue.
  auto held = host.Read();
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(held->size(), 262u);
  EXPECT_TRUE(ValidReply(*held));
  EXPECT_EQ(c_->PendingReplyBytes(), 0u);
}

// An exchange given up on leaves its held reply behind; the next exchange
// never sees it.
TEST_F(FaultTest, ANewExchangeDropsTheReplyHeldForAnAbandonedOne) {
  DriverHost host(*c_);
  c_->SetFault(Fault::kNoAnswer, true);
  EXPECT_FALSE(host.Transact(BuildRequestFrame(35, {}), 2).ok);
  c_->SetFault(Fault::kNoAnswer, false);
  // Command 25 begins a new exchange, which discards the 262-byte system information reply left
  // behind by the abandoned exchange.
  auto r = host.Command(25);
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.frame.size(), 7u) << "the event pointer's reply, not the system information";
  EXPECT_TRUE(ValidReply(r.frame));
  EXPECT_EQ(c_->PendingReplyBytes(), 0u);
}

TEST_F(FaultTest, UnknownFaultNamesAreRejected) {
  // Unknown names and the empty name are refused, while every name from FaultNames round-trips
  // through ParseFault and FaultName.
  EXPECT_FALSE(c_->SetFault("slow", true));
  EXPECT_FALSE(c_->SetFault("", true));
  Fault f;
  for (const std::string& name : FaultNames()) {
    ASSERT_TRUE(ParseFault(name, &f)) << name;
    EXPECT_EQ(name, FaultName(f));
  }
}

}  // namespace
}  // namespace kavsim::testing
