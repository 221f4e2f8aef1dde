// kav-alert-receiver: Alertmanager's webhook receiver for the drill. Each POST
// body is appended to the output file with its arrival time (see
// NotificationFile.h), so a script can say when each notification came.
#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>

#include "kav/version.h"
#include "tools/alert-receiver/NotificationFile.h"
#include "tools/alert-receiver/ReceiverOptions.h"

namespace {

using namespace kavalert;

struct Receiver {
  NotificationFile file;
  size_t max_body = 0;
};

// One request's body as it comes in; `too_large` once it passed the bound
// (the rest is read and dropped, so the client gets its 413).
struct Upload {
  std::string body;
  bool too_large = false;
};

MHD_Result Reply(MHD_Connection* connection, unsigned code, const char* text) {
  MHD_Response* response = MHD_create_response_from_buffer(strlen(text), const_cast<char*>(text),
                                                           MHD_RESPMEM_PERSISTENT);
  if (response == nullptr) return MHD_NO;
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, "text/plain");
  if (code == MHD_HTTP_METHOD_NOT_ALLOWED) MHD_add_response_header(response, "Allow", "POST");
  MHD_Result result = MHD_queue_response(connection, code, response);
  MHD_destroy_response(response);
  return result;
}

double Now() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

MHD_Result Handle(void* cls, MHD_Connection* connection, const char* url, const char* method,
                  const char*, const char* data, size_t* data_size, void** con_cls) {
  Receiver& receiver = *static_cast<Receiver*>(cls);
  const bool post = strcmp(method, MHD_HTTP_METHOD_POST) == 0;
  if (!post) {
    if (strcmp(method, MHD_HTTP_METHOD_GET) == 0 && strcmp(url, "/-/ready") == 0)
      return Reply(connection, MHD_HTTP_OK, "ready\n");
    return Reply(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "only POST is taken\n");
  }
  auto* upload = static_cast<Upload*>(*con_cls);
  if (upload == nullptr) {  // the head only: the body follows in later calls
    *con_cls = new Upload;
    return MHD_YES;
  }
  if (*data_size > 0) {
    if (!upload->too_large && upload->body.size() + *data_size <= receiver.max_body)
      upload->body.append(data, *data_size);
    else
      upload->too_large = true;
    *data_size = 0;
    return MHD_YES;
  }
  // The whole body is in: the line is written before the answer, so that a
  // 200 means the notification is in the file.
  const double arrival = Now();
  if (upload->too_large) return Reply(connection, MHD_HTTP_CONTENT_TOO_LARGE, "body too large\n");
  if (upload->body.empty()) return Reply(connection, MHD_HTTP_BAD_REQUEST, "empty body\n");
  if (!receiver.file.Append(NotificationLine(arrival, upload->body))) {
    fprintf(stderr, "kav-alert-receiver: a notification could not be written: %s\n",
            strerror(errno));
    return Reply(connection, MHD_HTTP_INTERNAL_SERVER_ERROR, "not written\n");
  }
  return Reply(connection, MHD_HTTP_OK, "ok\n");
}

void Completed(void*, MHD_Connection*, void** con_cls, MHD_RequestTerminationCode) {
  delete static_cast<Upload*>(*con_cls);
  *con_cls = nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  ReceiverOptions options;
  std::string error;
  if (!ParseReceiverOptions(argc, argv, &options, &error)) {
    fprintf(stderr, "kav-alert-receiver: %s\n", error.c_str());
    return 2;
  }
  if (options.help) {
    fputs(ReceiverUsage().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    printf("kav-alert-receiver %s\n", KAV_VERSION);
    return 0;
  }
  Receiver receiver;
  receiver.max_body = options.max_body;
  if (!receiver.file.Open(options.output, &error)) {
    fprintf(stderr, "kav-alert-receiver: %s\n", error.c_str());
    return 1;
  }
  // The stop signals are waited for here alone: the listener's thread,
  // started below, inherits them blocked.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(options.port));
  inet_pton(AF_INET, options.address.c_str(), &address.sin_addr);
  // One polling thread: requests are handled one at a time, in order.
  MHD_Daemon* daemon = MHD_start_daemon(MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_ERROR_LOG, 0,
                                        nullptr, nullptr, Handle, &receiver, MHD_OPTION_SOCK_ADDR,
                                        &address, MHD_OPTION_NOTIFY_COMPLETED, Completed, nullptr,
                                        MHD_OPTION_CONNECTION_TIMEOUT, 30u, MHD_OPTION_END);
  if (daemon == nullptr) {
    fprintf(stderr, "kav-alert-receiver: cannot listen on %s:%d\n", options.address.c_str(),
            options.port);
    return 1;
  }
  const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon, MHD_DAEMON_INFO_BIND_PORT);
  printf("kav-alert-receiver: listening on http://%s:%u/, appending to %s\n",
         options.address.c_str(), info != nullptr ? info->port : 0u, options.output.c_str());
  fflush(stdout);
  int signal_number = 0;
  sigwait(&stop_signals, &signal_number);
  MHD_stop_daemon(daemon);
  return 0;
}
