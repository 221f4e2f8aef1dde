// Sending informs on Net-SNMP's loop. Net-SNMP's own inform sinks resend
// with a fixed time-out, without order or bound, and forget an inform after
// a few seconds; here each receiver has its own session (no retries of the
// library's), its own queue (InformQueue: order, back-off, window, bound) and
// its own timer. Callbacks of the library only note the outcome and arm a
// timer; sending happens from the timer, never inside the library's request
// handling.
#include "host/InformSender.h"

#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <algorithm>
#include <cstring>

#include "host/HostLog.h"
#include "host/InformQueue.h"
#include "host/metrics/HostFigures.h"
#include "platform/env_number.h"

namespace kavhost {
namespace {

struct PduFree {
  void operator()(netsnmp_pdu* pdu) const { snmp_free_pdu(pdu); }
};
using PduPtr = std::unique_ptr<netsnmp_pdu, PduFree>;

struct Inform {
  PduPtr pdu;
  std::string what;
};

InformSender* g_running = nullptr;

// A given-up line at most this often per receiver, with the count held back.
constexpr std::chrono::seconds kGiveUpLogInterval{10};

long Seconds(InformClock::duration d) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(d).count());
}

}  // namespace

struct InformSender::Sink {
  Sink(const std::string& address, size_t bound, std::chrono::seconds window,
       const InformTiming& timing)
      : address(address),
        label(InformSinkLabel(address)),
        queue(bound, window, timing.back_off_step),
        window(window),
        attempt_wait(timing.attempt_wait) {}
  std::string address;  // HOST:PORT
  std::string label;
  std::string community;
  InformQueue<Inform> queue;
  std::chrono::seconds window;
  std::chrono::milliseconds attempt_wait;
  netsnmp_session* session = nullptr;
  bool open_failure_logged = false;
  unsigned alarm = 0;
  int reqid = 0;           // the attempt in flight, as the library knows it
  uint64_t flight_id = 0;  // and as the queue does
  bool closing = false;
  LogRateLimit give_up_limit{kGiveUpLogInterval};
};

