// Prefixed and keyed commands, the controller clock and the simple control
// commands: argument checks and byte-exact payloads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "library/commands/CKavlib.h"
#include "platform/testing.h"
#include "tests/support/ScriptedTransport.h"

using kavtest::Bytes;
using kavtest::ScriptedReply;
using kavtest::ScriptedTransport;

namespace {

// Leading bytes that the payloads of commands 17, 18, 23 and 29 are expected to begin with. They
// are compared byte for byte, not built from the library.
const Bytes kKeyed = {8, 'K', 'a', 'V', 'o', 'R', 'q', 'I', 'n'};

// Joins byte runs in order to build an expected payload from a fixed head, the text and its
// padding. For example, prefix + "Hello" + 11 blanks ends in a 16-byte text field.
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const auto& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}
Bytes Blanks(size_t n) { return Bytes(n, ' '); }
Bytes Zeros(size_t n) { return Bytes(n, 0); }
Bytes Text(const std::string& s) { return kavtest::ToBytes(s); }

// One table row: the call to make and the status it must return when the controller answers 'A'.
// It also holds either the single command and payload the call must send, or -1 when the library
// must refuse without sending.
struct PayloadCase {
  const char* what;
  std::function<int(CKavlib&)> call;
  int status;  // expected result with an 'A' reply
  int code;    // command expected, or -1 for no exchange
  Bytes payload;
  // System-information kind the row attaches with; only the option-53 rows change it.
  uint8_t kind = 0;
};

// Each row gets a fresh library and transport, so no row sees another row's sent exchanges or
// state.
void RunPayloadCases(const std::vector<PayloadCase>& cases) {
  for (const auto& c : cases) {
    CKavlib library;
    Bytes info = kavtest::SystemInfo(c.kind);
    // The UTC-acceptance byte is set for every row so that SetControllerTime(1) gets through; the
    // refusal without it is tested on its own.
    info[kSysInfoAcceptsUtc] = 1;
    ScriptedTransport* transport = kavtest::AttachScripted(library, info);
    transport->SetResponder(
        [](const kavtest::SentExchange&) { return ScriptedReply::Status('A'); });
    EXPECT_EQ(c.call(library), c.status) << c.what;
    // A refused row must leave the transport untouched, because the argument checks run before any
    // exchange.
    if (c.code < 0) {
      EXPECT_TRUE(transport->Sent().empty()) << c.what;
      continue;
    }
    // ASSERT ends the row here so that index 0 below is never read from an empty list.
    ASSERT_EQ(transport->Sent().size(), 1u) << c.what;
    EXPECT_EQ(transport->Sent()[0].code(), c.code) << c.what;
    EXPECT_EQ(transport->Sent()[0].payload(), c.payload) << c.what;
  }
}

TEST(KeyedCommands, PayloadsAndTextLimits) {
  const std::string sixteen = "ABCDEFGHIJKLMNOP";
  const std::string forty(40, 'x');
  const uint8_t record[6] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06};
  // Seventeen bytes placed ahead of the caller's text in command 16: a byte 15 and then a
  // 16-character text.
  const Bytes prefix = Concat({{15}, Text("GrOvEmIlLsPaTcH ")});
  // Text fields are padded with blanks to a fixed width: 16 for command 16 (5 letters + 11
  // blanks), 48 for 17 (40 + 8) and 16 for 18 (8 + 8). One character over each limit is refused
  // with status 6, as are empty and null text for command 16. Command 23 sends eight zeros and
  // then the six record bytes.
  RunPayloadCases({
      {"16: five characters", [](CKavlib& l) { return l.SendPrefixedText16("Hello"); }, 0, 16,
       Concat({prefix, Text("Hello"), Blanks(11)})},
      {"16: sixteen characters", [&](CKavlib& l) { return l.SendPrefixedText16(sixteen.c_str()); },
       0, 16, Concat({prefix, Text(sixteen)})},
      {"16: seventeen",
       [](CKavlib& l) { return l.SendPrefixedText16("ABCDEFGHIJKLMNOPQ"); },
       6,
       -1,
       {}},
      {"16: empty", [](CKavlib& l) { return l.SendPrefixedText16(""); }, 6, -1, {}},
      {"16: null", [](CKavlib& l) { return l.SendPrefixedText16(nullptr); }, 6, -1, {}},
      {"17: forty", [&](CKavlib& l) { return l.SetKeyedText17(forty.c_str()); }, 0, 17,
       Concat({kKeyed, Text(forty), Blanks(8)})},
      {"17: forty-one",
       [&](CKavlib& l) { return l.SetKeyedText17((forty + "y").c_str()); },
       6,
       -1,
       {}},
      {"18: eight", [](CKavlib& l) { return l.SetKeyedText18("12345678"); }, 0, 18,
       Concat({kKeyed, Text("12345678"), Blanks(8)})},
      {"18: nine", [](CKavlib& l) { return l.SetKeyedText18("123456789"); }, 6, -1, {}},
      {"23", [&](CKavlib& l) { return l.SetKeyedValue23(record); }, 0, 23,
       Concat({kKeyed, Zeros(8), {1, 2, 3, 4, 5, 6}})},
      {"23: null", [](CKavlib& l) { return l.SetKeyedValue23(nullptr); }, 6, -1, {}},
  });
}

