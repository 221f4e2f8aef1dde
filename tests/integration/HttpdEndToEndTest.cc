// kavhttpd end to end: kavsim serves two simulated controllers, kavhttpd
// serves their web pages, and real clients use them: curl for every status
// and limit, raw sockets for slow clients and for requests curl will not
// send, and headless Chromium for an
// administrator's visit (index, status page, event log, settings form).
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "library/commands/CKavlib.h"
#include "library/transport/WinIoctlInterface.h"
#include "tests/integration/support/Browser.h"
#include "tests/integration/support/Processes.h"

namespace kavit {
namespace {

using Clock = std::chrono::steady_clock;

bool PortFree(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// A base port with the two controller ports after it free as well.
int FreePortRun(int count) {
  for (int attempt = 0; attempt < 50; ++attempt) {
    int port = FreeTcpPort();
    if (port <= 0 || port + count > 65535) continue;
    bool all = true;
    for (int i = 1; i <= count && all; ++i) all = PortFree(port + i);
    if (all) return port;
  }
  return -1;
}

struct HttpResult {
  int code = 0;  // 0: no answer
  std::string head;
  std::string body;
  double seconds = 0;
};

int ConnectTo(int port) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = {};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

// A request sent as given from a raw socket, and what came back until the
// server closed the connection (or 10 s passed).
struct RawResult {
  std::string status_line;
  std::string head;
  std::string body;
  bool closed = false;
};

RawResult RawRequest(int port, const std::string& request) {
  RawResult r;
  int fd = ConnectTo(port);
  if (fd < 0) return r;
  timeval wait = {10, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  send(fd, request.data(), request.size(), MSG_NOSIGNAL);
  std::string all;
  char buffer[4096];
  while (true) {
    ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n > 0) {
      all.append(buffer, static_cast<size_t>(n));
      continue;
    }
    r.closed = n == 0 || errno == ECONNRESET;
    break;
  }
  close(fd);
  const size_t end = all.find("\r\n\r\n");
  r.head = all.substr(0, end);
  r.status_line = all.substr(0, all.find("\r\n"));
  if (end != std::string::npos) r.body = all.substr(end + 4);
  return r;
}

class HttpdEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    devices_ = dir_.File("devices");
    ASSERT_EQ(mkdir(devices_.c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir_.File("ipc").c_str(), 0755), 0);
    std::filesystem::create_directories(dir_.File("pf/KVADM/SNMP"));
    port_ = FreePortRun(2);
    ASSERT_GT(port_, 0);
    WriteSettings(port_);
    ASSERT_TRUE(kavsim_.Start({BinDir() + "/kavsim", "--device-dir", devices_, "--scenario",
                               SourceDir() + "/sim/scenarios/two-controllers.json"},
                              dir_.File("kavsim.log")));
    ASSERT_TRUE(kavsim_.WaitForLog("kavsim: ready", 10000)) << kavsim_.log();
  }

  void WriteSettings(int port) {
    const std::string path = dir_.File("pf/KVADM/SNMP/KavSnmp.ini");
    WriteFile(path + ".new", "[HTTPPROXY]\nPort=" + std::to_string(port) +
                                 "\n[SNMP]\nNoLevel=4\nCommunity=public\n");
    ASSERT_EQ(rename((path + ".new").c_str(), path.c_str()), 0);
  }

  // Its own IPC directory: a silent controller's exchange holds the port
  // mutex for the library's whole time-out.
  Env HttpdEnv() const {
    return {{"KAV_DEVICE_DIR", devices_},
            {"KAV_IPC_DIR", dir_.File("ipc")},
            {"KAV_PROGRAM_FILES", dir_.File("pf")}};
  }

