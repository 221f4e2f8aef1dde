// The HTTP side of kavhttpd on libmicrohttpd; see ProxyServer.h.
#include "httpd/ProxyServer.h"

#include <arpa/inet.h>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <thread>
#include <vector>

#include "httpd/FirmwareResponse.h"
#include "httpd/HttpdLog.h"
#include "httpd/Replies.h"
#include "httpd/RequestFraming.h"
#include "platform/thread_annotations.h"

namespace kavhttpd {
namespace {

using Clock = std::chrono::steady_clock;

// libmicrohttpd's own cap on a connection's memory (request line, header
// fields and read buffer). Our checks of the head come first; this only
// backs them up.
size_t ConnectionMemory(size_t max_head_bytes) { return 2 * max_head_bytes + 32 * 1024; }

// A body over the limit is read and dropped up to this many times the limit
// before the connection is simply closed (a chunked body has no length to
// refuse up front).
constexpr size_t kDiscardFactor = 4;

}  // namespace

struct Listener;

// One request waiting for its controller.
class PendingRequest : public Exchange {
 public:
  PendingRequest(MHD_Connection* connection, int number, std::string request)
      : connection_(connection), number_(number), request_(std::move(request)) {}

  const std::string& request() const override { return request_; }
  bool wanted() const override { return !answered_.load(); }
  void Finish(int status, const uint8_t* response, int length) override {
    if (answered_.load()) return;
    Answer(ReplyForExchange(number_, status, response, length));
  }

  // Gives the request its reply and resumes its connection; only the first
  // call does anything.
  bool Answer(Reply reply) EXCLUDES(mutex_) {
    {
      kav::MutexLock hold(&mutex_);
      if (answered_.load()) return false;
      reply_ = std::move(reply);
      answered_ = true;
    }
    // Only the one caller that answered resumes, and the connection stays
    // suspended (so it exists) until then.
    MHD_resume_connection(connection_);
    return true;
  }
  bool answered() const { return answered_.load(); }
  Reply TakeReply() EXCLUDES(mutex_) {
    kav::MutexLock hold(&mutex_);
    return std::move(reply_);
  }
  int number() const { return number_; }

 private:
  MHD_Connection* const connection_;
  const int number_;
  const std::string request_;
  kav::Mutex mutex_;
  std::atomic<bool> answered_{false};  // set once, under mutex_ with reply_
  Reply reply_ GUARDED_BY(mutex_);
};

// One request as libmicrohttpd carries it from call to call: made when its
// request line arrives (OnRequestLine) and owned by the connection until the
// library reports the request completed (OnCompleted), which frees it.
struct RequestContext {
  std::string target;  // the request target as the client sent it
  bool started = false;
  std::string body;
  size_t dropped = 0;  // body bytes over the limit
  std::shared_ptr<PendingRequest> pending;
};

struct Listener {
  ProxyServer::State* server = nullptr;
  Controller* controller = nullptr;  // null: the index
  int port = 0;
  int fd = -1;
  MHD_Daemon* daemon = nullptr;
};

struct ProxyServer::State {
  HttpdOptions options;
  std::vector<Controller*> controllers;
  int base_port = 0;
  std::vector<std::unique_ptr<Listener>> listeners;
  std::vector<bool> served;  // by controller, in order

  // Requests waiting for a controller, and their deadlines.
  kav::Mutex mutex;
  std::condition_variable_any wake;
  bool stopping GUARDED_BY(mutex) = false;
  std::set<std::shared_ptr<PendingRequest>> waiting GUARDED_BY(mutex);
  std::multimap<Clock::time_point, std::weak_ptr<PendingRequest>> deadlines GUARDED_BY(mutex);
  std::thread timer;

