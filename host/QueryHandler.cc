// Serving the agent's view through Net-SNMP.
//
// The SNMP work stays on Net-SNMP's loop; the agent is called by the worker of
// the controller a binding addresses (ControllerWorkers.h). A request is
// delegated while its worker runs it and answered from the loop when the
// worker is done, or with genErr when the wait bound passes first.
//
// The per-request trace (debug level) spells names out as text, work that is
// done only while the trace is on.
//
// The agent answers by rewriting the bindings it is given. Three answers are
// not values: a GET binding left as it came (noError, value still NULL) is no
// such object; a GETNEXT answer that is not strictly after the request or that
// leaves the view is not ours, so the request is left for Net-SNMP to carry on
// past the view; a nonzero error status is the request's error status, with
// the agent's index naming the binding.
#include "host/QueryHandler.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <arpa/inet.h>

#include <chrono>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "host/AgentModule.h"
#include "host/ControllerWorkers.h"
#include "host/HostLog.h"
#include "host/NetSnmpConvert.h"
#include "host/metrics/FirmwareObjects.h"
#include "host/metrics/HostFigures.h"

namespace kavhost {
namespace {

constexpr uint8_t kAgentGet = 0xA0;
constexpr uint8_t kAgentGetNext = 0xA1;

int AgentStatusToSnmp(int32_t status) {
  // Error statuses an SNMPv2 response may carry; anything else is a failure.
  return status >= SNMP_ERR_TOOBIG && status <= SNMP_ERR_INCONSISTENTNAME ? status
                                                                          : SNMP_ERR_GENERR;
}

void AnswerGet(netsnmp_agent_request_info* reqinfo, netsnmp_request_info* request,
               const OidVector& asked, const HostBinding& answer) {
  if (!answer.value_valid) {
    LogError("GET %s: the agent's value cannot be sent", OidToText(asked).c_str());
    netsnmp_set_request_error(reqinfo, request, SNMP_ERR_GENERR);
    return;
  }
  if (answer.value.type == kTypeNull || CompareOids(answer.name, asked) != 0) {
    if (IsVerbose()) LogDebug("GET %s: no such object", OidToText(asked).c_str());
    netsnmp_set_request_error(reqinfo, request, SNMP_NOSUCHINSTANCE);
    return;
  }
  if (!SetNetSnmpValue(request->requestvb, answer.value)) {
    netsnmp_set_request_error(reqinfo, request, SNMP_ERR_GENERR);
    return;
  }
  if (IsVerbose()) LogDebug("GET %s: answered", OidToText(asked).c_str());
}

// A GETNEXT answer that is the agent's to give: a value, after the name
// asked, inside the view.
bool AnswerIsOurs(const OidVector& view, const OidVector& asked, const HostBinding& answer) {
  return answer.value.type != kTypeNull && CompareOids(answer.name, asked) > 0 &&
         answer.name.size() > view.size() && OidHasPrefix(answer.name, view);
}

void AnswerGetNext(netsnmp_agent_request_info* reqinfo, netsnmp_request_info* request,
                   const OidVector& view, const OidVector& asked, const HostBinding& answer) {
  if (!AnswerIsOurs(view, asked, answer)) {
    // Left unanswered: Net-SNMP moves on to whatever follows the view.
    if (IsVerbose()) {
      LogDebug("GETNEXT %s: not ours (%s)", OidToText(asked).c_str(),
               OidToText(answer.name).c_str());
    }
    return;
  }
  if (!answer.value_valid) {
    LogError("GETNEXT %s: the agent's value for %s cannot be sent", OidToText(asked).c_str(),
             OidToText(answer.name).c_str());
    netsnmp_set_request_error(reqinfo, request, SNMP_ERR_GENERR);
    return;
  }
  std::vector<oid> name = ToNetSnmpOid(answer.name);
  if (snmp_set_var_objid(request->requestvb, name.data(), name.size()) != 0 ||
      !SetNetSnmpValue(request->requestvb, answer.value)) {
    netsnmp_set_request_error(reqinfo, request, SNMP_ERR_GENERR);
    return;
  }
  if (IsVerbose())
    LogDebug("GETNEXT %s: %s", OidToText(asked).c_str(), OidToText(answer.name).c_str());
}

// GETBULK reaches the handler as GETNEXT through Net-SNMP's bulk-to-next
// helper, which moves each answered binding on to its next repetition as the
// handler returns. A delegated binding is answered later, so it is moved on
// here, the same way, once its answer is in.
void NextBulkRepetition(netsnmp_request_info* request) {
  netsnmp_variable_list* var = request->requestvb;
  if (request->repeat <= 0 || var->type == ASN_NULL || var->type == ASN_PRIV_RETRY ||
      var->next_variable == nullptr) {
    return;
  }
  --request->repeat;
  snmp_set_var_objid(var->next_variable, var->name, var->name_length);
  request->requestvb = var->next_variable;
  request->requestvb->type = ASN_PRIV_RETRY;
  // 2 marks an inclusive search Net-SNMP set for the previous repetition only.
  if (request->inclusive == 2) request->inclusive = 0;
}

// The source address of a request from a manager, for its share of the
// waiting work; "" when there is none to tell (AgentX: every request comes
// from the master agent).
std::string SourceOf(netsnmp_agent_request_info* reqinfo) {
  if (reqinfo == nullptr || reqinfo->asp == nullptr || reqinfo->asp->pdu == nullptr) return "";
  const netsnmp_pdu* pdu = reqinfo->asp->pdu;
  if (pdu->transport_data == nullptr ||
      pdu->transport_data_length != static_cast<int>(sizeof(netsnmp_indexed_addr_pair))) {
    return "";
  }
  const auto* pair = static_cast<const netsnmp_indexed_addr_pair*>(pdu->transport_data);
  char text[INET6_ADDRSTRLEN] = {};
  if (pair->remote_addr.sa.sa_family == AF_INET) {
    inet_ntop(AF_INET, &pair->remote_addr.sin.sin_addr, text, sizeof text);
  } else if (pair->remote_addr.sa.sa_family == AF_INET6) {
    inet_ntop(AF_INET6, &pair->remote_addr.sin6.sin6_addr, text, sizeof text);
  }
  return text;
}

// Requests handed to the controller workers, answered from the loop when the
// worker is done or when their deadline passes.
//
// Each controller's worker answers only from its own controller. A GETNEXT
// that finds nothing more there goes on to the next controller's worker,
// from that controller's first object, until one answers or the controllers
// end; so a request waits only on the controllers it reaches, and a stall or
// failure is blamed on the controller that has it. A controller that does not
// answer within the wait bound, or is known not to, is passed over by a
// GETNEXT (the walk goes on with the next controller's objects) and fails a
// GET with genErr; a controller whose exchange failed outright (a broken
// reply, a status letter) fails the request with genErr, so that it never
// looks like a controller without objects.
class DelegatedQueries {
 public:
  DelegatedQueries(AgentModule* agent, ControllerWorkers* workers)
      : agent_(agent), workers_(workers) {}

