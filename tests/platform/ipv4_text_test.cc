// IPv4 address text: the Windows build's own reader takes exactly what the C
// library's inet_addr takes, and both builds give the same address.
#include "platform/ipv4_text.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

namespace {

TEST(Ipv4TextTest, ReaderAgreesWithInetAddr) {
  const char* const cases[] = {
      "192.0.2.1",
      "0.0.0.0",
      "10.1",
      "10.1.2",
      "16909060",
      "0x7f.1",
      "010.0.0.1",
      "0X0A.0.0.1",
      "1.2.3.4 ",
      "1.2.3.4\t",
      "1.2.3.4\nx",
      "1.2.3.4x",
      "",
      " 1.2.3.4",
      "+1.2.3.4",
      "-1.2.3.4",
      "256.1.1.1",
      "1.2.3.256",
      "1.2.65535",
      "1.2.65536",
      "1.16777215",
      "1.16777216",
      "4294967295",
      "4294967296",
      "1..2",
      "1.2.3.4.5",
      "0x",
      "08",
      "255.255.255.255",
      "1.2.3.",
      ".1.2.3",
      "0xffffffff",
      "1.2.3.4\xa0",
      "99999999999999999999",
      "255.255.255.254",
  };
  for (const char* text : cases) {
    SCOPED_TRACE(text);
    const in_addr_t expected = inet_addr(text);
    uint32_t read = 0;
    const bool ok = kav::ReadIpv4Parts(text, &read) && read != 0xFFFFFFFFu;
    EXPECT_EQ(ok, expected != INADDR_NONE);
    if (ok) EXPECT_EQ(read, ntohl(expected));
    uint32_t parsed = 0;
    EXPECT_EQ(kav::ParseIpv4Address(text, &parsed), ok);
    if (ok) EXPECT_EQ(parsed, read);
  }
}

TEST(Ipv4TextTest, HostOrderPutsTheFirstPartOnTop) {
  uint32_t address = 0;
  ASSERT_TRUE(kav::ParseIpv4Address("192.0.2.1", &address));
  EXPECT_EQ(address, 0xC0000201u);
  EXPECT_FALSE(kav::ReadIpv4Parts(nullptr, &address));
}

}  // namespace