  void RunTimer() EXCLUDES(mutex);
};

namespace {

MHD_Result QueueReply(MHD_Connection* connection, const Reply& reply) {
  MHD_Response* response = MHD_create_response_from_buffer(
      reply.body.size(), const_cast<char*>(reply.body.data()), MHD_RESPMEM_MUST_COPY);
  if (response == nullptr) return MHD_NO;
  for (const auto& [name, value] : reply.headers) {
    if (IsHopByHop(name)) continue;
    MHD_add_response_header(response, name.c_str(), value.c_str());
  }
  if (reply.close) MHD_add_response_header(response, MHD_HTTP_HEADER_CONNECTION, "close");
  MHD_Result result = MHD_queue_response(connection, static_cast<unsigned>(reply.code), response);
  MHD_destroy_response(response);
  return result;
}

struct HeadCount {
  int fields = 0;
  size_t bytes = 0;
  HeaderList list;
};

MHD_Result CountField(void* cls, MHD_ValueKind, const char* key, const char* value) {
  auto* count = static_cast<HeadCount*>(cls);
  ++count->fields;
  count->bytes += std::strlen(key) + (value == nullptr ? 0 : std::strlen(value)) + 4;
  count->list.emplace_back(key, value == nullptr ? "" : value);
  return MHD_YES;
}

// Where the library keeps one header field of the head it has read.
struct RawField {
  const char* name;
  size_t name_size;
  const char* value;
  size_t value_size;
};

MHD_Result CollectField(void* cls, MHD_ValueKind, const char* key, size_t key_size,
                        const char* value, size_t value_size) {
  static_cast<std::vector<RawField>*>(cls)->push_back({key, key_size, value, value_size});
  return MHD_YES;
}

// The head's fields for the check, each marked when the library cut its value
// short. The library reads a field's value up to its first NUL byte and drops
// the rest of the line without a word. It parses the head in place, from the
// method on, so every field's line ends where the next one's name starts (the
// last one's at the head's end), and a value that stops sooner than its line
// ending (CR LF or LF; the last also has the empty line) was cut. Only
// addresses are compared, nothing beyond what the library handed over is
// read; a field the library keeps elsewhere (a folded line it joined) is not
// measured. The end-to-end test sends such fields to the library in use.
std::vector<HeadField> ReadHeadFields(MHD_Connection* connection, const char* method) {
  std::vector<RawField> raw;
  MHD_get_connection_values_n(connection, MHD_HEADER_KIND, CollectField, &raw);
  const MHD_ConnectionInfo* info =
      MHD_get_connection_info(connection, MHD_CONNECTION_INFO_REQUEST_HEADER_SIZE);
  const uintptr_t head = reinterpret_cast<uintptr_t>(method);
  const uintptr_t head_end = head + (info == nullptr ? 0 : info->header_size);
  auto inside = [&](const char* p, size_t n) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(p);
    return info != nullptr && at > head && at + n <= head_end;
  };
  std::vector<HeadField> fields;
  for (size_t i = 0; i < raw.size(); ++i) {
    const RawField& f = raw[i];
    HeadField field{std::string(f.name, f.name_size), std::string(f.value, f.value_size), false};
    if (inside(f.name, f.name_size) && inside(f.value, f.value_size)) {
      const uintptr_t value_end = reinterpret_cast<uintptr_t>(f.value) + f.value_size;
      const bool last = i + 1 == raw.size();
      if (last || inside(raw[i + 1].name, raw[i + 1].name_size)) {
        const uintptr_t line_end = last ? head_end : reinterpret_cast<uintptr_t>(raw[i + 1].name);
        field.cut = line_end > value_end + (last ? 4 : 2);
      }
    }
    fields.push_back(std::move(field));
  }
  return fields;
}

// Called when the request line has arrived: keeps the target exactly as sent
// (the access handler only sees it decoded and without its query).
// The library holds the context from here on, as its connection's pointer.
void* OnRequestLine(void*, const char* uri, MHD_Connection*) {
  auto context = std::make_unique<RequestContext>();
  context->target = uri == nullptr ? "" : uri;
  return context.release();
}

// The request is over (answered, or its connection gone): takes the context
// back from the library and frees it.
void OnCompleted(void* cls, MHD_Connection*, void** con_cls, MHD_RequestTerminationCode) {
  std::unique_ptr<RequestContext> context(static_cast<RequestContext*>(*con_cls));
  *con_cls = nullptr;
  if (context == nullptr || !context->pending) return;
  auto* server = static_cast<ProxyServer::State*>(cls);
  kav::MutexLock hold(&server->mutex);
  server->waiting.erase(context->pending);
}

MHD_Result ServeIndex(Listener& l, MHD_Connection* connection, const std::string& method,
                      const RequestContext& context) {
  ProxyServer::State& s = *l.server;
  if (method != "GET" && method != "HEAD") {
    Reply r = PlainReply(405, "the index is read with GET");
    r.headers.emplace_back("Allow", "GET, HEAD");
    return QueueReply(connection, r);
  }
  const std::string path = context.target.substr(0, context.target.find('?'));
  if (path != "/" && path != "/index.html") {
    return QueueReply(connection, PlainReply(404, "no such page; controllers are listed at /"));
  }
  std::vector<ControllerInfo> now;
  for (Controller* c : s.controllers) now.push_back(c->info());
  std::vector<const ControllerInfo*> infos;
  for (const ControllerInfo& info : now) infos.push_back(&info);
  const char* host = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Host");
  const std::string fallback = s.options.address == "0.0.0.0" ? "127.0.0.1" : s.options.address;
  return QueueReply(connection, IndexReply(infos, LinkHost(host, fallback), s.base_port, s.served));
}

MHD_Result Handle(void* cls, MHD_Connection* connection, const char* /*url*/, const char* method,
                  const char* version, const char* upload_data, size_t* upload_data_size,
                  void** con_cls) {
  Listener& l = *static_cast<Listener*>(cls);
  ProxyServer::State& s = *l.server;
  auto* context = static_cast<RequestContext*>(*con_cls);
  if (context == nullptr) return MHD_NO;  // the request line callback always sets one

  if (!context->started) {
    // The head is complete: check it before any body is read.
    context->started = true;
    HeadCount count;
    MHD_get_connection_values(connection, MHD_HEADER_KIND, CountField, &count);
    if (count.fields > s.options.max_headers) {
      return QueueReply(
          connection,
          PlainReply(431, "more than " + std::to_string(s.options.max_headers) + " header fields"));
    }
    if (count.bytes + context->target.size() > s.options.max_head_bytes) {
      return QueueReply(connection,
                        PlainReply(431, "request line and header fields longer than " +
                                            std::to_string(s.options.max_head_bytes) + " bytes"));
    }
    // How the body is framed decides where the next request starts: a head
    // that leaves it in doubt is refused before anything else.
    const bool http10 = version != nullptr && std::strcmp(version, MHD_HTTP_VERSION_1_0) == 0;
    if (std::optional<Reply> refused =
            CheckRequestHead(http10, ReadHeadFields(connection, method))) {
      LogDebug("%s %s refused with %d", method, context->target.c_str(), refused->code);
      return QueueReply(connection, *refused);
    }
    if (context->target.empty() || context->target.front() != '/') {
      return QueueReply(connection,
                        PlainReply(400, "the request target must be a path starting with /"));
    }
    const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Content-Length");
    if (length != nullptr && std::strtoull(length, nullptr, 10) > s.options.max_body) {
      return QueueReply(connection,
                        PlainReply(413, "the request body is longer than " +
                                            std::to_string(s.options.max_body) + " bytes"));
    }
    return MHD_YES;
  }

  if (*upload_data_size != 0) {
    const size_t n = *upload_data_size;
    *upload_data_size = 0;
    if (context->dropped == 0 && context->body.size() + n <= s.options.max_body) {
      context->body.append(upload_data, n);
      return MHD_YES;
    }
    context->dropped += n;
    context->body.clear();
    return context->dropped > kDiscardFactor * s.options.max_body + 65536 ? MHD_NO : MHD_YES;
  }

  if (context->dropped != 0) {
    return QueueReply(connection,
                      PlainReply(413, "the request body is longer than " +
                                          std::to_string(s.options.max_body) + " bytes"));
  }

  if (l.controller == nullptr) return ServeIndex(l, connection, method, *context);

  if (context->pending) {
    // Resumed: the reply is there.
    if (!context->pending->answered())
      return QueueReply(connection, PlainReply(500, "resumed without an answer"));
    Reply reply = context->pending->TakeReply();
    LogDebug("controller #%d: %s %s -> %d", context->pending->number(), method,
             context->target.c_str(), reply.code);
    return QueueReply(connection, reply);
  }

  // The whole request is in: hand it to the controller's worker, once it is
  // attached (which it stays).
  const ControllerInfo info = l.controller->info();
  if (info.attachment != Attachment::kAttached) {
    LogDebug("controller #%d: %s %s -> 503 (not attached yet)", info.number, method,
             context->target.c_str());
    return QueueReply(connection, NotAttachedReply(info));
  }
  const int number = info.number;
  HeadCount fields;
  MHD_get_connection_values(connection, MHD_HEADER_KIND, CountField, &fields);
  std::string request = BuildFirmwareRequest(method, context->target, fields.list, context->body);
  context->body.clear();
  auto pending = std::make_shared<PendingRequest>(connection, number, std::move(request));
  {
    kav::MutexLock hold(&s.mutex);
    if (s.stopping) return QueueReply(connection, PlainReply(503, "kavhttpd is stopping"));
    context->pending = pending;
    s.waiting.insert(pending);
    MHD_suspend_connection(connection);
    if (!l.controller->Submit(pending)) {
      pending->Answer(PlainReply(503, "controller #" + std::to_string(number) + " already has " +
                                          std::to_string(s.options.max_in_flight) +
                                          " requests in flight; try again later"));
      return MHD_YES;
    }
    LogDebug("controller #%d: %s %s forwarded", number, method, context->target.c_str());
    const bool earliest =
        s.deadlines.empty() ||
        Clock::now() + std::chrono::seconds(s.options.timeout_s) < s.deadlines.begin()->first;
    s.deadlines.emplace(Clock::now() + std::chrono::seconds(s.options.timeout_s), pending);
    if (earliest) s.wake.notify_one();
  }
  return MHD_YES;
}

int BindListener(const std::string& address, int port, std::string* error) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::string("socket: ") + strerror(errno);
    return -1;
  }
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in where = {};
  where.sin_family = AF_INET;
  where.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, address.c_str(), &where.sin_addr);
  if (bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || listen(fd, 64) != 0) {
    *error = "cannot listen on " + address + ":" + std::to_string(port) + ": " + strerror(errno);
    close(fd);
    return -1;
  }
  return fd;
}