  int Handle(netsnmp_mib_handler* handler, netsnmp_handler_registration* reginfo,
             netsnmp_agent_request_info* reqinfo, netsnmp_request_info* requests);

 private:
  struct FreeCache {
    void operator()(netsnmp_delegated_cache* cache) const { netsnmp_free_delegated_cache(cache); }
  };
  using CachePtr = std::unique_ptr<netsnmp_delegated_cache, FreeCache>;

  // A delegated group of bindings, owned by the worker's callback: its cache
  // is freed once the callback has answered it, or with the callback when
  // kavsnmpd stops while it is still out. The cache goes with the bindings
  // when they are passed on, so a record is moved, never copied.
  struct Pending {
    CachePtr cache;
    std::vector<netsnmp_request_info*> requests;
    std::vector<OidVector> names;  // as asked of this slot's controller
    bool get = false;
    uint32_t slot = kNoController;
    std::string source;
    std::chrono::steady_clock::time_point arrived;
    // Its bindings were delegated before (it was passed on from another
    // controller's answer): Net-SNMP's bulk helper no longer moves them on.
    bool was_delegated = false;
  };
  static_assert(!std::is_copy_constructible_v<Pending>, "a record's cache has one owner");
  enum class Failure { kTimedOut, kNotAnswering, kExchange, kFull };

  // Hands the record to its slot's worker, or answers it or passes it on at
  // once when the worker cannot take it.
  void Submit(netsnmp_agent_request_info* reqinfo, std::unique_ptr<Pending> record);
  // The bindings of `record` that go on to the next controller; false when
  // there is none (they are then left for Net-SNMP to carry past the view).
  bool PassOn(netsnmp_agent_request_info* reqinfo, Pending& record,
              const std::vector<size_t>& which);
  // All of a GETNEXT record's bindings past a controller that does not
  // answer (`fate` says how that was found), counted for it.
  bool PassOver(netsnmp_agent_request_info* reqinfo, Pending& record, RequestFate fate);
  // Hands the bindings still in `record` back to Net-SNMP, moving a GETBULK's
  // on to their next repetition.
  static void Settle(netsnmp_agent_request_info* reqinfo, Pending& record);
  // Answers with the agent's result.
  void Answer(netsnmp_agent_request_info* reqinfo, Pending& record, const QueryResult& result);
  void Fail(netsnmp_agent_request_info* reqinfo, const Pending& record, Failure why);
  void Finish(Pending& record, const QueryResult* result);
  void NoteStall(uint32_t slot);
  void NoteFailure(uint32_t slot);
  void NoteAnswered(uint32_t slot);
  bool Chains(const Pending& record) const {
    return !record.get && agent_->answers_per_controller() && record.slot != kNoController;
  }