namespace {

using Sink = InformSender::Sink;

void Pump(Sink* sink);

void PublishPending(Sink* sink) { NoteInformsPending(sink->label, sink->queue.size()); }

void LogGivenUp(Sink* sink, const std::vector<InformQueue<Inform>::Entry>& given_up,
                InformClock::time_point now, bool full) {
  if (given_up.empty()) return;
  NoteInformsGivenUp(sink->label, given_up.size());
  for (const auto& entry : given_up) {
    unsigned held = 0;
    if (!sink->give_up_limit.Allow(&held)) continue;
    std::string more =
        held == 0 ? "" : " (and " + std::to_string(held) + " more given up since the last line)";
    if (full) {
      LogWarning(
          "inform to %s given up: %zu informs wait for that receiver, the most kept; "
          "%d attempt(s) in %ld s: %s%s",
          sink->address.c_str(), kMaxPendingInforms, entry.attempts, Seconds(now - entry.created),
          entry.payload.what.c_str(), more.c_str());
    } else {
      LogWarning("inform to %s given up: not acknowledged within %ld s (%d attempt(s)): %s%s",
                 sink->address.c_str(), static_cast<long>(sink->window.count()), entry.attempts,
                 entry.payload.what.c_str(), more.c_str());
    }
  }
}

void OnAlarm(unsigned int, void* arg) {
  auto* sink = static_cast<Sink*>(arg);
  sink->alarm = 0;
  Pump(sink);
}

void Arm(Sink* sink, InformClock::duration wait) {
  if (sink->alarm != 0) snmp_alarm_unregister(sink->alarm);
  auto micros = std::chrono::duration_cast<std::chrono::microseconds>(wait).count();
  if (micros < 1) micros = 1;
  timeval delay;
  delay.tv_sec = static_cast<time_t>(micros / 1000000);
  delay.tv_usec = static_cast<suseconds_t>(micros % 1000000);
  sink->alarm = snmp_alarm_register_hr(delay, 0, OnAlarm, sink);
}

int OnResponse(int op, netsnmp_session*, int reqid, netsnmp_pdu* pdu, void* magic) {
  auto* sink = static_cast<Sink*>(magic);
  if (sink->closing || sink->flight_id == 0 || reqid != sink->reqid) return 1;
  const uint64_t id = sink->flight_id;
  sink->flight_id = 0;
  sink->reqid = 0;
  const auto now = InformClock::now();
  // Any response is the acknowledgement: the receiver has the notification,
  // whatever its error status says.
  if (op == NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE && pdu != nullptr &&
      pdu->command == SNMP_MSG_RESPONSE) {
    if (sink->queue.Acknowledged(id, now)) NoteInformAcknowledged(sink->label);
  } else {
    LogGivenUp(sink, sink->queue.Failed(id, now), now, false);
  }
  PublishPending(sink);
  Arm(sink, InformClock::duration::zero());
  return 1;
}

bool Open(Sink* sink) {
  if (sink->session != nullptr) return true;
  size_t colon = sink->address.rfind(':');
  std::string host = sink->address.substr(0, colon);
  netsnmp_session config;
  snmp_sess_init(&config);
  config.version = SNMP_VERSION_2c;
  std::string peer = "udp:" + sink->address;
  config.peername = const_cast<char*>(peer.c_str());
  config.community = reinterpret_cast<u_char*>(const_cast<char*>(sink->community.c_str()));
  config.community_len = sink->community.size();
  // The queue decides when to send again; the library only waits once.
  config.retries = 0;
  config.timeout =
      std::chrono::duration_cast<std::chrono::microseconds>(sink->attempt_wait).count();
  // As for trap sinks: informs to this machine leave from loopback.
  char loopback[] = "127.0.0.1";
  if (host == "localhost" || host.rfind("127.", 0) == 0) config.localname = loopback;
  config.callback = OnResponse;
  config.callback_magic = sink;
  sink->session = snmp_open(&config);
  if (sink->session == nullptr) {
    if (!sink->open_failure_logged) {
      int liberr = 0, syserr = 0;
      char* text = nullptr;
      snmp_error(&config, &liberr, &syserr, &text);
      LogWarning("cannot open the inform sink %s: %s; trying again with each attempt",
                 sink->address.c_str(), text != nullptr && *text ? text : "no session");
      free(text);
      sink->open_failure_logged = true;
    }
    return false;
  }
  if (sink->open_failure_logged) LogNotice("inform sink %s opened", sink->address.c_str());
  sink->open_failure_logged = false;
  return true;
}

bool Send(Sink* sink, const InformQueue<Inform>::Entry& entry) {
  if (!Open(sink)) return false;
  // Every attempt is a copy with the same request id, so a receiver can
  // tell a resent inform from a new one.
  netsnmp_pdu* copy = snmp_clone_pdu(entry.payload.pdu.get());
  if (copy == nullptr) return false;
  int reqid = snmp_async_send(sink->session, copy, OnResponse, sink);
  if (reqid == 0) {
    snmp_free_pdu(copy);
    return false;
  }
  sink->reqid = reqid;
  sink->flight_id = entry.id;
  return true;
}

void Pump(Sink* sink) {
  if (sink->closing) return;
  for (;;) {
    const auto now = InformClock::now();
    auto* entry = sink->queue.Next(now);
    if (entry == nullptr) {
      if (!sink->queue.in_flight() && sink->queue.size() > 0) Arm(sink, sink->queue.due() - now);
      break;
    }
    if (Send(sink, *entry)) break;
    LogGivenUp(sink, sink->queue.Failed(entry->id, now), now, false);
  }
  PublishPending(sink);
}

}  // namespace

std::string InformSinkLabel(const std::string& sink) {
  return sink + (sink.find(':') == std::string::npos ? ":162" : "") + " inform";
}