bool StartDaemon(Listener& l, const HttpdOptions& o, std::string* error) {
  l.fd = BindListener(o.address, l.port, error);
  if (l.fd < 0) return false;
  l.daemon = MHD_start_daemon(
      MHD_USE_AUTO_INTERNAL_THREAD | MHD_ALLOW_SUSPEND_RESUME, 0, nullptr, nullptr, Handle, &l,
      MHD_OPTION_LISTEN_SOCKET, static_cast<MHD_socket>(l.fd), MHD_OPTION_CONNECTION_LIMIT,
      static_cast<unsigned>(o.max_connections), MHD_OPTION_PER_IP_CONNECTION_LIMIT,
      static_cast<unsigned>(o.max_per_address), MHD_OPTION_CONNECTION_TIMEOUT,
      static_cast<unsigned>(o.client_timeout_s), MHD_OPTION_CONNECTION_MEMORY_LIMIT,
      ConnectionMemory(o.max_head_bytes), MHD_OPTION_URI_LOG_CALLBACK, OnRequestLine, nullptr,
      MHD_OPTION_NOTIFY_COMPLETED, OnCompleted, l.server, MHD_OPTION_END);
  if (l.daemon == nullptr) {
    *error = "cannot start the HTTP server on port " + std::to_string(l.port);
    close(l.fd);
    l.fd = -1;
    return false;
  }
  return true;
}

}  // namespace