// Tests here change TZ and the library's clock. The fixture puts TZ back afterwards so later tests
// convert time in the zone they started with.
class ControllerClock : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    saved_tz_ = tz ? tz : "";
    // Kept apart from the saved text because an unset TZ and an empty one are not the same to
    // tzset.
    had_tz_ = tz != nullptr;
  }
  void TearDown() override {
    KavTestSetClock(-1);
    if (had_tz_) {
      setenv("TZ", saved_tz_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    // Rereads TZ so the restored zone takes effect in this process, not only in the environment.
    tzset();
  }
  std::string saved_tz_;
  bool had_tz_ = false;
};

TEST_F(ControllerClock, SendsLocalOrUtcTime) {
  setenv("TZ", "UTC-2", 1);  // two hours east of UTC
  // Without tzset the new TZ would not reach the local-time conversion.
  tzset();
  KavTestSetClock(1709820309);  // 2024-03-07 14:05:09 UTC
  // After the keyed head the payload holds six time fields with the hour fourth. The local rows
  // read hour 16, two more than the UTC row's 14 under "UTC-2", and the UTC form appends 0x55
  // 0xAA. A flag of 256 gives the local form, as 0 does.
  RunPayloadCases({
      {"local", [](CKavlib& l) { return l.SetControllerTime(0); }, 0, 29,
       Concat({kKeyed, {24, 3, 7, 16, 5, 9}})},
      {"local, flag 256 is 0", [](CKavlib& l) { return l.SetControllerTime(256); }, 0, 29,
       Concat({kKeyed, {24, 3, 7, 16, 5, 9}})},
      {"utc", [](CKavlib& l) { return l.SetControllerTime(1); }, 0, 29,
       Concat({kKeyed, {24, 3, 7, 14, 5, 9, 0x55, 0xAA}})},
  });
}

// Default system information leaves the UTC-acceptance byte clear, so asking for UTC is refused
// with KAV_INVALID_ARGUMENT and nothing is sent.
TEST_F(ControllerClock, UtcNeedsAControllerThatTakesIt) {
  CKavlib library;
  ScriptedTransport* transport = kavtest::AttachScripted(library, kavtest::SystemInfo());
  EXPECT_EQ(library.SetControllerTime(1), KAV_INVALID_ARGUMENT);
  EXPECT_TRUE(transport->Sent().empty());
}

// Under the JBOD subsystem name, commands 16, 21 and 50 go out. The clock and option 49 are
// refused with KAV_NOT_AVAILABLE before any exchange, hence three sent.
TEST(KeyedCommands, JbodTakesTheTextCommandsButNotTheClock) {
  CKavlib library;
  ScriptedTransport* transport =
      kavtest::AttachScripted(library, kavtest::SystemInfo(), "Kavor JBOD Subsystem");
  transport->SetResponder([](const kavtest::SentExchange&) { return ScriptedReply::Status('A'); });
  EXPECT_EQ(library.SetControllerTime(0), KAV_NOT_AVAILABLE);
  EXPECT_EQ(library.SendPrefixedText16("abc"), KAV_OK);
  EXPECT_EQ(library.RunCommand21(), KAV_OK);
  EXPECT_EQ(library.SetName50("abc"), KAV_OK);
  EXPECT_EQ(library.SetOption49(1), KAV_NOT_AVAILABLE);
  EXPECT_EQ(transport->Sent().size(), 3u);
}

// A reply letter other than 'A' comes back as the status itself, here 'K'. Command 18 needs no UTC
// flag, so default information is enough.
TEST(KeyedCommands, TheControllersRefusalIsTheStatus) {
  CKavlib library;
  ScriptedTransport* transport = kavtest::AttachScripted(library, kavtest::SystemInfo());
  transport->Queue(ScriptedReply::Status('K'));
  EXPECT_EQ(library.SetKeyedText18("x"), 'K');
}

// Options are checked before sending. 49 takes 1, refuses 2 and sends 256 as 0; 51 refuses 2 and
// 52 refuses 4. Option 53 depends on the kind: on kind 1, 0 goes out as 3 and 2 as 1 while 4 is
// refused. On kind 3, 0 stays 0, and on kind 0, 4 passes unchanged.
TEST(ControlCommands, ChecksAndPayloads) {
  // Command 50's payload is a length byte, the name, and zeros up to 16 bytes: 1 + 7 + 8.
  const Bytes array01 = Concat({{7}, Text("Array01"), Zeros(8)});
  // Command 20 text is a length byte and up to 15 characters, blanks allowed, zero-padded to 16.
  // IP payloads are the low byte of the first argument and then the four octets in written order,
  // so 0x102 gives 2. Broadcast, non-numeric and null text are refused. Command 55 refuses 2, 8
  // and 2 in its three arguments.
  RunPayloadCases({
      {"48", [](CKavlib& l) { return l.RunCommand48(); }, 0, 48, {}},
      {"21", [](CKavlib& l) { return l.RunCommand21(); }, 0, 21, {}},
      {"49: 1", [](CKavlib& l) { return l.SetOption49(1); }, 0, 49, {1}},
      {"49: 2", [](CKavlib& l) { return l.SetOption49(2); }, 6, -1, {}},
      {"49: 256 is 0", [](CKavlib& l) { return l.SetOption49(256); }, 0, 49, {0}},
      {"51: 0", [](CKavlib& l) { return l.SetOption51(0); }, 0, 51, {0}},
      {"51: 2", [](CKavlib& l) { return l.SetOption51(2); }, 6, -1, {}},
      {"52: 3", [](CKavlib& l) { return l.SetOption52(3); }, 0, 52, {3}},
      {"52: 4", [](CKavlib& l) { return l.SetOption52(4); }, 6, -1, {}},
      {"53: 0 on kind 1", [](CKavlib& l) { return l.SetOption53(0); }, 0, 53, {3}, 1},
      {"53: 2 on kind 1", [](CKavlib& l) { return l.SetOption53(2); }, 0, 53, {1}, 1},
      {"53: 4 on kind 1", [](CKavlib& l) { return l.SetOption53(4); }, 6, -1, {}, 1},
      {"53: 0 on kind 3", [](CKavlib& l) { return l.SetOption53(0); }, 0, 53, {0}, 3},
      {"53: 4 on kind 0", [](CKavlib& l) { return l.SetOption53(4); }, 0, 53, {4}, 0},
      {"50: Array01", [](CKavlib& l) { return l.SetName50("Array01"); }, 0, 50, array01},
      {"50: Array-01", [](CKavlib& l) { return l.SetName50("Array-01"); }, 6, -1, {}},
      {"50: empty", [](CKavlib& l) { return l.SetName50(""); }, 0, 50, Zeros(16)},
      {"50: sixteen", [](CKavlib& l) { return l.SetName50("ABCDEFGHIJKLMNOP"); }, 6, -1, {}},
      {"50: null", [](CKavlib& l) { return l.SetName50(nullptr); }, 6, -1, {}},
      {"20: blanks", [](CKavlib& l) { return l.SetText20("a b"); }, 0, 20,
       Concat({{3}, Text("a b"), Zeros(12)})},
      {"20: fifteen", [](CKavlib& l) { return l.SetText20("ABCDEFGHIJKLMNO"); }, 0, 20,
       Concat({{15}, Text("ABCDEFGHIJKLMNO")})},
      {"20: sixteen", [](CKavlib& l) { return l.SetText20("ABCDEFGHIJKLMNOP"); }, 6, -1, {}},
      {"57", [](CKavlib& l) { return l.SetIpAddress(1, "10.0.0.5"); }, 0, 57, {1, 10, 0, 0, 5}},
      {"57: written order",
       [](CKavlib& l) { return l.SetIpAddress(0x102, "192.168.1.20"); },
       0,
       57,
       {2, 192, 168, 1, 20}},
      {"57: broadcast", [](CKavlib& l) { return l.SetIpAddress(1, "255.255.255.255"); }, 6, -1, {}},
      {"57: not an address", [](CKavlib& l) { return l.SetIpAddress(1, "ten.0.0.5"); }, 6, -1, {}},
      {"57: null", [](CKavlib& l) { return l.SetIpAddress(1, nullptr); }, 6, -1, {}},
      {"55", [](CKavlib& l) { return l.SetOptions55(1, 7, 1); }, 0, 55, {1, 7, 1, 1, 0, 0}},
      {"55: a 2", [](CKavlib& l) { return l.SetOptions55(2, 0, 0); }, 6, -1, {}},
      {"55: b 8", [](CKavlib& l) { return l.SetOptions55(1, 8, 1); }, 6, -1, {}},
      {"55: c 2", [](CKavlib& l) { return l.SetOptions55(0, 0, 2); }, 6, -1, {}},
  });
}

// Checks that command 48's exchange carries a timeout of 3000.
TEST(ControlCommands, Command48HasTheShortTimeout) {
  CKavlib library;
  ScriptedTransport* transport = kavtest::AttachScripted(library, kavtest::SystemInfo());
  transport->Queue(ScriptedReply::Status('A'));
  EXPECT_EQ(library.RunCommand48(), KAV_OK);
  EXPECT_EQ(transport->Sent()[0].timeout, 3000u);
}

}  // namespace