  // Until it listens; the controllers are attached in the background.
  void LaunchHttpd(std::vector<std::string> extra = {}, int wait_ms = 20000) {
    std::vector<std::string> argv = {BinDir() + "/kavhttpd", "--verbose", "--timeout",       "2",
                                     "--client-timeout",     "1",         "--max-body",      "4096",
                                     "--max-headers",        "20",        "--max-in-flight", "2"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    ASSERT_TRUE(httpd_.Start(argv, dir_.File("kavhttpd.log"), HttpdEnv()));
    ASSERT_TRUE(httpd_.WaitForLog("kavhttpd: serving\n", wait_ms)) << httpd_.log();
  }

  // Until it listens and both controllers are attached.
  void StartHttpd(std::vector<std::string> extra = {}) {
    LaunchHttpd(std::move(extra));
    for (const char* attached :
         {"controller #1 (SCSI port 2) attached", "controller #2 (SCSI port 9) attached"})
      ASSERT_TRUE(httpd_.WaitForLog(attached, 20000)) << httpd_.log();
  }

  HttpResult Curl(int port, const std::string& path, std::vector<std::string> extra = {}) {
    const std::string head = dir_.File("head"), body = dir_.File("body");
    std::vector<std::string> argv = {
        "curl", "-s", "--max-time", "20", "-D",
        head,   "-o", body,         "-w", "%{http_code} %{time_total}"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back("http://127.0.0.1:" + std::to_string(port) + path);
    RunResult run = RunProgram(argv, {}, 30000);
    HttpResult r;
    r.code = std::atoi(run.out.c_str());
    size_t space = run.out.find(' ');
    if (space != std::string::npos) r.seconds = std::atof(run.out.c_str() + space + 1);
    r.head = ReadFile(head);
    r.body = ReadFile(body);
    std::filesystem::remove(head);
    std::filesystem::remove(body);
    return r;
  }

  RunResult Kavsimctl(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {BinDir() + "/kavsimctl", "--device-dir", devices_};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(argv);
  }

  // The firmware's own answer to a request, through the library directly.
  std::string Direct(int scsi_port, const std::string& request) {
    setenv("KAV_DEVICE_DIR", devices_.c_str(), 1);
    setenv("KAV_IPC_DIR", dir_.File("ipc").c_str(), 1);
    auto* transport = new WinIoctlInterface;
    if (!transport->OpenPort(scsi_port)) {
      delete transport;
      return "";
    }
    CKavlib* library = AllocateCKavlib();
    library->Attach(transport);
    std::vector<uint8_t> response(kWebResponseCapacity);
    int length = 0;
    int status =
        library->WebPassThrough(reinterpret_cast<const uint8_t*>(request.data()),
                                static_cast<int>(request.size()), response.data(), &length);
    FreeCKavlib(library);
    return status == KAV_OK ? std::string(response.begin(), response.begin() + length) : "";
  }

  TempDir dir_;
  std::string devices_;
  int port_ = 0;
  Daemon kavsim_;
  Daemon httpd_;
};

TEST_F(HttpdEndToEnd, IndexListsTheControllersAsTheAgentNumbersThem) {
  StartHttpd();
  HttpResult index = Curl(port_, "/");
  ASSERT_EQ(index.code, 200) << index.body;
  EXPECT_NE(index.head.find("Content-Type: text/html"), std::string::npos);
  for (const char* text : {"<td>Controller#1</td><td>2</td><td>KV-1220</td>",
                           "<td>Controller#2</td><td>9</td><td>KV-1680</td>"})
    EXPECT_NE(index.body.find(text), std::string::npos) << text;
  for (int n : {1, 2}) {
    const std::string link = "http://127.0.0.1:" + std::to_string(port_ + n) + "/";
    EXPECT_NE(index.body.find("<a href=\"" + link + "\">"), std::string::npos) << link;
  }
  // Links name the host the browser used.
  EXPECT_NE(Curl(port_, "/", {"-H", "Host: localhost:1"})
                .body.find("http://localhost:" + std::to_string(port_ + 1) + "/"),
            std::string::npos);
  EXPECT_EQ(Curl(port_, "/nothing").code, 404);
  HttpResult post = Curl(port_, "/", {"-d", "x=1"});
  EXPECT_EQ(post.code, 405);
  EXPECT_NE(post.head.find("Allow: GET, HEAD"), std::string::npos);

  EXPECT_EQ(httpd_.Stop(SIGTERM), 0);
  EXPECT_NE(httpd_.log().find("kavhttpd: stopped"), std::string::npos);
}

TEST_F(HttpdEndToEnd, FirmwarePagesPassThroughByteForByte) {
  StartHttpd();
  HttpResult status = Curl(port_ + 1, "/");
  ASSERT_EQ(status.code, 200);
  EXPECT_NE(status.body.find("<td>Volume#01</td><td>Normal</td>"), std::string::npos);
  EXPECT_NE(Curl(port_ + 2, "/").body.find("<td>Archive</td><td>Degraded</td>"), std::string::npos);

  // The picture and the event log (ten pass-through pieces and more) arrive
  // exactly as the firmware sends them.
  for (const std::string path : {"/status.bmp", "/events"}) {
    HttpResult page = Curl(port_ + 1, path);
    ASSERT_EQ(page.code, 200) << path;
    std::string direct = Direct(2, "GET " + path + " HTTP/1.0\r\n\r\n");
    size_t body_at = direct.find("\r\n\r\n");
    ASSERT_NE(body_at, std::string::npos) << path;
    EXPECT_EQ(page.body, direct.substr(body_at + 4)) << path;
  }
  HttpResult events = Curl(port_ + 1, "/events");
  EXPECT_GT(events.body.size(), 10u * 1031);
  EXPECT_NE(events.body.find("<p id=\"end\">End of event log.</p>"), std::string::npos);
  EXPECT_NE(Curl(port_ + 1, "/status.bmp").head.find("Content-Type: image/bmp"), std::string::npos);

  // The firmware's own errors and redirects come back as it sends them.
  EXPECT_EQ(Curl(port_ + 1, "/missing").code, 404);
  EXPECT_EQ(Curl(port_ + 1, "/", {"-X", "DELETE"}).code, 501);
  HttpResult saved = Curl(port_ + 1, "/settings", {"-d", "name=rack-a&beeper=off&priority=high"});
  EXPECT_EQ(saved.code, 303);
  EXPECT_NE(saved.head.find("Location: /settings?saved=1"), std::string::npos);
  EXPECT_NE(Kavsimctl({"show", "--port", "2"})
                .out.find("web settings: name \"rack-a\", beeper off, priority high, 1 saved"),
            std::string::npos);
  HttpResult refused = Curl(port_ + 1, "/settings", {"-d", "priority=urgent"});
  EXPECT_EQ(refused.code, 400);
  EXPECT_NE(refused.body.find("The priority is low, medium or high."), std::string::npos);
}

TEST_F(HttpdEndToEnd, ErrorsAndLimitsGiveShortPlainAnswers) {
  StartHttpd();
  std::vector<std::string> many_fields;
  for (int i = 0; i < 21; ++i)
    many_fields.insert(many_fields.end(), {"-H", "X-" + std::to_string(i) + ": 1"});
  const std::string big(5000, 'a');
  struct Case {
    const char* what;
    int port_offset;
    std::vector<std::string> args;
    std::string path;
    int code;
    std::string body;
  } cases[] = {
      {"target not a path",
       1,
       {"--request-target", "settings"},
       "/",
       400,
       "400 Bad Request: the request target must be a path starting with /\n"},
      {"body over --max-body",
       1,
       {"--data-binary", big},
       "/settings",
       413,
       "413 Content Too Large: the request body is longer than 4096 bytes\n"},
      {"chunked body over --max-body",
       1,
       {"-H", "Transfer-Encoding: chunked", "--data-binary", big},
       "/settings",
       413,
       "413 Content Too Large: the request body is longer than 4096 bytes\n"},
      {"too many fields", 1, many_fields, "/", 431,
       "431 Request Header Fields Too Large: more than 20 header fields\n"},
      {"too long a head",
       1,
       {"-H", "X-Long: " + std::string(9000, 'b')},
       "/",
       431,
       "431 Request Header Fields Too Large: request line and header fields longer than 8192 "
       "bytes\n"},
      {"unknown index page",
       0,
       {},
       "/controller/3",
       404,
       "404 Not Found: no such page; controllers are listed at /\n"},
  };
  for (const Case& c : cases) {
    HttpResult r = Curl(port_ + c.port_offset, c.path, c.args);
    EXPECT_EQ(r.code, c.code) << c.what;
    EXPECT_EQ(r.body, c.body) << c.what;
    EXPECT_NE(r.head.find("Content-Type: text/plain"), std::string::npos) << c.what;
  }

  // A controller that answers with something that is not an HTTP response.
  ASSERT_EQ(Kavsimctl({"fault", "--port", "9", "status-letter", "on"}).exit_code, 0);
  HttpResult letter = Curl(port_ + 2, "/");
  EXPECT_EQ(letter.code, 502);
  EXPECT_EQ(letter.body,
            "502 Bad Gateway: controller #2 sent a response that cannot be passed on "
            "(no complete status line)\n");
  ASSERT_EQ(Kavsimctl({"fault", "--port", "9", "status-letter", "off"}).exit_code, 0);
  // A reply larger than any exchange can take.
  ASSERT_EQ(Kavsimctl({"fault", "--port", "9", "oversize-reply", "on"}).exit_code, 0);
  HttpResult oversize = Curl(port_ + 2, "/");
  EXPECT_EQ(oversize.code, 502);
  EXPECT_EQ(oversize.body,
            "502 Bad Gateway: controller #2: the exchange failed (library status 5)\n");
  ASSERT_EQ(Kavsimctl({"fault", "--port", "9", "oversize-reply", "off"}).exit_code, 0);
  EXPECT_EQ(Curl(port_ + 2, "/").code, 200);
}

// Requests whose body framing is in doubt, or whose fields carry bytes no
// field may carry, are answered by kavhttpd, never reach the firmware, and
// end their connection (where the next request would start is not known).
TEST_F(HttpdEndToEnd, DoubtfulFramingAndBadFieldsAreRefusedBeforeTheFirmware) {
  using std::string_literals::operator""s;
  StartHttpd();
  struct Case {
    const char* what;
    std::string fields;  // after the request line and Host
    std::string body;
    int code;
    std::string answer;
  } cases[] = {
      {"two equal Content-Length fields", "Content-Length: 6\r\nContent-Length: 6\r\n", "name=a",
       400, "400 Bad Request: more than one Content-Length field\n"},
      {"two different Content-Length fields", "Content-Length: 6\r\nContent-Length: 2\r\n",
       "name=a", 400, "400 Bad Request: more than one Content-Length field\n"},
      {"Content-Length and Transfer-Encoding",
       "Content-Length: 6\r\nTransfer-Encoding: chunked\r\n", "6\r\nname=a\r\n0\r\n\r\n", 400,
       "400 Bad Request: both Content-Length and Transfer-Encoding; the body's length is "
       "ambiguous\n"},
      {"Transfer-Encoding and Content-Length",
       "Transfer-Encoding: chunked\r\nContent-Length: 6\r\n", "6\r\nname=a\r\n0\r\n\r\n", 400,
       "400 Bad Request: both Content-Length and Transfer-Encoding; the body's length is "
       "ambiguous\n"},
      {"NUL in a field", "X-Note: a\0b\r\nContent-Length: 6\r\n"s, "name=a", 400,
       "400 Bad Request: header field X-Note contains a NUL byte\n"},
      {"NUL in the last field", "Content-Length: 6\r\nX-Note: a\0\r\n"s, "name=a", 400,
       "400 Bad Request: header field X-Note contains a NUL byte\n"},
      {"control character in a field", "X-Note: a\x01z\r\nContent-Length: 6\r\n", "name=a", 400,
       "400 Bad Request: header field X-Note contains a control character\n"},
      {"bare CR in a field", "X-Note: a\rz\r\nContent-Length: 6\r\n", "name=a", 400,
       "400 Bad Request: header field X-Note contains a control character\n"},
      {"unknown transfer coding", "Transfer-Encoding: xchunked\r\n", "6\r\nname=a\r\n0\r\n\r\n",
       501, "501 Not Implemented: the transfer coding xchunked is not supported (only chunked)\n"},
      {"a coding before chunked", "Transfer-Encoding: gzip, chunked\r\n",
       "6\r\nname=a\r\n0\r\n\r\n", 501,
       "501 Not Implemented: the transfer coding gzip is not supported (only chunked)\n"},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case names its own target, so the log shows whether it was forwarded.
    const std::string target = "/settings?case=" + std::to_string(++n);
    for (int port : {port_, port_ + 1}) {
      RawResult r = RawRequest(
          port, "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + c.fields + "\r\n" + c.body);
      EXPECT_EQ(r.status_line, "HTTP/1.1 " + std::to_string(c.code) +
                                   (c.code == 400 ? " Bad Request" : " Not Implemented"))
          << c.what << " on port " << port;
      EXPECT_EQ(r.body, c.answer) << c.what;
      EXPECT_NE(r.head.find("Content-Type: text/plain"), std::string::npos) << c.what;
      EXPECT_NE(r.head.find("Connection: close"), std::string::npos) << c.what;
      EXPECT_TRUE(r.closed) << c.what;
    }
    EXPECT_EQ(httpd_.log().find("POST " + target + " forwarded"), std::string::npos) << c.what;
  }
  // TE names the codings the client takes in a response: only a preference,
  // and no reason to refuse a request.
  RawResult te = RawRequest(port_ + 1,
                            "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nTE: xchunked\r\n"
                            "Connection: close\r\n\r\n");
  EXPECT_EQ(te.status_line, "HTTP/1.1 200 OK");
  EXPECT_NE(te.body.find("<td>Volume#01</td>"), std::string::npos);
  // A tab is allowed in a field, and a well-framed body still arrives whole.
  RawResult chunked = RawRequest(port_ + 1,
                                 "POST /settings HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Note: a\tb\r\n"
                                 "Transfer-Encoding: chunked\r\nConnection: close\r\n\r\n"
                                 "b\r\nname=rack-c\r\n0\r\n\r\n");
  EXPECT_EQ(chunked.status_line, "HTTP/1.1 303 See Other");
  EXPECT_NE(Kavsimctl({"show", "--port", "2"}).out.find("web settings: name \"rack-c\""),
            std::string::npos);
}

// Slow clients from one address take at most --max-per-address of a port's
// connections: a client from another address is answered while they hold
// theirs, and the ones over the limit are closed at once, with no reply.
TEST_F(HttpdEndToEnd, SlowClientsFromOneAddressDoNotKeepOthersOut) {
  // Longer than the other client waits: nothing is freed by a time-out.
  StartHttpd({"--client-timeout", "60"});
  constexpr int kSlow = 200;
  std::vector<int> slow;
  for (int i = 0; i < kSlow; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port_));
    connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);  // completes in the background
    slow.push_back(fd);
  }
  // Each sends part of a head as soon as it is connected, then nothing.
  const std::string part = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  std::vector<bool> sent(kSlow, false);
  WaitUntil(
      [&] {
        int pending = 0;
        for (int i = 0; i < kSlow; ++i) {
          if (sent[i]) continue;
          pollfd p = {slow[i], POLLOUT, 0};
          int error = 0;
          socklen_t size = sizeof error;
          if (poll(&p, 1, 0) == 1 &&
              getsockopt(slow[i], SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0) {
            send(slow[i], part.data(), part.size(), MSG_NOSIGNAL);
            sent[i] = true;
          } else {
            ++pending;
          }
        }
        return pending == 0;
      },
      5000);

  // 127.0.0.2 is loopback too: another address.
  HttpResult other = Curl(port_, "/", {"--interface", "127.0.0.2", "--max-time", "30"});
  EXPECT_EQ(other.code, 200)
      << "the other address was not answered while the slow clients held the port";

  // The slow address keeps 16 (the default) connections; the rest were closed
  // without a byte of reply.
  auto state = [&](int fd) {  // 1 open, 0 closed, -1 got a reply
    char byte;
    ssize_t n = recv(fd, &byte, 1, MSG_DONTWAIT | MSG_PEEK);
    if (n > 0) return -1;
    if (n == 0 || errno == ECONNRESET) return 0;
    return 1;
  };
  int open = 0, replied = 0;
  WaitUntil(
      [&] {
        open = replied = 0;
        for (int fd : slow) {
          const int s = state(fd);
          open += s == 1;
          replied += s == -1;
        }
        return open <= 16;
      },
      10000);
  EXPECT_EQ(open, 16);
  EXPECT_EQ(replied, 0);
  // Its own next connection is closed the same way while it holds them.
  RawResult over = RawRequest(port_, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  EXPECT_TRUE(over.closed);
  EXPECT_EQ(over.status_line, "");
  for (int fd : slow) close(fd);
  // Once they are gone, it is served again.
  EXPECT_TRUE(WaitUntil([&] { return Curl(port_, "/").code == 200; }, 10000));
}

TEST_F(HttpdEndToEnd, AStalledControllerCostsTheOtherNothing) {
  StartHttpd({"--timeout", "4"});
  ASSERT_EQ(Kavsimctl({"fault", "--port", "9", "no-answer", "on"}).exit_code, 0);
  // Two requests wait for controller #2, which never answers ...
  HttpResult stalled[2];
  std::atomic<int> stalled_done{0};  // read before the threads are joined
  std::thread waiting[2];
  for (int i = 0; i < 2; ++i) {
    waiting[i] = std::thread([&, i] {
      TempDir own;
      const std::string body = own.File("body");
      RunResult run = RunProgram(
          {"curl", "-s", "--max-time", "20", "-o", body, "-w", "%{http_code} %{time_total}",
           "http://127.0.0.1:" + std::to_string(port_ + 2) + "/"},
          {}, 30000);
      stalled[i].code = std::atoi(run.out.c_str());
      stalled[i].seconds = std::atof(run.out.c_str() + run.out.find(' ') + 1);
      stalled[i].body = ReadFile(body);
      ++stalled_done;
    });
  }
  auto forwarded = [&] {
    const std::string log = httpd_.log();
    size_t count = 0;
    for (size_t at = log.find("controller #2: GET / forwarded"); at != std::string::npos;
         at = log.find("controller #2: GET / forwarded", at + 1))
      ++count;
    return count;
  };
  ASSERT_TRUE(WaitUntil([&] { return forwarded() == 2; }, 3000)) << httpd_.log();
  // ... a third finds its queue full ...
  HttpResult busy = Curl(port_ + 2, "/");
  EXPECT_EQ(busy.code, 503);
  EXPECT_EQ(busy.body,
            "503 Service Unavailable: controller #2 already has 2 requests in flight; "
            "try again later\n");
  // ... while controller #1 and the index answer as usual meanwhile.
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Curl(port_ + 1, "/").code, 200);
    EXPECT_EQ(Curl(port_, "/").code, 200);
  }
  EXPECT_EQ(stalled_done.load(), 0) << "controller #1 was answered only after the stalled requests";
  for (std::thread& t : waiting) t.join();
  for (const HttpResult& s : stalled) {
    EXPECT_EQ(s.code, 504);
    EXPECT_EQ(s.body, "504 Gateway Timeout: controller #2 did not answer within 4 s\n");
    // The bound is --timeout; the margin only allows for a loaded machine.
    EXPECT_GE(s.seconds, 3.9);
    EXPECT_LT(s.seconds, 12.0);
  }
  // A stop does not wait for the library's own time-out of the stalled exchange.
  int elapsed_ms = 0;
  EXPECT_EQ(httpd_.Stop(SIGTERM, 10000, &elapsed_ms), 0);
  EXPECT_NE(httpd_.log().find("controller #2 is still in an exchange"), std::string::npos);
}

// Started while controller #2's firmware stalls, kavhttpd serves the index and
// controller #1 at once, answers 503 for controller #2 and says why, and
// attaches it once it answers again, without a restart.
TEST_F(HttpdEndToEnd, ServesAtOnceWhileAControllerStallsAndAttachesItOnceItAnswers) {
  ASSERT_EQ(Kavsimctl({"fault", "--port", "9", "no-answer", "on"}).exit_code, 0);
  // Attaching a stalled controller takes the library's exchange time-outs
  // (a minute); listening must not wait for it.
  LaunchHttpd({}, 5000);
  ASSERT_TRUE(httpd_.WaitForLog("controller #1 (SCSI port 2) attached", 5000)) << httpd_.log();
  EXPECT_EQ(Curl(port_ + 1, "/").code, 200);
  HttpResult index = Curl(port_, "/");
  ASSERT_EQ(index.code, 200);
  EXPECT_NE(index.body.find("<td>Controller#1</td><td>2</td><td>KV-1220</td>"), std::string::npos);
  EXPECT_NE(index.body.find("<td>attached</td>"), std::string::npos) << index.body;
  EXPECT_NE(index.body.find("<td>Controller#2</td><td>9</td>"), std::string::npos) << index.body;

  HttpResult waiting = Curl(port_ + 2, "/settings");
  EXPECT_EQ(waiting.code, 503);
  EXPECT_NE(waiting.head.find("Retry-After: "), std::string::npos) << waiting.head;
  EXPECT_NE(waiting.body.find("503 Service Unavailable: controller #2 (SCSI port 9) is "),
            std::string::npos)
      << waiting.body;
  // Overdue past --timeout, the attempt counts as a stall: logged, and shown.
  ASSERT_TRUE(httpd_.WaitForLog("controller #2 (SCSI port 9): not answering", 10000))
      << httpd_.log();
  EXPECT_NE(Curl(port_, "/").body.find("<td>not answering yet"), std::string::npos);
  waiting = Curl(port_ + 2, "/");
  EXPECT_EQ(waiting.code, 503);
  EXPECT_NE(waiting.body.find("controller #2 (SCSI port 9) is not answering yet; kavhttpd keeps "
                              "trying to attach it"),
            std::string::npos)
      << waiting.body;
  EXPECT_EQ(httpd_.log().find("controller #2 (SCSI port 9) attached"), std::string::npos);

  ASSERT_EQ(Kavsimctl({"fault", "--port", "9", "no-answer", "off"}).exit_code, 0);
  ASSERT_TRUE(httpd_.WaitForLog("controller #2 answers again", 40000)) << httpd_.log();
  ASSERT_TRUE(httpd_.WaitForLog("controller #2 (SCSI port 9) attached: KV-1680", 5000))
      << httpd_.log();
  HttpResult pages = Curl(port_ + 2, "/");
  EXPECT_EQ(pages.code, 200);
  EXPECT_NE(pages.body.find("<td>Archive</td><td>Degraded</td>"), std::string::npos);
  index = Curl(port_, "/");
  EXPECT_NE(index.body.find("<td>Controller#2</td><td>9</td><td>KV-1680</td>"), std::string::npos);
  EXPECT_EQ(index.body.find("not answering"), std::string::npos) << index.body;
}

TEST_F(HttpdEndToEnd, ASlowClientIsDisconnectedAndHoldsNobodyUp) {
  StartHttpd();
  int slow = ConnectTo(port_ + 1);
  ASSERT_GE(slow, 0);
  const std::string part = "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  ASSERT_EQ(send(slow, part.data(), part.size(), 0), static_cast<ssize_t>(part.size()));
  EXPECT_EQ(Curl(port_ + 1, "/").code, 200);
  // Silent for longer than --client-timeout: the server hangs up.
  timeval wait = {10, 0};
  setsockopt(slow, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  char byte;
  Clock::time_point start = Clock::now();
  EXPECT_EQ(recv(slow, &byte, 1, 0), 0);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(9));
  close(slow);
}

TEST_F(HttpdEndToEnd, FollowsThePortOfTheSettingsFile) {
  StartHttpd();
  const int moved = FreePortRun(2);
  ASSERT_GT(moved, 0);
  WriteSettings(moved);
  ASSERT_TRUE(WaitUntil([&] { return Curl(moved + 1, "/").code == 200; }, 10000)) << httpd_.log();
  EXPECT_EQ(Curl(moved, "/").code, 200);
  EXPECT_EQ(Curl(port_, "/").code, 0);  // nobody listens there any more
  EXPECT_NE(httpd_.log().find("port changed from " + std::to_string(port_) + " to " +
                              std::to_string(moved)),
            std::string::npos);
}

// kavsnmpd's line format: outside the journal each line starts with the
// local time and the program's name; under systemd (JOURNAL_STREAM names
// stderr) with journald's level and nothing else. The port's line says where
// the port came from.
TEST_F(HttpdEndToEnd, LogLinesCarryTimeStampsOrJournalLevels) {
  const std::string settings = dir_.File("pf") + "/KVADM/SNMP/KavSnmp.ini";
  const std::string port_line = "port " + std::to_string(port_) + " from " + settings;
  auto lines = [](const std::string& log) {
    std::vector<std::string> all;
    for (size_t at = 0, end; (end = log.find('\n', at)) != std::string::npos; at = end + 1)
      all.push_back(log.substr(at, end - at));
    return all;
  };
  LaunchHttpd();
  const std::string plain = httpd_.log();
  ASSERT_FALSE(lines(plain).empty());
  for (const std::string& line : lines(plain)) {
    // "2026-12-13 13:02:01.234 kavhttpd: ..."
    ASSERT_GE(line.size(), 34u) << plain;
    EXPECT_EQ(line.substr(4, 1) + line.substr(7, 1) + line.substr(10, 1) + line.substr(13, 1) +
                  line.substr(16, 1) + line.substr(19, 1) + line.substr(23, 11),
              "-- ::. kavhttpd: ")
        << line;
  }
  EXPECT_NE(plain.find(" kavhttpd: " + port_line + "\n"), std::string::npos) << plain;
  EXPECT_EQ(httpd_.Stop(SIGTERM), 0);

  const std::string journal_log = dir_.File("journal.log");
  WriteFile(journal_log, "");
  struct stat st {};
  ASSERT_EQ(stat(journal_log.c_str(), &st), 0);
  Env env = HttpdEnv();
  env["JOURNAL_STREAM"] = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  Daemon journal;
  ASSERT_TRUE(journal.Start({BinDir() + "/kavhttpd"}, journal_log, env));
  ASSERT_TRUE(journal.WaitForLog("<6>serving\n", 20000)) << journal.log();
  const std::string levelled = journal.log();
  for (const std::string& line : lines(levelled)) {
    ASSERT_GE(line.size(), 4u) << levelled;
    EXPECT_TRUE(line[0] == '<' && line[1] >= '3' && line[1] <= '7' && line[2] == '>') << line;
  }
  for (const std::string& line : {std::string("<6>2 controller(s) found"), "<6>" + port_line})
    EXPECT_NE(levelled.find(line + "\n"), std::string::npos) << line << "\n" << levelled;
  EXPECT_EQ(levelled.find("kavhttpd:"), std::string::npos) << levelled;
  EXPECT_EQ(journal.Stop(SIGTERM), 0);
}

TEST_F(HttpdEndToEnd, CommandLine) {
  RunResult help = RunProgram({BinDir() + "/kavhttpd", "--help"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_NE(help.out.find("Usage: kavhttpd"), std::string::npos);
  RunResult version = RunProgram({BinDir() + "/kavhttpd", "--version"});
  EXPECT_EQ(version.exit_code, 0);
  EXPECT_EQ(version.out, "kavhttpd 1.0\n");
  RunResult bad = RunProgram({BinDir() + "/kavhttpd", "--timeout", "0"});
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_NE(bad.err.find("--timeout takes a whole number from 1 to 600"), std::string::npos);
  Env none = HttpdEnv();
  none["KAV_DEVICE_DIR"] = dir_.File("ipc");  // no controller endpoints there
  RunResult empty = RunProgram({BinDir() + "/kavhttpd"}, none);
  EXPECT_EQ(empty.exit_code, 1);
  EXPECT_NE(empty.err.find("no controller found"), std::string::npos);
}

// An administrator's visit in a real browser: the index, a controller's
// status page with its picture, the event log, and the settings form.
TEST_F(HttpdEndToEnd, BrowserManagesASimulatedController) {
  StartHttpd();
  Browser browser;
  std::string error;
  ASSERT_TRUE(browser.Start(dir_.path(), &error)) << error << "\n"
                                                  << ReadFile(dir_.File("chromium.log"));
  const std::string index = "http://127.0.0.1:" + std::to_string(port_) + "/";
  const std::string controller = "http://127.0.0.1:" + std::to_string(port_ + 1) + "/";
  nlohmann::json value;

  ASSERT_TRUE(browser.Navigate(index, &error)) << error;
  ASSERT_TRUE(browser.Evaluate("document.querySelector('#controllers').innerText", &value, &error))
      << error;
  EXPECT_NE(value.get<std::string>().find("KV-1680"), std::string::npos) << value;

  ASSERT_TRUE(
      browser.EvaluateAndWaitForLoad("document.querySelector('#controllers a').click()", &error))
      << error;
  ASSERT_TRUE(browser.Evaluate("location.href", &value, &error)) << error;
  EXPECT_EQ(value, controller);
  ASSERT_TRUE(browser.Evaluate(
      "Array.from(document.querySelectorAll('#volumes tr')).map(r => r.innerText).join('|')",
      &value, &error))
      << error;
  EXPECT_NE(value.get<std::string>().find("Volume#01\tNormal\t1\t1000000"), std::string::npos)
      << value;
  ASSERT_TRUE(
      browser.Evaluate("new Promise(ok => { const i = document.getElementById('status-picture');"
                       " i.complete ? ok(i.naturalWidth) : i.onload = () => ok(i.naturalWidth); })",
                       &value, &error))
      << error;
  EXPECT_EQ(value, 64);  // the picture came through and decoded
  const std::string shot = dir_.File("kavhttpd-status.png");
  ASSERT_TRUE(browser.Screenshot(shot, &error)) << error;
  EXPECT_EQ(ReadFile(shot).substr(0, 4), "\x89PNG");
  if (const char* keep = getenv("KAV_SCREENSHOT_DIR"))
    std::filesystem::copy_file(shot, std::string(keep) + "/kavhttpd-status.png",
                               std::filesystem::copy_options::overwrite_existing);

  ASSERT_TRUE(browser.EvaluateAndWaitForLoad(
      "document.querySelector('nav a[href=\"/events\"]').click()", &error))
      << error;
  ASSERT_TRUE(
      browser.Evaluate("document.querySelectorAll('#events tr').length + ' ' + "
                       "document.getElementById('end').innerText",
                       &value, &error))
      << error;
  EXPECT_EQ(value, "129 End of event log.");

  ASSERT_TRUE(browser.Navigate(controller + "settings", &error)) << error;
  ASSERT_TRUE(browser.EvaluateAndWaitForLoad(
      "document.querySelector('input[name=name]').value = 'rack-b';"
      "document.querySelector('select[name=beeper]').value = 'off';"
      "document.querySelector('select[name=priority]').value = 'low';"
      "document.getElementById('settings').requestSubmit()",
      &error))
      << error;
  ASSERT_TRUE(
      browser.Evaluate("location.href + ' ' + document.getElementById('saved').innerText + ' ' +"
                       "document.querySelector('input[name=name]').value",
                       &value, &error))
      << error;
  EXPECT_EQ(value, controller + "settings?saved=1 Settings saved. rack-b");
  EXPECT_NE(Kavsimctl({"show", "--port", "2"})
                .out.find("web settings: name \"rack-b\", beeper off, priority low, 1 saved"),
            std::string::npos);
}

}  // namespace
}  // namespace kavit
