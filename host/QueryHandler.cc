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

#include <chrono>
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

  int Handle(netsnmp_mib_handler* handler, netsnmp_handler_registration* reginfo,
             netsnmp_agent_request_info* reqinfo, netsnmp_request_info* requests);

 private:
  // A delegated group of bindings, owned by the worker's callback: its cache
  // is freed once the callback has answered it, or with the callback when
  // kavsnmpd stops while it is still out.
  struct Pending {
    ~Pending() {
      if (cache != nullptr) netsnmp_free_delegated_cache(cache);
    }
    netsnmp_delegated_cache* cache = nullptr;
    std::vector<netsnmp_request_info*> requests;
    std::vector<OidVector> names;
    bool get = false;
    uint32_t slot = kNoController;
    std::chrono::steady_clock::time_point arrived;
  };

  void Submit(netsnmp_mib_handler* handler, netsnmp_handler_registration* reginfo,
              netsnmp_agent_request_info* reqinfo, std::unique_ptr<Pending> record);
  // Answers with the agent's result, or with genErr when `result` is null.
  void Answer(netsnmp_agent_request_info* reqinfo, const Pending& record, const QueryResult* result);
  void Finish(Pending& record, const QueryResult* result);
  void NoteStall(uint32_t slot);
  void NoteAnswered(uint32_t slot);

  AgentModule* agent_;
  ControllerWorkers* workers_;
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

void DelegatedQueries::Answer(netsnmp_agent_request_info* reqinfo, const Pending& record,
                              const QueryResult* result) {
  const bool get = record.get;
  QueryResult failed;
  if (result == nullptr) {
    failed.error_status = SNMP_ERR_GENERR;
    failed.error_index = 1;
    failed.bindings.resize(record.names.size());
    for (size_t i = 0; i < record.names.size(); ++i) failed.bindings[i].name = record.names[i];
    result = &failed;
  }
  NoteSnmpRequest(record.names, get, *result, record.arrived);
  // A slow answer means a controller that hardly answers; say so, once a minute.
  const auto took = std::chrono::steady_clock::now() - record.arrived;
  if (took >= std::chrono::seconds(1)) {
    static LogRateLimit slow_limit(std::chrono::seconds(60));
    unsigned held = 0;
    if (slow_limit.Allow(&held)) {
      LogWarning("slow exchange: %s %s took %.1f s (%u more slow requests since the last such line)",
                 get ? "GET" : "GETNEXT", OidToText(record.names[0]).c_str(),
                 std::chrono::duration<double>(took).count(), held);
    }
  }
  if (result->error_status != 0) {
    size_t failing = 0;
    if (result->error_index >= 1 &&
        static_cast<size_t>(result->error_index) <= record.requests.size())
      failing = static_cast<size_t>(result->error_index) - 1;
    LogDebug("%s %s: error status %d at binding %d", get ? "GET" : "GETNEXT",
             OidToText(record.names[failing]).c_str(), result->error_status, result->error_index);
    netsnmp_set_request_error(reqinfo, record.requests[failing],
                              AgentStatusToSnmp(result->error_status));
    return;
  }
  for (size_t i = 0; i < record.requests.size(); ++i) {
    if (get)
      AnswerGet(reqinfo, record.requests[i], record.names[i], result->bindings[i]);
    else
      AnswerGetNext(reqinfo, record.requests[i], agent_->view(), record.names[i],
                    result->bindings[i]);
  }
}

void DelegatedQueries::Finish(Pending& record, const QueryResult* result) {
  if (result == nullptr) {
    NoteStall(record.slot);
  } else if (std::chrono::steady_clock::now() - record.arrived <= workers_->bound()) {
    NoteAnswered(record.slot);
  }
  // The request is gone when its session closed meanwhile; nothing to answer.
  netsnmp_delegated_cache* cache = netsnmp_handler_check_cache(record.cache);
  if (cache != nullptr) {
    Answer(cache->reqinfo, record, result);
    for (netsnmp_request_info* r : record.requests) {
      r->delegated = 0;
      if (cache->reqinfo->mode == MODE_GETBULK) NextBulkRepetition(r);
    }
  }
  // Net-SNMP carries on with requests whose delegated parts are all answered.
  netsnmp_check_outstanding_agent_requests();
}

void DelegatedQueries::Submit(netsnmp_mib_handler* handler, netsnmp_handler_registration* reginfo,
                              netsnmp_agent_request_info* reqinfo, std::unique_ptr<Pending> record) {
  record->arrived = std::chrono::steady_clock::now();
  record->cache = netsnmp_create_delegated_cache(handler, reginfo, reqinfo,
                                                 record->requests.front(), nullptr);
  if (record->cache == nullptr) {
    Answer(reqinfo, *record, nullptr);
    return;
  }
  std::shared_ptr<Pending> pending(std::move(record));
  const uint8_t type = pending->get ? kAgentGet : kAgentGetNext;
  auto admission = workers_->Ask(pending->slot, type, pending->names,
                                 [this, pending](const QueryResult* result) {
                                   Finish(*pending, result);
                                 });
  if (admission == ControllerWorkers::Admission::kStalled) {
    NoteStall(pending->slot);
    Answer(reqinfo, *pending, nullptr);
    return;
  }
  for (netsnmp_request_info* r : pending->requests) r->delegated = 1;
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
    }
    groups[slot]->requests.push_back(r);
    groups[slot]->names.push_back(std::move(name));
  }
  for (auto& group : groups) {
    if (group) Submit(handler, reginfo, reqinfo, std::move(group));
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
