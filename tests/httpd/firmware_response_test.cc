// The firmware's response as kavhttpd checks it before passing it on, and the
// request it sends the firmware.
#include <gtest/gtest.h>

#include <string>

#include "httpd/FirmwareResponse.h"

namespace kavhttpd {
namespace {

// The explicit size keeps embedded NUL bytes that a C string would cut off.
bool Parse(const std::string& text, FirmwareResponse* out, std::string* problem) {
  return ParseFirmwareResponse(reinterpret_cast<const uint8_t*>(text.data()), text.size(), out,
                               problem);
}

TEST(FirmwareResponse, WellFormedResponsesArePassedOnWithoutHopByHopFields) {
  FirmwareResponse r;
  std::string problem;
  ASSERT_TRUE(
      Parse("HTTP/1.0 303 See Other\r\nContent-Type: text/html\r\nLocation: /settings\r\n"
            "Connection: close\r\nKeep-Alive: 5\r\nContent-Length: 5\r\n\r\nhello",
            &r, &problem))
      << problem;
  EXPECT_EQ(r.code, 303);
  // Connection, Keep-Alive and Content-Length are left out of the passed-on fields. The other
  // fields keep their order.
  ASSERT_EQ(r.headers.size(), 2u);
  EXPECT_EQ(r.headers[0], (std::pair<std::string, std::string>{"Content-Type", "text/html"}));
  EXPECT_EQ(r.headers[1], (std::pair<std::string, std::string>{"Location", "/settings"}));
  EXPECT_EQ(r.body, "hello");
}

TEST(FirmwareResponse, BodiesAreBinarySafeAndCutToTheirLength) {
  // The length argument is needed because the literal holds NUL bytes.
  const std::string body("BM\0\0\x01\xff", 6);
  FirmwareResponse r;
  std::string problem;
  // Bare LF line endings are accepted. The body stops at Content-Length, so "trailing" is dropped.
  ASSERT_TRUE(Parse("HTTP/1.1 200 OK\nContent-Length: 6\n\n" + body + "trailing", &r, &problem));
  EXPECT_EQ(r.body, body);
  // Without a length the body runs to the end of what the firmware sent.
  ASSERT_TRUE(Parse("HTTP/1.0 200\r\n\r\n" + body, &r, &problem)) << problem;
  EXPECT_EQ(r.body, body);
  // An empty-valued field keeps its place.
  ASSERT_TRUE(Parse("HTTP/1.0 404 Not Found\r\nX-Empty:\r\n\r\n", &r, &problem)) << problem;
  // at(0) also confirms that the field was kept.
  EXPECT_EQ(r.headers.at(0).second, "");
}

TEST(FirmwareResponse, MalformedResponsesAreRefusedWithAReason) {
  // There are 101 fields, from i = 0 through 100.
  const std::string many = [] {
    std::string s = "HTTP/1.0 200 OK\r\n";
    for (int i = 0; i <= 100; ++i) s += "X-" + std::to_string(i) + ": 1\r\n";
    return s + "\r\n";
  }();
  // A four-digit code fails as a bad status line before any digit check. A 1xx or 6xx code is
  // refused after parsing. A head longer than kMaxResponseHead is reported the same way as a head
  // with no end.
  struct Case {
    std::string response;
    std::string problem;
  } cases[] = {
      {"", "no complete status line"},
      {"E", "no complete status line"},
      {"HTTP/1.0 200 OK", "no complete status line"},
      {"HTTP/2.0 200 OK\r\n\r\n", "bad status line"},
      {"HTTP/1.0 2x0 OK\r\n\r\n", "bad status code"},
      {"HTTP/1.0 2000 OK\r\n\r\n", "bad status line"},
      {"HTTP/1.0 100 Continue\r\n\r\n", "status code outside 200 to 599"},
      {"HTTP/1.0 600 Odd\r\n\r\n", "status code outside 200 to 599"},
      {std::string("HTTP/1.0 200 O\0K\r\n\r\n", 18), "control character in the status line"},
      {"HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n", "the head does not end"},
      {"HTTP/1.0 200 OK\r\n folded\r\n\r\n", "folded header field"},
      {"HTTP/1.0 200 OK\r\nNoColon\r\n\r\n", "malformed header field"},
      {"HTTP/1.0 200 OK\r\n: empty name\r\n\r\n", "malformed header field"},
      {"HTTP/1.0 200 OK\r\nBad Name: x\r\n\r\n", "bad header field name"},
      {"HTTP/1.0 200 OK\r\nX: a\rSet-Cookie: b\r\n\r\n", "control character in a header field"},
      {"HTTP/1.0 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
       "transfer coding not supported"},
      {"HTTP/1.0 200 OK\r\nContent-Length: -1\r\n\r\n", "bad Content-Length"},
      {"HTTP/1.0 200 OK\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\nab",
       "conflicting Content-Length fields"},
      {"HTTP/1.0 200 OK\r\nContent-Length: 10\r\n\r\nshort",
       "body shorter than its Content-Length"},
      {many, "too many header fields"},
      {"HTTP/1.0 200 OK\r\nX: " + std::string(kMaxResponseHead, 'a') + "\r\n\r\n",
       "the head does not end"},
  };
  // Each refusal must report this exact reason, because callers show it to the browser.
  for (const Case& c : cases) {
    FirmwareResponse r;
    std::string problem;
    EXPECT_FALSE(Parse(c.response, &r, &problem)) << c.response;
    EXPECT_EQ(problem, c.problem) << c.response;
  }
}

TEST(FirmwareRequest, IsHttp10WithEndToEndFieldsAndTheBodyLength) {
  // The Connection value names X-Hop, so X-Hop is dropped along with the fixed hop-by-hop fields.
  // The client's Content-Length of 999 is replaced by the real body length.
  HeaderList fields = {{"Host", "127.0.0.1:8082"},
                       {"Connection", "keep-alive, X-Hop"},
                       {"X-Hop", "dropped"},
                       {"Keep-Alive", "300"},
                       {"Transfer-Encoding", "chunked"},
                       {"Content-Length", "999"},
                       {"Content-Type", "application/x-www-form-urlencoded"},
                       {"Cookie", "a=b"}};
  // End-to-end fields keep their order. The body length (6 for "name=a") and Connection: close
  // come last.
  EXPECT_EQ(BuildFirmwareRequest("POST", "/settings?x=%41", fields, "name=a"),
            "POST /settings?x=%41 HTTP/1.0\r\nHost: 127.0.0.1:8082\r\n"
            "Content-Type: application/x-www-form-urlencoded\r\nCookie: a=b\r\n"
            "Content-Length: 6\r\nConnection: close\r\n\r\nname=a");
  // With an empty body, no Content-Length line is written.
  EXPECT_EQ(BuildFirmwareRequest("GET", "/", {}, ""),
            "GET / HTTP/1.0\r\nConnection: close\r\n\r\n");
}

}  // namespace
}  // namespace kavhttpd
