// The metrics listener; see MetricsHttp.h.
#include "host/metrics/MetricsHttp.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <algorithm>

namespace kavhost {
namespace {

// Prometheus servers scrape one at a time each; a few connections at once
// are plenty, and each may hold a thread while it waits for the walk.
constexpr unsigned kMaxConnections = 16;
constexpr unsigned kClientTimeoutSeconds = 30;

MHD_Result Reply(MHD_Connection* connection, unsigned code, const std::string& body,
                 const char* type, const char* allow = nullptr) {
  MHD_Response* response = MHD_create_response_from_buffer(
      body.size(), const_cast<char*>(body.data()), MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) return MHD_NO;
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, type);
  if (allow != nullptr) MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, allow);
  MHD_Result result = MHD_queue_response(connection, code, response);
  MHD_destroy_response(response);
  return result;
}

// A listening socket on IPV4:PORT, or -1 with the reason.
int Listen(const std::string& address, std::string* error) {
  size_t colon = address.rfind(':');
  sockaddr_in where{};
  where.sin_family = AF_INET;
  if (colon == std::string::npos ||
      inet_pton(AF_INET, address.substr(0, colon).c_str(), &where.sin_addr) != 1) {
    *error = "bad metrics address '" + address + "'";
    return -1;
  }
  const long port = std::strtol(address.c_str() + colon + 1, nullptr, 10);
  where.sin_port = htons(static_cast<uint16_t>(port));
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::string("cannot open a socket for the metrics: ") + strerror(errno);
    return -1;
  }
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || listen(fd, 64) != 0) {
    *error = "cannot serve metrics on " + address + ": " + strerror(errno);
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

MetricsHttp::~MetricsHttp() { Stop(); }

bool MetricsHttp::Start(const std::string& address, std::chrono::milliseconds longest,
                        Render render, std::string* error) {
  render_ = std::move(render);
  longest_ = longest;
  fd_ = Listen(address, error);
  if (fd_ < 0) return false;
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (getsockname(fd_, reinterpret_cast<sockaddr*>(&bound), &length) == 0)
    port_ = ntohs(bound.sin_port);
  daemon_ = MHD_start_daemon(
      MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION | MHD_USE_ERROR_LOG, 0,
      nullptr, nullptr, &MetricsHttp::Handle, this, MHD_OPTION_LISTEN_SOCKET,
      static_cast<MHD_socket>(fd_), MHD_OPTION_CONNECTION_LIMIT, kMaxConnections,
      MHD_OPTION_CONNECTION_TIMEOUT, kClientTimeoutSeconds, MHD_OPTION_END);
  if (daemon_ == nullptr) {
    *error = "cannot start the metrics listener on " + address;
    close(fd_);
    fd_ = -1;
    return false;
  }
  return true;
}

void MetricsHttp::Stop() {
  if (daemon_ != nullptr) {
    MHD_stop_daemon(daemon_);
    daemon_ = nullptr;
  }
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
}

std::chrono::milliseconds MetricsHttp::ScrapeWait(const char* timeout_header,
                                                  std::chrono::milliseconds longest) {
  if (timeout_header == nullptr) return longest;
  char* end = nullptr;
  errno = 0;
  const double seconds = std::strtod(timeout_header, &end);
  if (end == timeout_header || *end != '\0' || errno != 0 || !std::isfinite(seconds) ||
      seconds <= 0)
    return longest;
  // Leave a fifth of the scraper's time (at most a second) for the answer to
  // travel: a scrape that runs out of time loses every series at once.
  const double margin = std::min(seconds / 5, 1.0);
  const double wait_ms = (seconds - margin) * 1000;
  if (wait_ms >= static_cast<double>(longest.count())) return longest;
  return std::chrono::milliseconds(static_cast<int64_t>(wait_ms));
}

MHD_Result MetricsHttp::Handle(void* self, MHD_Connection* connection, const char* url,
                               const char* method, const char* /*version*/, const char* /*upload*/,
                               size_t* upload_size, void** state) {
  // The first call only announces the request; a body (none expected) would
  // come in the calls after.
  if (*state == nullptr) {
    *state = self;
    return MHD_YES;
  }
  if (*upload_size != 0) {
    *upload_size = 0;
    return MHD_YES;
  }
  const bool head = std::strcmp(method, MHD_HTTP_METHOD_HEAD) == 0;
  if (!head && std::strcmp(method, MHD_HTTP_METHOD_GET) != 0)
    return Reply(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "only GET and HEAD\n",
                 "text/plain; charset=utf-8", "GET, HEAD");
  if (std::strcmp(url, "/metrics") != 0)
    return Reply(connection, MHD_HTTP_NOT_FOUND, "the metrics are at /metrics\n",
                 "text/plain; charset=utf-8");
  auto* http = static_cast<MetricsHttp*>(self);
  const char* timeout = MHD_lookup_connection_value(connection, MHD_HEADER_KIND,
                                                    "X-Prometheus-Scrape-Timeout-Seconds");
  const std::string body = http->render_(ScrapeWait(timeout, http->longest_));
  return Reply(connection, MHD_HTTP_OK, body, kExpositionType);
}

}  // namespace kavhost