void ProxyServer::State::RunTimer() {
  kav::MutexLock hold(&mutex);
  while (!stopping) {
    if (deadlines.empty()) {
      wake.wait(mutex);
      continue;
    }
    auto first = deadlines.begin();
    // A copy: the entry may be gone when the wait ends.
    const Clock::time_point due_at = first->first;
    if (Clock::now() < due_at) {
      wake.wait_until(mutex, due_at);
      continue;
    }
    std::shared_ptr<PendingRequest> due = first->second.lock();
    deadlines.erase(first);
    if (due && !due->answered()) {
      mutex.unlock();
      due->Answer(PlainReply(504, "controller #" + std::to_string(due->number()) +
                                      " did not answer within " +
                                      std::to_string(options.timeout_s) + " s"));
      mutex.lock();
    }
  }
}

ProxyServer::ProxyServer(const HttpdOptions& options, std::vector<Controller*> controllers)
    : state_(std::make_unique<State>()) {
  state_->options = options;
  state_->controllers = std::move(controllers);
}

ProxyServer::~ProxyServer() { Stop(); }

int ProxyServer::base_port() const { return state_->base_port; }

bool ProxyServer::Start(int base_port, std::string* error) {
  State& s = *state_;
  s.base_port = base_port;
  s.served.assign(s.controllers.size(), false);
  // The controllers' ports first: the index shows which of them are served.
  for (size_t i = 0; i < s.controllers.size(); ++i) {
    Controller* c = s.controllers[i];
    auto l = std::make_unique<Listener>();
    l->server = &s;
    l->controller = c;
    l->port = base_port + c->number();
    std::string problem;
    if (l->port > 65535 || !StartDaemon(*l, s.options, &problem)) {
      LogError("controller #%d: %s", c->number(),
               l->port > 65535 ? "its port would be above 65535" : problem.c_str());
      continue;
    }
    s.served[i] = true;
    s.listeners.push_back(std::move(l));
  }
  auto index = std::make_unique<Listener>();
  index->server = &s;
  index->port = base_port;
  if (!StartDaemon(*index, s.options, error)) {
    for (auto& l : s.listeners) MHD_stop_daemon(l->daemon);
    s.listeners.clear();
    return false;
  }
  s.listeners.push_back(std::move(index));
  s.timer = std::thread([&s] { s.RunTimer(); });
  return true;
}

