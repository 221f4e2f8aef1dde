// kavhttpd: serves the web pages of the controllers' firmware to browsers,
// through the library's web pass-through.
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "httpd/Controllers.h"
#include "httpd/HttpdLog.h"
#include "httpd/HttpdOptions.h"
#include "httpd/ProxyServer.h"
#include "httpd/SettingsPort.h"

namespace {

using namespace kavhttpd;

std::unique_ptr<ProxyServer> Serve(const HttpdOptions& options,
                                   const std::vector<Controller*>& controllers, int port,
                                   std::string* error) {
  auto server = std::make_unique<ProxyServer>(options, controllers);
  if (!server->Start(port, error)) return nullptr;
  LogInfo("serving: the index at http://%s:%d/", options.address.c_str(), port);
  for (Controller* c : controllers) {
    if (port + c->number() <= 65535)
      LogInfo("controller #%d (SCSI port %d) at http://%s:%d/", c->number(), c->port(),
              options.address.c_str(), port + c->number());
  }
  return server;
}

}  // namespace

int main(int argc, char** argv) {
  HttpdOptions options;
  std::string error;
  if (!ParseHttpdOptions(argc, argv, &options, &error)) {
    fprintf(stderr, "kavhttpd: %s\n", error.c_str());
    return 2;
  }
  if (options.help) {
    fputs(HttpdUsage().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    fputs(HttpdVersion().c_str(), stdout);
    return 0;
  }
  SetVerbose(options.verbose);
  signal(SIGPIPE, SIG_IGN);
  // SIGTERM and SIGINT are taken by the main loop alone: every thread started
  // from here on has them blocked.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);

  // Only the driver's probe is waited for here; each controller's worker
  // attaches it meanwhile, so a stalled firmware delays no listener.
  std::vector<std::unique_ptr<Controller>> owned =
      DiscoverControllers(options.max_in_flight, options.timeout_s);
  if (owned.empty()) {
    LogError("no controller found");
    return 1;
  }
  std::vector<Controller*> controllers;
  for (auto& c : owned) controllers.push_back(c.get());
  LogInfo("%zu controller(s) found", controllers.size());

  std::string note;
  std::string origin;
  const bool from_settings = options.port == 0;
  int port = from_settings ? ReadSettingsPort(&note, &origin) : options.port;
  if (!note.empty()) LogInfo("%s", note.c_str());
  if (from_settings) LogInfo("port %d %s", port, origin.c_str());
  std::unique_ptr<ProxyServer> server = Serve(options, controllers, port, &error);
  if (!server) {
    LogError("%s", error.c_str());
    return 1;
  }
  LogInfo("serving");

  // Once a second: a stop signal, a controller's stall, or a changed port in
  // the settings file.
  int last_read = port;
  int stopped_by = 0;
  while (stopped_by == 0) {
    timespec second = {1, 0};
    int got = sigtimedwait(&stop_signals, nullptr, &second);
    if (got == SIGTERM || got == SIGINT) {
      stopped_by = got;
      break;
    }
    for (Controller* c : controllers) c->CheckStall();
    if (!from_settings) continue;
    int wanted = ReadSettingsPort(&note);
    if (wanted == last_read) continue;
    last_read = wanted;
    if (!note.empty()) LogInfo("%s", note.c_str());
    if (wanted == port) continue;
    LogInfo("the settings file's port changed from %d to %d", port, wanted);
    server.reset();
    std::unique_ptr<ProxyServer> next = Serve(options, controllers, wanted, &error);
    if (next) {
      server = std::move(next);
      port = wanted;
      continue;
    }
    LogError("%s; staying on port %d", error.c_str(), port);
    server = Serve(options, controllers, port, &error);
    if (!server) {
      LogError("%s", error.c_str());
      return 1;
    }
  }

  LogInfo("stopping (%s)", stopped_by == SIGINT ? "SIGINT" : "SIGTERM");
  server.reset();
  // An exchange with a controller that stopped answering ends only with the
  // library's time-out; do not wait that long to exit.
  bool all_idle = true;
  for (Controller* c : controllers) {
    if (!c->Stop(2000)) {
      LogInfo("controller #%d is still in an exchange; not waiting for it", c->number());
      all_idle = false;
    }
  }
  if (!all_idle) {
    fflush(stderr);
    _exit(0);
  }
  owned.clear();
  LogInfo("stopped");
  return 0;
}
