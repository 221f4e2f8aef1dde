// The listeners of one base port: the index at the base port, and controller
// N's pages at base port + N, each an HTTP server of libmicrohttpd with its
// own polling thread.
//
// A request for a controller is read whole (within the limits), handed to the
// controller's worker, and its connection is suspended meanwhile, so waiting
// requests hold no thread. The worker's answer, the deadline (504) or a stop
// (503) resumes it, whichever comes first.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "httpd/Controllers.h"
#include "httpd/HttpdOptions.h"

namespace kavhttpd {

class ProxyServer {
 public:
  // The controllers must outlive the server.
  ProxyServer(const HttpdOptions& options, std::vector<Controller*> controllers);
  ~ProxyServer();  // Stop()
  ProxyServer(const ProxyServer&) = delete;
  ProxyServer& operator=(const ProxyServer&) = delete;

  // Binds the index to base_port on the options' address and each controller
  // to base_port + its number (one not attached yet answers 503 there). False (with *error) only
  // when the index cannot be served; a controller port that cannot be bound is logged and shown on
  // the index.
  bool Start(int base_port, std::string* error);
  // Stops taking connections, answers requests still waiting with 503, and
  // closes every listener.
  void Stop();
  int base_port() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace kavhttpd
