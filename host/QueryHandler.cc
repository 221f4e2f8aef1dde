// Serving the agent's view through Net-SNMP.
//
// The SNMP work stays on Net-SNMP's loop; the agent is called by the worker of
// the controller a binding addresses (ControllerWorkers.h). A request is
// delegated while its worker runs it and answered from the loop when the
// worker is done, or with genErr when the wait bound passes first.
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

#include <algorithm>
#include <chrono>
#include <iterator>
#include <list>
#include <memory>
#include <vector>

#include "host/AgentModule.h"
#include "host/ControllerWorkers.h"
#include "host/HostLog.h"
#include "host/NetSnmpConvert.h"
#include "host/metrics/HostFigures.h"

namespace kavhost {
namespace {

constexpr uint8_t kAgentGet = 0xA0;
constexpr uint8_t kAgentGetNext = 0xA1;
// How often requests waiting for a worker are checked against their deadline.
constexpr long kDeadlineTickUs = 100000;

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
    LogDebug("GET %s: no such object", OidToText(asked).c_str());
    netsnmp_set_request_error(reqinfo, request, SNMP_NOSUCHINSTANCE);
    return;
  }
  if (!SetNetSnmpValue(request->requestvb, answer.value)) {
    netsnmp_set_request_error(reqinfo, request, SNMP_ERR_GENERR);
    return;
  }
  LogDebug("GET %s: answered", OidToText(asked).c_str());
}

