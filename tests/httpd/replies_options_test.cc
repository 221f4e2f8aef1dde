// kavhttpd's own replies, its command line and the port it reads from the
// settings file.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "httpd/HttpdOptions.h"
#include "httpd/Replies.h"
#include "httpd/SettingsPort.h"
#include "library/commands/KavStatus.h"
#include "tests/support/TempDir.h"

namespace kavhttpd {
namespace {

// The 2 passed here is the controller number that appears as "controller #2" in the error bodies.
Reply ForExchange(int status, const std::string& response) {
  return ReplyForExchange(2, status, reinterpret_cast<const uint8_t*>(response.data()),
                          static_cast<int>(response.size()));
}

TEST(Replies, ExchangeResultsBecomeTheFirmwaresResponseOrAShortPlainError) {
  // With KAV_OK and a well-formed response, the firmware's own code and body are passed on.
  Reply ok = ForExchange(KAV_OK, "HTTP/1.0 201 Created\r\nContent-Type: text/plain\r\n\r\nmade");
  EXPECT_EQ(ok.code, 201);
  EXPECT_EQ(ok.body, "made");

  // An unparseable response gives 502 with the parser's reason. Both timeouts give 504, and
  // KAV_INVALID_ARGUMENT gives 413. Any other failure gives 502 with the numeric library status,
  // for example 5 for KAV_READ_FAILED.
  struct Case {
    int status;
    std::string response;
    int code;
    std::string body;
  } cases[] = {
      {KAV_OK, "E", 502,
       "502 Bad Gateway: controller #2 sent a response that cannot be passed on (no complete "
       "status line)\n"},
      {KAV_REPLY_TIMEOUT, "", 504, "504 Gateway Timeout: controller #2 did not answer\n"},
      {KAV_WRITE_TIMEOUT, "", 504, "504 Gateway Timeout: controller #2 did not answer\n"},
      {KAV_INVALID_ARGUMENT, "", 413,
       "413 Content Too Large: the request is too long for controller #2's pass-through\n"},
      {KAV_READ_FAILED, "", 502,
       "502 Bad Gateway: controller #2: the exchange failed (library status 5)\n"},
      {KAV_TRANSPORT_FAILED, "", 502,
       "502 Bad Gateway: controller #2: the exchange failed (library status 4)\n"},
  };
  for (const Case& c : cases) {
    Reply r = ForExchange(c.status, c.response);
    EXPECT_EQ(r.code, c.code) << c.status;
    EXPECT_EQ(r.body, c.body) << c.status;
    // Every error reply puts its content type first.
    ASSERT_FALSE(r.headers.empty());
    EXPECT_EQ(r.headers[0].second, "text/plain; charset=utf-8");
  }
}

TEST(Replies, IndexLinksEachServedControllerToItsOwnPort) {
  // The second field is the SCSI port, shown as "(SCSI port 9)" in the 503 text below.
  ControllerInfo one{1, 2, 0, "KV-1220", "K1", "V1.45", Attachment::kAttached};
  ControllerInfo two{2, 9, 0, "KV-<b>", "K2", "V1.48", Attachment::kAttached};
  ControllerInfo three{3, 11, KAV_READ_FAILED, "", "", "", Attachment::kNotAnswering, 8, false};
  // Controller four takes the defaults for the remaining fields and is listed as attaching.
  ControllerInfo four{4, 12, 0, "", "", ""};
  // Each controller's link port is 8081 plus its number. The false for controller 2 makes its port
  // 8083 unavailable, so it gets no link.
  Reply r = IndexReply({&one, &two, &three, &four}, "localhost", 8081, {true, false, true, true});
  EXPECT_NE(r.body.find("<a href=\"http://localhost:8082/\">"), std::string::npos);
  EXPECT_NE(r.body.find("not served (port 8083 unavailable)"), std::string::npos);
  // Model text is HTML-escaped before it goes into the page.
  EXPECT_NE(r.body.find("KV-&lt;b&gt;"), std::string::npos);
  // Every controller is listed with its state; one not attached yet keeps its
  // link, where it answers 503 until it is.
  EXPECT_NE(r.body.find("<td>V1.45</td><td>attached</td>"), std::string::npos);
  EXPECT_NE(
      r.body.find(
          "<td>not answering yet (library status 5)</td><td><a href=\"http://localhost:8084/\">"),
      std::string::npos);
  // Without a model, the page shows "Controller#4" in its place.
  EXPECT_NE(
      r.body.find("<td>Controller#4</td><td>12</td><td></td><td></td><td></td><td>attaching</td>"),
      std::string::npos);
}

TEST(Replies, AControllerNotAttachedYetIsUnavailableForAWhile) {
  ControllerInfo stalled{2, 9, KAV_REPLY_TIMEOUT, "", "", "", Attachment::kNotAnswering, 16, false};
  // A controller that is not answering takes Retry-After from its record (16 here).
  Reply r = NotAttachedReply(stalled);
  EXPECT_EQ(r.code, 503);
  EXPECT_EQ(r.body,
            "503 Service Unavailable: controller #2 (SCSI port 9) is not answering yet; "
            "kavhttpd keeps trying to attach it\n");
  EXPECT_NE(std::find(r.headers.begin(), r.headers.end(),
                      std::make_pair(std::string("Retry-After"), std::string("16"))),
            r.headers.end());
  ControllerInfo starting{1, 2, 0, "", "", ""};
  // A controller still being attached, with default fields, takes kFirstAttachRetryS instead.
  r = NotAttachedReply(starting);
  EXPECT_EQ(r.body,
            "503 Service Unavailable: controller #1 (SCSI port 2) is being attached; try again "
            "shortly\n");
  EXPECT_NE(
      std::find(r.headers.begin(), r.headers.end(),
                std::make_pair(std::string("Retry-After"), std::to_string(kFirstAttachRetryS))),
      r.headers.end());
}

TEST(Replies, LinkHostTakesOnlyPlainHostNames) {
  // The port is stripped and a bracketed IPv6 literal keeps its brackets. A null or empty host,
  // characters outside host syntax, or an unbalanced bracket all fall back to the second argument.
  EXPECT_EQ(LinkHost("127.0.0.1:81", "x"), "127.0.0.1");
  EXPECT_EQ(LinkHost("Server-1.example", "x"), "Server-1.example");
  EXPECT_EQ(LinkHost("[::1]:81", "x"), "[::1]");
  EXPECT_EQ(LinkHost(nullptr, "x"), "x");
  EXPECT_EQ(LinkHost("", "x"), "x");
  EXPECT_EQ(LinkHost("a\"><script>", "x"), "x");
  EXPECT_EQ(LinkHost("[::1\"]", "x"), "x");
  EXPECT_EQ(LinkHost("[::1", "x"), "x");
}

// The program name is put in as argv[0]. The pointers into args stay valid for the whole call.
bool Parse(std::vector<std::string> args, HttpdOptions* o, std::string* error) {
  args.insert(args.begin(), "kavhttpd");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  return ParseHttpdOptions(static_cast<int>(argv.size()), argv.data(), o, error);
}

TEST(Options, DefaultsAndOverrides) {
  HttpdOptions o;
  std::string error;
  ASSERT_TRUE(Parse({}, &o, &error));
  EXPECT_EQ(o.address, "127.0.0.1");
  // Without --listen, the port stays 0 and the address is 127.0.0.1.
  EXPECT_EQ(o.port, 0);
  EXPECT_EQ(o.max_per_address, 16);
  ASSERT_TRUE(
      Parse({"--listen", "0.0.0.0:8081", "--timeout", "3", "--max-body", "100", "--max-headers",
             "5", "--max-in-flight", "2", "--client-timeout", "1", "--max-head-bytes", "2048",
             "--max-connections", "9", "--max-per-address", "3", "--verbose"},
            &o, &error))
      << error;
  EXPECT_EQ(o.address, "0.0.0.0");
  EXPECT_EQ(o.port, 8081);
  EXPECT_EQ(o.timeout_s, 3);
  EXPECT_EQ(o.max_body, 100u);
  EXPECT_EQ(o.max_headers, 5);
  EXPECT_EQ(o.max_in_flight, 2);
  EXPECT_EQ(o.client_timeout_s, 1);
  EXPECT_EQ(o.max_head_bytes, 2048u);
  EXPECT_EQ(o.max_connections, 9);
  EXPECT_EQ(o.max_per_address, 3);
  EXPECT_TRUE(o.verbose);
  // An empty host part keeps the default address.
  ASSERT_TRUE(Parse({"--listen", ":9000"}, &o, &error));
  EXPECT_EQ(o.address, "127.0.0.1");
  EXPECT_EQ(o.port, 9000);
  // An address without a port leaves the port at 0.
  ASSERT_TRUE(Parse({"--listen", "10.1.2.3"}, &o, &error));
  EXPECT_EQ(o.port, 0);
  // The same options object is reused; --version only sets its flag.
  ASSERT_TRUE(Parse({"--version"}, &o, &error));
  EXPECT_TRUE(o.version);
}

TEST(Options, BadCommandLinesSayWhy) {
  // The bad lines are a missing value, a name instead of an address, ports 0 and 65536, an empty
  // listen value, a zero or non-numeric timeout, a body bound one past 196608, a negative count, a
  // head bound too small, a zero per-address bound, and an unknown option.
  const std::vector<std::vector<std::string>> bad = {{"--listen"},
                                                     {"--listen", "host.example"},
                                                     {"--listen", "1.2.3.4:0"},
                                                     {"--listen", "1.2.3.4:65536"},
                                                     {"--listen", ""},
                                                     {"--timeout", "0"},
                                                     {"--timeout", "x"},
                                                     {"--max-body", "196609"},
                                                     {"--max-in-flight", "-1"},
                                                     {"--max-head-bytes", "10"},
                                                     {"--max-per-address", "0"},
                                                     {"--frobnicate"}};
  for (const auto& args : bad) {
    HttpdOptions o;
    std::string error;
    EXPECT_FALSE(Parse(args, &o, &error)) << args[0];
    // Every refusal must carry a reason.
    EXPECT_FALSE(error.empty());
  }
}

TEST(SettingsPort, ReadFromTheSettingsFileWithTheTrayToolsRange) {
  kavtest::TempDir temp("kavhttpd");
  ASSERT_FALSE(temp.path().empty());
  const std::string dir = temp.path();
  std::filesystem::create_directories(dir + "/KVADM/SNMP");
  // KAV_PROGRAM_FILES points the reader at the temporary directory.
  setenv("KAV_PROGRAM_FILES", dir.c_str(), 1);
  const std::string file = dir + "/KVADM/SNMP/KavSnmp.ini";
  // Where the log says the port came from: the file only when it gave it.
  const std::string from_file = "from " + file;
  const std::string no_file = "(the default: there is no " + file + ")";
  const std::string no_key = "(the default: " + file + " has no [HTTPPROXY] Port)";
  const std::string outside =
      "(the default: [HTTPPROXY] Port in " + file + " is outside 1 to 65534)";
  // A missing file, section, key or value gives the default 81 without a note. A value outside 1
  // to 65534 gives 81 with a note. Section and key match case-insensitively, and spaces around =
  // are allowed.
  struct Case {
    const char* content;  // null: no file
    int port;
    bool note;
    const std::string& origin;
  } cases[] = {{nullptr, 81, false, no_file},
               {"[SNMP]\nNoLevel=4\n", 81, false, no_key},
               {"[HTTPPROXY]\nProxy=1\n", 81, false, no_key},
               {"[HTTPPROXY]\nPort=\n", 81, false, no_key},
               {"[HTTPPROXY]\nPort=81\n", 81, false, from_file},
               {"[HTTPPROXY]\nPort=8081\n", 8081, false, from_file},
               {"[httpproxy]\nport = 65534\n", 65534, false, from_file},
               {"[HTTPPROXY]\nPort=0\n", 81, true, outside},
               {"[HTTPPROXY]\nPort=65535\n", 81, true, outside},
               {"[HTTPPROXY]\nPort=-5\n", 81, true, outside}};
  for (const Case& c : cases) {
    // The previous case's file is removed so that a null content means no file.
    std::filesystem::remove(file);
    if (c.content != nullptr) {
      // A new file each time (new inode), so no parsed copy is reused.
      std::ofstream(file + ".new") << c.content;
      // The file is written aside and renamed into place, so the reader never sees it half
      // written.
      std::filesystem::rename(file + ".new", file);
    }
    std::string note, origin;
    EXPECT_EQ(ReadSettingsPort(&note, &origin), c.port) << (c.content ? c.content : "no file");
    EXPECT_EQ(!note.empty(), c.note) << note;
    EXPECT_EQ(origin, c.origin) << (c.content ? c.content : "no file");
  }
  // The variable is unset so later tests do not read the temporary directory.
  unsetenv("KAV_PROGRAM_FILES");
}

}  // namespace
}  // namespace kavhttpd