  AgentModule* agent_;
  ControllerWorkers* workers_;
  bool stalled_[kWorkerSlots] = {};
  bool failing_[kWorkerSlots] = {};
};

// The handler's state, from its registration until kavsnmpd stops.
std::unique_ptr<DelegatedQueries> g_queries;

void DelegatedQueries::NoteStall(uint32_t slot) {
  if (stalled_[slot]) return;
  stalled_[slot] = true;
  const double bound = std::chrono::duration<double>(workers_->bound()).count();
  if (slot == kNoController) {
    LogWarning(
        "a request outside the controllers' objects got no answer within %.1f s; "
        "answered with genErr",
        bound);
  } else {
    LogWarning(
        "controller %u: no answer within %.1f s; its GETs are answered with genErr and "
        "walks pass over its objects until it answers again",
        slot, bound);
  }
}

void DelegatedQueries::NoteFailure(uint32_t slot) {
  if (failing_[slot] || slot == kNoController) return;
  failing_[slot] = true;
  LogWarning(
      "controller %u: an exchange failed (see the agent's trace); its requests are "
      "answered with genErr until an exchange succeeds again",
      slot);
}

void DelegatedQueries::NoteAnswered(uint32_t slot) {
  if (failing_[slot]) {
    failing_[slot] = false;
    if (!stalled_[slot]) LogNotice("controller %u answers again", slot);
  }
  if (!stalled_[slot]) return;
  stalled_[slot] = false;
  if (slot != kNoController) LogNotice("controller %u answers again", slot);
}

void DelegatedQueries::Fail(netsnmp_agent_request_info* reqinfo, const Pending& record,
                            Failure why) {
  QueryResult failed;
  failed.error_status = SNMP_ERR_GENERR;
  failed.error_index = 1;
  failed.bindings.resize(record.names.size());
  for (size_t i = 0; i < record.names.size(); ++i) failed.bindings[i].name = record.names[i];
  NoteSnmpRequest(record.slot, record.names, record.get, failed, record.arrived,
                  why == Failure::kTimedOut       ? RequestFate::kTimedOut
                  : why == Failure::kNotAnswering ? RequestFate::kNotAnswering
                  : why == Failure::kExchange     ? RequestFate::kExchangeFailed
                                                  : RequestFate::kRefused);
  LogDebug("%s %s: genErr (%s)", record.get ? "GET" : "GETNEXT", OidToText(record.names[0]).c_str(),
           why == Failure::kTimedOut       ? "no answer in time"
           : why == Failure::kNotAnswering ? "the controller does not answer"
           : why == Failure::kExchange     ? "the exchange failed"
                                           : "too much work waiting");
  netsnmp_set_request_error(reqinfo, record.requests[0], SNMP_ERR_GENERR);
  if (record.get) {
    // Net-SNMP marks a GET binding still out when the handler returns as no
    // such instance; an SNMPv1 answer would then carry noSuchName instead of
    // the genErr. The failure's bindings are plain again.
    for (netsnmp_request_info* r : record.requests) {
      if (r != nullptr && r->requestvb->type == SNMP_NOSUCHINSTANCE)
        snmp_set_var_typed_value(r->requestvb, ASN_NULL, nullptr, 0);
    }
  }
}

void DelegatedQueries::Answer(netsnmp_agent_request_info* reqinfo, Pending& record,
                              const QueryResult& result) {
  const bool get = record.get;
  NoteSnmpRequest(record.slot, record.names, get, result, record.arrived, RequestFate::kAnswered);
  // A slow answer means a controller that hardly answers; say so, once a minute.
  const auto took = std::chrono::steady_clock::now() - record.arrived;
  if (took >= std::chrono::seconds(1)) {
    static LogRateLimit slow_limit(std::chrono::seconds(60));
    unsigned held = 0;
    if (slow_limit.Allow(&held)) {
      LogWarning(
          "slow exchange: %s %s took %.1f s (%u more slow requests since the last such line)",
          get ? "GET" : "GETNEXT", OidToText(record.names[0]).c_str(),
          std::chrono::duration<double>(took).count(), held);
    }
  }
  if (result.error_status != 0) {
    size_t failing = 0;
    if (result.error_index >= 1 &&
        static_cast<size_t>(result.error_index) <= record.requests.size())
      failing = static_cast<size_t>(result.error_index) - 1;
    LogDebug("%s %s: error status %d at binding %d", get ? "GET" : "GETNEXT",
             OidToText(record.names[failing]).c_str(), result.error_status, result.error_index);
    netsnmp_set_request_error(reqinfo, record.requests[failing],
                              AgentStatusToSnmp(result.error_status));
    return;
  }
  if (get) {
    for (size_t i = 0; i < record.requests.size(); ++i)
      AnswerGet(reqinfo, record.requests[i], record.names[i], result.bindings[i]);
    return;
  }
  const OidVector& view = agent_->view();
  std::vector<size_t> unanswered;
  for (size_t i = 0; i < record.requests.size(); ++i) {
    const HostBinding& answer = result.bindings[i];
    if (Chains(record) && !AnswerIsOurs(view, record.names[i], answer)) {
      unanswered.push_back(i);
      continue;
    }
    AnswerGetNext(reqinfo, record.requests[i], view, record.names[i], answer);
  }
  if (!unanswered.empty()) PassOn(reqinfo, record, unanswered);
}

bool DelegatedQueries::PassOn(netsnmp_agent_request_info* reqinfo, Pending& record,
                              const std::vector<size_t>& which) {
  if (record.slot == kNoController || record.slot >= kMaxControllers) {
    // Past the last controller: left for Net-SNMP, which goes on past the view.
    for (size_t i : which) record.requests[i]->delegated = 0;
    return false;
  }
  auto next = std::make_unique<Pending>();
  next->get = false;
  next->slot = record.slot + 1;
  next->source = record.source;
  next->was_delegated = record.was_delegated;
  next->arrived = std::chrono::steady_clock::now();
  OidVector start = ControllersPrefix();
  start.push_back(next->slot);
  for (size_t i : which) {
    next->requests.push_back(record.requests[i]);
    next->names.push_back(start);
  }
  // The same delegated cache follows the bindings.
  next->cache = std::move(record.cache);
  // Kept out of `record`'s own clean-up: these bindings are not answered yet.
  for (size_t i : which) record.requests[i] = nullptr;
  Submit(reqinfo, std::move(next));
  return true;
}

bool DelegatedQueries::PassOver(netsnmp_agent_request_info* reqinfo, Pending& record,
                                RequestFate fate) {
  NoteSnmpRequest(record.slot, record.names, false, QueryResult(), record.arrived, fate);
  std::vector<size_t> all(record.requests.size());
  for (size_t i = 0; i < all.size(); ++i) all[i] = i;
  return PassOn(reqinfo, record, all);
}

void DelegatedQueries::Settle(netsnmp_agent_request_info* reqinfo, Pending& record) {
  for (netsnmp_request_info* r : record.requests) {
    if (r == nullptr) continue;  // passed on to the next controller
    r->delegated = 0;
    if (reqinfo->mode == MODE_GETBULK) NextBulkRepetition(r);
  }
}

void DelegatedQueries::Finish(Pending& record, const QueryResult* result) {
  record.was_delegated = true;
  if (result == nullptr) {
    NoteStall(record.slot);
  } else if (result->exchange_failed) {
    NoteFailure(record.slot);
  } else if (std::chrono::steady_clock::now() - record.arrived <= workers_->bound()) {
    NoteAnswered(record.slot);
  }
  // The request is gone when its session closed meanwhile; nothing to answer.
  netsnmp_delegated_cache* cache = netsnmp_handler_check_cache(record.cache.get());
  if (cache != nullptr) {
    netsnmp_agent_request_info* reqinfo = cache->reqinfo;
    if (result == nullptr && Chains(record)) {
      PassOver(reqinfo, record, RequestFate::kTimedOut);
    } else if (result == nullptr) {
      Fail(reqinfo, record, Failure::kTimedOut);
    } else if (result->exchange_failed) {
      Fail(reqinfo, record, Failure::kExchange);
    } else {
      Answer(reqinfo, record, *result);
    }
    Settle(reqinfo, record);
  }
  // Net-SNMP carries on with requests whose delegated parts are all answered.
  netsnmp_check_outstanding_agent_requests();
}

void DelegatedQueries::Submit(netsnmp_agent_request_info* reqinfo,
                              std::unique_ptr<Pending> record) {
  std::shared_ptr<Pending> pending(std::move(record));
  const uint8_t type = pending->get ? kAgentGet : kAgentGetNext;
  auto admission = workers_->Ask(
      pending->slot, type, pending->names,
      [this, pending](const QueryResult* result) { Finish(*pending, result); }, pending->source);
  if (admission == ControllerWorkers::Admission::kQueued) {
    for (netsnmp_request_info* r : pending->requests) r->delegated = 1;
    return;
  }
  if (admission == ControllerWorkers::Admission::kFull) {
    Fail(reqinfo, *pending, Failure::kFull);
  } else {
    NoteStall(pending->slot);
    if (Chains(*pending)) {
      // Known not to answer: passed over at once.
      if (PassOver(reqinfo, *pending, RequestFate::kNotAnswering)) return;
    } else {
      Fail(reqinfo, *pending, Failure::kNotAnswering);
    }
  }
  // Answered here; a binding that was delegated before (passed on from
  // another controller) is done, and moved on as Finish would. Net-SNMP's
  // bulk helper moves on the others when the handler returns.
  if (pending->was_delegated) Settle(reqinfo, *pending);
}

int DelegatedQueries::Handle(netsnmp_mib_handler* handler, netsnmp_handler_registration* reginfo,
                             netsnmp_agent_request_info* reqinfo, netsnmp_request_info* requests) {
  if (reqinfo->mode != MODE_GET && reqinfo->mode != MODE_GETNEXT) {
    // The view is read-only: writes are refused here and never reach the agent.
    for (netsnmp_request_info* r = requests; r != nullptr; r = r->next)
      netsnmp_set_request_error(reqinfo, r, SNMP_ERR_NOTWRITABLE);
    return SNMP_ERR_NOERROR;
  }
  const bool get = reqinfo->mode == MODE_GET;
  const std::string source = SourceOf(reqinfo);

  // The bindings of one message go to the workers of the controllers they
  // address, in their order within each controller.
  std::unique_ptr<Pending> groups[kWorkerSlots];
  for (netsnmp_request_info* r = requests; r != nullptr; r = r->next) {
    if (r->processed) continue;
    netsnmp_variable_list* var = r->requestvb;
    if (!FitsAgentOid(var->name, var->name_length)) {
      // A sub-identifier beyond 32 bits names nothing the agent can serve.
      if (get) netsnmp_set_request_error(reqinfo, r, SNMP_NOSUCHINSTANCE);
      continue;
    }
    OidVector name = FromNetSnmpOid(var->name, var->name_length);
    const uint32_t slot = WorkerFor(name, get);
    if (!groups[slot]) {
      groups[slot] = std::make_unique<Pending>();
      groups[slot]->slot = slot;
      groups[slot]->get = get;
      groups[slot]->source = source;
      groups[slot]->arrived = std::chrono::steady_clock::now();
    }
    groups[slot]->requests.push_back(r);
    groups[slot]->names.push_back(std::move(name));
  }
  for (auto& group : groups) {
    if (!group) continue;
    group->cache.reset(netsnmp_create_delegated_cache(handler, reginfo, reqinfo,
                                                      group->requests.front(), nullptr));
    if (group->cache == nullptr) {
      Fail(reqinfo, *group, Failure::kFull);
      continue;
    }
    Submit(reqinfo, std::move(group));
  }
  return SNMP_ERR_NOERROR;
}

int HandleRequests(netsnmp_mib_handler* handler, netsnmp_handler_registration* reginfo,
                   netsnmp_agent_request_info* reqinfo, netsnmp_request_info* requests) {
  return static_cast<DelegatedQueries*>(handler->myvoid)
      ->Handle(handler, reginfo, reqinfo, requests);
}

}  // namespace

bool RegisterQueryHandler(AgentModule* agent, ControllerWorkers* workers, std::string* error) {
  auto queries = std::make_unique<DelegatedQueries>(agent, workers);
  std::vector<oid> view = ToNetSnmpOid(agent->view());
  netsnmp_handler_registration* registration = netsnmp_create_handler_registration(
      "kavsnmpd-agent", HandleRequests, view.data(), view.size(), HANDLER_CAN_RONLY);
  if (registration == nullptr) {
    *error = "cannot create the handler for the agent's view";
    return false;
  }
  registration->handler->myvoid = queries.get();
  int rc = netsnmp_register_handler(registration);
  if (rc != MIB_REGISTERED_OK) {
    *error = "cannot register the agent's view " + OidToText(agent->view()) + " (code " +
             std::to_string(rc) + ")";
    return false;
  }
  g_queries = std::move(queries);
  return true;
}

void ReleaseQueryHandler() { g_queries.reset(); }

}  // namespace kavhost