void AnswerGetNext(netsnmp_agent_request_info* reqinfo, netsnmp_request_info* request,
                   const OidVector& view, const OidVector& asked, const HostBinding& answer) {
  bool ours = answer.value.type != kTypeNull && CompareOids(answer.name, asked) > 0 &&
              answer.name.size() > view.size() && OidHasPrefix(answer.name, view);
  if (!ours) {
    // Left unanswered: Net-SNMP moves on to whatever follows the view.
    LogDebug("GETNEXT %s: not ours (%s)", OidToText(asked).c_str(),
             OidToText(answer.name).c_str());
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

// Requests handed to the controller workers, answered from the loop when the
// worker is done or when their deadline passes.
class DelegatedQueries {
 public:
  DelegatedQueries(AgentModule* agent, ControllerWorkers* workers)
      : agent_(agent), workers_(workers) {}
  ~DelegatedQueries() { Clear(); }

  bool Start(std::string* error) {
    if (register_readfd(workers_->finished_fd(), OnFinished, this) != FD_REGISTERED_OK) {
      *error = "cannot watch the query workers' descriptor";
      return false;
    }
    watching_ = true;
    return true;
  }

  // Drops every request still waiting: the sessions they belong to are gone.
  void Clear() {
    if (watching_) unregister_readfd(workers_->finished_fd());
    watching_ = false;
    if (alarm_ != 0) snmp_alarm_unregister(alarm_);
    alarm_ = 0;
    for (auto& record : pending_) {
      workers_->Abandon(record->query);
      netsnmp_free_delegated_cache(record->cache);
    }
    pending_.clear();
  }

  int Handle(netsnmp_mib_handler* handler, netsnmp_handler_registration* reginfo,
             netsnmp_agent_request_info* reqinfo, netsnmp_request_info* requests);

 private:
  struct Pending {
    netsnmp_delegated_cache* cache = nullptr;
    std::vector<netsnmp_request_info*> requests;
    uint32_t slot = kNoController;
    std::shared_ptr<ControllerWorkers::Query> query;
  };

  static void OnFinished(int, void* self);
  static void OnTick(unsigned int, void* self);
  void Submit(netsnmp_mib_handler* handler, netsnmp_handler_registration* reginfo,
              netsnmp_agent_request_info* reqinfo, uint32_t slot,
              std::vector<netsnmp_request_info*> requests, std::vector<OidVector> names, bool get);
  // Answers with the agent's result, or with genErr when `result` is null.
  void Answer(netsnmp_agent_request_info* reqinfo, const std::vector<netsnmp_request_info*>& requests,
              const ControllerWorkers::Query& query, const QueryResult* result);
  void Finish(std::list<std::unique_ptr<Pending>>::iterator it, const QueryResult* result);
  void NoteStall(uint32_t slot);
  void NoteAnswered(uint32_t slot);

  AgentModule* agent_;
  ControllerWorkers* workers_;
  std::list<std::unique_ptr<Pending>> pending_;
  unsigned int alarm_ = 0;
  bool watching_ = false;
  bool stalled_[kWorkerSlots] = {};
};

DelegatedQueries* g_queries = nullptr;

void DelegatedQueries::NoteStall(uint32_t slot) {
  if (stalled_[slot]) return;
  stalled_[slot] = true;
  const double bound = std::chrono::duration<double>(workers_->bound()).count();
  if (slot == kNoController) {
    LogWarning("a request outside the controllers' objects got no answer within %.1f s; "
               "answered with genErr", bound);
  } else {
    LogWarning("controller %u: no answer within %.1f s; its requests are answered with genErr "
               "until it answers again", slot, bound);
  }
}

void DelegatedQueries::NoteAnswered(uint32_t slot) {
  if (!stalled_[slot]) return;
  stalled_[slot] = false;
  if (slot != kNoController) LogNotice("controller %u answers again", slot);
}

void DelegatedQueries::Answer(netsnmp_agent_request_info* reqinfo,
                              const std::vector<netsnmp_request_info*>& requests,
                              const ControllerWorkers::Query& query, const QueryResult* result) {
  const bool get = query.request_type == kAgentGet;
  QueryResult failed;
  if (result == nullptr) {
    failed.error_status = SNMP_ERR_GENERR;
    failed.error_index = 1;
    failed.bindings.resize(query.names.size());
    for (size_t i = 0; i < query.names.size(); ++i) failed.bindings[i].name = query.names[i];
    result = &failed;
  }
  NoteSnmpRequest(query.names, get, *result, query.arrived);
  // A slow answer means a controller that hardly answers; say so, once a minute.
  const auto took = std::chrono::steady_clock::now() - query.arrived;
  if (took >= std::chrono::seconds(1)) {
    static LogRateLimit slow_limit(std::chrono::seconds(60));
    unsigned held = 0;
    if (slow_limit.Allow(&held)) {
      LogWarning("slow exchange: %s %s took %.1f s (%u more slow requests since the last such line)",
                 get ? "GET" : "GETNEXT", OidToText(query.names[0]).c_str(),
                 std::chrono::duration<double>(took).count(), held);
    }
  }
  if (result->error_status != 0) {
    size_t failing = 0;
    if (result->error_index >= 1 && static_cast<size_t>(result->error_index) <= requests.size())
      failing = static_cast<size_t>(result->error_index) - 1;
    LogDebug("%s %s: error status %d at binding %d", get ? "GET" : "GETNEXT",
             OidToText(query.names[failing]).c_str(), result->error_status, result->error_index);
    netsnmp_set_request_error(reqinfo, requests[failing], AgentStatusToSnmp(result->error_status));
    return;
  }
  for (size_t i = 0; i < requests.size(); ++i) {
    if (get)
      AnswerGet(reqinfo, requests[i], query.names[i], result->bindings[i]);
    else
      AnswerGetNext(reqinfo, requests[i], agent_->view(), query.names[i], result->bindings[i]);
  }
}

void DelegatedQueries::Finish(std::list<std::unique_ptr<Pending>>::iterator it,
                              const QueryResult* result) {
  std::unique_ptr<Pending> record = std::move(*it);
  pending_.erase(it);
  // The request is gone when its session closed meanwhile; nothing to answer.
  netsnmp_delegated_cache* cache = netsnmp_handler_check_cache(record->cache);
  if (cache != nullptr) {
    Answer(cache->reqinfo, record->requests, *record->query, result);
    for (netsnmp_request_info* r : record->requests) {
      r->delegated = 0;
      if (cache->reqinfo->mode == MODE_GETBULK) NextBulkRepetition(r);
    }
  }
  netsnmp_free_delegated_cache(record->cache);
  if (pending_.empty() && alarm_ != 0) {
    snmp_alarm_unregister(alarm_);
    alarm_ = 0;
  }
}

void DelegatedQueries::OnFinished(int, void* raw) {
  auto* self = static_cast<DelegatedQueries*>(raw);
  for (const auto& query : self->workers_->TakeFinished()) {
    auto it = std::find_if(self->pending_.begin(), self->pending_.end(),
                           [&](const std::unique_ptr<Pending>& p) { return p->query == query; });
    if (it == self->pending_.end()) continue;
    const bool in_time = std::chrono::steady_clock::now() - query->arrived <= self->workers_->bound();
    if (in_time) self->NoteAnswered((*it)->slot);
    self->Finish(it, &query->result);
  }
  // Net-SNMP carries on with requests whose delegated parts are all answered.
  netsnmp_check_outstanding_agent_requests();
}

void DelegatedQueries::OnTick(unsigned int, void* raw) {
  auto* self = static_cast<DelegatedQueries*>(raw);
  const auto now = std::chrono::steady_clock::now();
  bool answered = false;
  for (auto it = self->pending_.begin(); it != self->pending_.end();) {
    auto next = std::next(it);
    if (now >= (*it)->query->deadline && self->workers_->Abandon((*it)->query)) {
      self->NoteStall((*it)->slot);
      self->Finish(it, nullptr);
      answered = true;
    }
    it = next;
  }
  if (answered) netsnmp_check_outstanding_agent_requests();
}

void DelegatedQueries::Submit(netsnmp_mib_handler* handler, netsnmp_handler_registration* reginfo,
                              netsnmp_agent_request_info* reqinfo, uint32_t slot,
                              std::vector<netsnmp_request_info*> requests,
                              std::vector<OidVector> names, bool get) {
  auto query = std::make_shared<ControllerWorkers::Query>();
  query->request_type = get ? kAgentGet : kAgentGetNext;
  query->names = std::move(names);
  query->arrived = std::chrono::steady_clock::now();
  query->deadline = query->arrived + workers_->bound();
  if (workers_->Submit(slot, query) == ControllerWorkers::Admission::kStalled) {
    NoteStall(slot);
    Answer(reqinfo, requests, *query, nullptr);
    return;
  }
  auto record = std::make_unique<Pending>();
  record->slot = slot;
  record->query = query;
  record->requests = std::move(requests);
  record->cache = netsnmp_create_delegated_cache(handler, reginfo, reqinfo,
                                                 record->requests.front(), record.get());
  if (record->cache == nullptr) {
    workers_->Abandon(query);
    Answer(reqinfo, record->requests, *query, nullptr);
    return;
  }
  for (netsnmp_request_info* r : record->requests) r->delegated = 1;
  pending_.push_back(std::move(record));
  if (alarm_ == 0) {
    timeval tick = {0, kDeadlineTickUs};
    alarm_ = snmp_alarm_register_hr(tick, SA_REPEAT, OnTick, this);
  }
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

  // The bindings of one message go to the workers of the controllers they
  // address, in their order within each controller.
  std::vector<netsnmp_request_info*> groups[kWorkerSlots];
  std::vector<OidVector> names[kWorkerSlots];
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
    groups[slot].push_back(r);
    names[slot].push_back(std::move(name));
  }
  for (uint32_t slot = 0; slot < kWorkerSlots; ++slot) {
    if (!groups[slot].empty())
      Submit(handler, reginfo, reqinfo, slot, std::move(groups[slot]), std::move(names[slot]), get);
  }
  return SNMP_ERR_NOERROR;
}

int HandleRequests(netsnmp_mib_handler* handler, netsnmp_handler_registration* reginfo,
                   netsnmp_agent_request_info* reqinfo, netsnmp_request_info* requests) {
  return static_cast<DelegatedQueries*>(handler->myvoid)->Handle(handler, reginfo, reqinfo, requests);
}

}  // namespace

bool RegisterQueryHandler(AgentModule* agent, ControllerWorkers* workers, std::string* error) {
  auto queries = std::make_unique<DelegatedQueries>(agent, workers);
  if (!queries->Start(error)) return false;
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
  g_queries = queries.release();
  return true;
}

void ReleaseQueryHandler() {
  delete g_queries;
  g_queries = nullptr;
}

}  // namespace kavhost