void ProxyServer::Stop() {
  State& s = *state_;
  if (s.listeners.empty()) return;
  // No new connections; requests still waiting get 503 now.
  for (auto& l : s.listeners) {
    MHD_socket fd = MHD_quiesce_daemon(l->daemon);
    if (fd != MHD_INVALID_SOCKET) close(fd);
  }
  std::vector<std::shared_ptr<PendingRequest>> waiting;
  {
    kav::MutexLock hold(&s.mutex);
    s.stopping = true;
    waiting.assign(s.waiting.begin(), s.waiting.end());
    s.deadlines.clear();
  }
  s.wake.notify_all();
  for (auto& p : waiting) p->Answer(PlainReply(503, "kavhttpd is stopping"));
  if (s.timer.joinable()) s.timer.join();
  // Let the last replies go out before the connections are closed.
  const Clock::time_point until = Clock::now() + std::chrono::seconds(1);
  for (auto& l : s.listeners) {
    while (Clock::now() < until) {
      const MHD_DaemonInfo* info =
          MHD_get_daemon_info(l->daemon, MHD_DAEMON_INFO_CURRENT_CONNECTIONS);
      if (info == nullptr || info->num_connections == 0) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    MHD_stop_daemon(l->daemon);
  }
  s.listeners.clear();
}

}  // namespace kavhttpd