InformTiming InformTimingFromEnvironment(std::string* warning) {
  InformTiming timing;
  const kav::EnvNumber ms = kav::ReadEnvNumber("KAV_INFORM_ATTEMPT_MS", 50, 3000);
  if (ms.text == nullptr) return timing;
  if (!ms.valid) {
    *warning = std::string("KAV_INFORM_ATTEMPT_MS '") + ms.text +
               "' ignored (expected milliseconds from 50 to 3000): each inform attempt waits 3 s";
    return timing;
  }
  timing.attempt_wait = std::chrono::milliseconds(ms.value);
  timing.back_off_step = std::chrono::milliseconds(std::max(1L, ms.value / 3));
  return timing;
}

InformSender::InformSender() = default;

InformSender::~InformSender() { Stop(); }

void InformSender::Start(const std::vector<std::string>& sinks, const std::string& community,
                         std::chrono::seconds retry_window, InformTiming timing) {
  for (const std::string& address : sinks) {
    std::string full = address + (address.find(':') == std::string::npos ? ":162" : "");
    auto sink = std::make_unique<Sink>(full, kMaxPendingInforms, retry_window, timing);
    sink->community = community;
    PublishPending(sink.get());
    sinks_.push_back(std::move(sink));
  }
  g_running = this;
  if (!sinks_.empty()) {
    LogInfo("informs to %zu receiver(s), each tried again until acknowledged for up to %ld s",
            sinks_.size(), static_cast<long>(retry_window.count()));
  }
}

void InformSender::Queue(const netsnmp_pdu* inform, const std::string& what) {
  const auto now = InformClock::now();
  for (auto& sink : sinks_) {
    PduPtr copy(snmp_clone_pdu(const_cast<netsnmp_pdu*>(inform)));
    if (!copy) {
      LogError("inform to %s not queued: out of memory: %s", sink->address.c_str(), what.c_str());
      NoteInformsGivenUp(sink->label, 1);
      continue;
    }
    LogGivenUp(sink.get(), sink->queue.Push(Inform{std::move(copy), what}, now), now, true);
    Pump(sink.get());
  }
}

void InformSender::Stop() {
  if (g_running == this) g_running = nullptr;
  for (auto& sink : sinks_) {
    sink->closing = true;
    if (sink->alarm != 0) snmp_alarm_unregister(sink->alarm);
    sink->alarm = 0;
    auto left = sink->queue.TakeAll();
    if (!left.empty()) {
      LogWarning("%zu inform(s) to %s not acknowledged at stop; given up, the oldest: %s",
                 left.size(), sink->address.c_str(), left.front().payload.what.c_str());
    }
    if (sink->session != nullptr) snmp_close(sink->session);
    sink->session = nullptr;
  }
  sinks_.clear();
}

void QueueInforms(int generic, int specific, const oid* enterprise, size_t enterprise_length,
                  netsnmp_variable_list* vars, const std::string& what) {
  if (g_running == nullptr) return;
  // The SNMPv1 trap as the notification code makes it, converted by the same
  // function that makes what v2c trap sinks get.
  netsnmp_pdu* v1 = snmp_pdu_create(SNMP_MSG_TRAP);
  if (v1 == nullptr) return;
  v1->trap_type = generic;
  v1->specific_type = specific;
  v1->time = netsnmp_get_agent_uptime();
  v1->enterprise = snmp_duplicate_objid(enterprise, enterprise_length);
  v1->enterprise_length = enterprise_length;
  v1->variables = vars != nullptr ? snmp_clone_varbind(vars) : nullptr;
  netsnmp_pdu* v2 = v1->enterprise != nullptr ? convert_v1pdu_to_v2(v1) : nullptr;
  snmp_free_pdu(v1);
  if (v2 == nullptr) {
    LogError("%s cannot be made into an inform; no inform sent", what.c_str());
    return;
  }
  v2->command = SNMP_MSG_INFORM;
  v2->version = SNMP_VERSION_2c;
  g_running->Queue(v2, what);
  snmp_free_pdu(v2);
}

}  // namespace kavhost
