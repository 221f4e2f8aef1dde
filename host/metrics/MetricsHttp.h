// The metrics endpoint's HTTP listener, on libmicrohttpd: GET (or HEAD)
// /metrics answers the text exposition format with its version in the
// Content-Type; every other path is 404 and every other method 405. A scrape
// may wait for the controllers' walk, so each connection has a thread of its
// own, and their number is bounded.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include <microhttpd.h>

namespace kavhost {

// The exposition's media type, with the format's version as Prometheus
// expects it.
inline constexpr const char* kExpositionType = "text/plain; version=0.0.4; charset=utf-8";

class MetricsHttp {
 public:
  // Writes the exposition; `wait` is how long the scrape may wait for fresh
  // figures, from the scraper's own time-out when it says it.
  using Render = std::function<std::string(std::chrono::milliseconds wait)>;

  MetricsHttp() = default;
  ~MetricsHttp();
  MetricsHttp(const MetricsHttp&) = delete;
  MetricsHttp& operator=(const MetricsHttp&) = delete;

  // address: IPV4:PORT (port 0 picks a free one); a scrape waits at most
  // `longest` for fresh figures.
  bool Start(const std::string& address, std::chrono::milliseconds longest, Render render,
             std::string* error);
  // Stops listening and waits for the connections' threads.
  void Stop();
  int port() const { return port_; }

  // How long a scrape may wait: at most `longest`, and well inside the
  // scraper's time-out when its X-Prometheus-Scrape-Timeout-Seconds header
  // gives one (null or unreadable: none).
  static std::chrono::milliseconds ScrapeWait(const char* timeout_header,
                                              std::chrono::milliseconds longest);

 private:
  static MHD_Result Handle(void* self, MHD_Connection* connection, const char* url,
                           const char* method, const char* version, const char* upload,
                           size_t* upload_size, void** state);

  Render render_;
  std::chrono::milliseconds longest_{0};
  MHD_Daemon* daemon_ = nullptr;
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace kavhost
