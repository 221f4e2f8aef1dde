// The check of a browser's request head: body framing and what header fields
// may contain.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "httpd/RequestFraming.h"

namespace kavhttpd {
namespace {

// Runs each row of the table through CheckRequestHead. An accepted head must yield no reply. A
// refused one must yield its status code, the exact body text, and a request to close the
// connection.
TEST(RequestFraming, AmbiguousFramingAndBadFieldsAreRefusedWithTheReason) {
  using std::string_literals::operator""s;
  // One row of the table. The what text names the case in failure messages. http10 selects
  // HTTP/1.0 checking, and code is the expected status.
  struct Case {
    const char* what;
    bool http10;
    // The fields are given in the order sent. The "length and chunked" and "chunked and length"
    // rows show that both orders are refused alike. "two lengths" shows a field name that differs
    // only in case still counts as a second Content-Length.
    std::vector<HeadField> fields;
    int code;  // 0: accepted
    // The exact reply text, ending in a newline, compared whole rather than by substring.
    std::string body;
  } cases[] = {
      {"plain", false, {{"Host", "x"}, {"Content-Length", "3"}}, 0, ""},
      {"chunked", false, {{"Transfer-Encoding", "Chunked"}}, 0, ""},
      {"tab in a value", false, {{"X-A", "a\tb"}}, 0, ""},
      {"TE is only a preference", false, {{"TE", "xchunked"}}, 0, ""},
      {"two equal lengths",
       false,
       {{"Content-Length", "3"}, {"Content-Length", "3"}},
       400,
       "400 Bad Request: more than one Content-Length field\n"},
      {"two lengths",
       false,
       {{"Content-Length", "3"}, {"content-length", "5"}},
       400,
       "400 Bad Request: more than one Content-Length field\n"},
      {"length and chunked",
       false,
       {{"Content-Length", "3"}, {"Transfer-Encoding", "chunked"}},
       400,
       "400 Bad Request: both Content-Length and Transfer-Encoding; the body's length is "
       "ambiguous\n"},
      {"chunked and length",
       false,
       {{"Transfer-Encoding", "chunked"}, {"Content-Length", "3"}},
       400,
       "400 Bad Request: both Content-Length and Transfer-Encoding; the body's length is "
       "ambiguous\n"},
      {"NUL cut by the library",
       false,
       {{"X-A", "a", true}},
       400,
       "400 Bad Request: header field X-A contains a NUL byte\n"},
      {"NUL kept",
       false,
       {{"X-A", "a\0b"s}},
       400,
       "400 Bad Request: header field X-A contains a NUL byte\n"},
      {"control character",
       false,
       {{"X-A",
         "a\x01"
         "b"}},
       400,
       "400 Bad Request: header field X-A contains a control character\n"},
      {"bare CR",
       false,
       {{"X-A", "a\rb"}},
       400,
       "400 Bad Request: header field X-A contains a control character\n"},
      {"DEL",
       false,
       {{"X-A", "a\x7f"}},
       400,
       "400 Bad Request: header field X-A contains a control character\n"},
      {"name not a token",
       false,
       {{"X A", "b"}},
       400,
       "400 Bad Request: a header field name is not a token\n"},
      {"unknown coding",
       false,
       {{"Transfer-Encoding", "xchunked"}},
       501,
       "501 Not Implemented: the transfer coding xchunked is not supported (only chunked)\n"},
      {"gzip before chunked",
       false,
       {{"Transfer-Encoding", "gzip, chunked"}},
       501,
       "501 Not Implemented: the transfer coding gzip is not supported (only chunked)\n"},
      {"coding not a token",
       false,
       {{"Transfer-Encoding", "x\"y"}},
       501,
       "501 Not Implemented: an unknown transfer coding (only chunked is supported)\n"},
      {"chunked twice",
       false,
       {{"Transfer-Encoding", "chunked, chunked"}},
       400,
       "400 Bad Request: Transfer-Encoding must be just chunked, in one field\n"},
      {"chunked in two fields",
       false,
       {{"Transfer-Encoding", "chunked"}, {"Transfer-Encoding", "chunked"}},
       400,
       "400 Bad Request: Transfer-Encoding must be just chunked, in one field\n"},
      {"empty coding",
       false,
       {{"Transfer-Encoding", ""}},
       400,
       "400 Bad Request: Transfer-Encoding must be just chunked, in one field\n"},
      {"chunked in HTTP/1.0",
       true,
       {{"Transfer-Encoding", "chunked"}},
       400,
       "400 Bad Request: Transfer-Encoding is not allowed in an HTTP/1.0 request\n"},
  };
  // Every row is checked on its own. An EXPECT failure reports the row's what text and the loop
  // goes on to the next row.
  for (const Case& c : cases) {
    // A present Reply means the head was refused; an empty optional means it was accepted.
    std::optional<Reply> r = CheckRequestHead(c.http10, c.fields);
    if (c.code == 0) {
      // For accepted rows only the absence of a reply is checked.
      EXPECT_FALSE(r.has_value()) << c.what << ": " << r->body;
      continue;
    }
    // ASSERT rather than EXPECT, since the lines below dereference r. A missing reply ends the
    // whole test, and later rows are not run.
    ASSERT_TRUE(r.has_value()) << c.what;
    EXPECT_EQ(r->code, c.code) << c.what;
    EXPECT_EQ(r->body, c.body) << c.what;
    // The close flag is expected for 400 and 501 refusals alike.
    EXPECT_TRUE(r->close) << c.what;
  }
}

}  // namespace
}  // namespace kavhttpd
