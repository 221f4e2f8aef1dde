// Answering GET and GETNEXT through the extension agent.
#include "Responder.h"

#include <algorithm>
#include <vector>

#include "HostLog.h"

namespace svchost {
namespace {

// The request's names with NULL values: what an error response carries.
std::vector<VarBind> Echo(const Request& request) {
  // Each name is paired with a default Value, which is NULL.
  std::vector<VarBind> bindings;
  for (const Oid& name : request.names) bindings.push_back({name, Value{}});
  return bindings;
}

bool IsException(uint8_t type) {
  return type == tag::kNoSuchObject || type == tag::kNoSuchInstance || type == tag::kEndOfMibView;
}

// Oids order part by part, a prefix before what extends it: the order of
// std::vector's comparison.
bool After(const Oid& a, const Oid& b) { return b < a; }

}  // namespace

// Exception values always count as missing. For GET, a value still NULL counts too. For GETNEXT,
// an answer counts when it does not follow `asked` or lies outside the view.
bool Responder::Missing(uint8_t pdu_type, const Oid& asked, const VarBind& answer) const {
  if (IsException(answer.value.type)) return true;
  if (pdu_type == tag::kGet) return answer.value.type == tag::kNull;
  return !After(answer.name, asked) || !InView(answer.name);
}

bool Responder::InView(const Oid& name) const {
  const Oid& view = agent_->view();
  // This is a prefix test. An empty view admits every name.
  return name.size() >= view.size() && std::equal(view.begin(), view.end(), name.begin());
}

std::optional<std::string> Responder::Answer(std::string_view datagram) {
  // Decoding comes before the community check, so an unreadable datagram counts as undecodable and
  // never as the wrong community.
  std::optional<Request> request = DecodeRequest(datagram);
  if (!request) {
    ++undecodable_;
    LogError("dropped a message that is no SNMPv1 or v2c GET or GETNEXT (%llu so far)",
             static_cast<unsigned long long>(undecodable_));
    return std::nullopt;
  }
  if (request->community != community_) {
    ++wrong_community_;
    LogError("dropped a request with another community (%llu so far)",
             static_cast<unsigned long long>(wrong_community_));
    return std::nullopt;
  }
  return request->version == kVersion1 ? AnswerV1(*request) : AnswerV2c(*request);
}

std::string Responder::AnswerV1(const Request& request) {
  QueryResult result = agent_->Query(request.pdu_type, request.names);
  if (!result.called) {
    LogError("request %d: no memory for the bindings", request.request_id);
    // No binding list could be built, so the agent was never asked.
    return EncodeResponse(request, kGenErr, 0, Echo(request));
  }
  if (result.error_status != kNoError) {
    // The index is clamped to the request. For example, an index of 5 on three names is answered
    // as 3, and a negative one as 0.
    const int32_t index =
        std::clamp<int32_t>(result.error_index, 0, static_cast<int32_t>(request.names.size()));
    return EncodeResponse(request, result.error_status, index, Echo(request));
  }
  // A FALSE return without a status, or a changed binding count, becomes genErr.
  if (!result.returned || result.bindings.size() != request.names.size()) {
    LogError("request %d: the agent failed it without an error status", request.request_id);
    return EncodeResponse(request, kGenErr, 0, Echo(request));
  }
  for (size_t i = 0; i < result.bindings.size(); ++i) {
    // The first missing binding decides, with a 1-based index. For example, a miss on the second
    // name answers noSuchName with index 2.
    if (Missing(request.pdu_type, request.names[i], result.bindings[i])) {
      return EncodeResponse(request, kNoSuchName, static_cast<int32_t>(i + 1), Echo(request));
    }
  }
  return EncodeResponse(request, kNoError, 0, result.bindings);
}

std::string Responder::AnswerV2c(const Request& request) {
  std::vector<VarBind> bindings;
  for (size_t i = 0; i < request.names.size(); ++i) {
    const Oid& name = request.names[i];
    const int32_t index = static_cast<int32_t>(i + 1);
    // One query per name, so that a miss affects only its own binding.
    QueryResult result = agent_->Query(request.pdu_type, {name});
    const bool missing =
        result.error_status == kNoSuchName ||
        (result.error_status == kNoError && result.returned && result.bindings.size() == 1 &&
         Missing(request.pdu_type, name, result.bindings[0]));
    if (missing) {
      Value exception;
      exception.type = request.pdu_type == tag::kGet ? tag::kNoSuchObject : tag::kEndOfMibView;
      bindings.push_back({name, exception});
      continue;
    }
    // Any other error status fails the whole request, with this binding's 1-based index.
    if (result.error_status != kNoError) {
      return EncodeResponse(request, result.error_status, index, Echo(request));
    }
    // A list that could not be built also lands here, since its error status stays kNoError.
    if (!result.called || !result.returned || result.bindings.size() != 1) {
      LogError("request %d: the agent failed binding %d without an error status",
               request.request_id, index);
      return EncodeResponse(request, kGenErr, index, Echo(request));
    }
    bindings.push_back(std::move(result.bindings[0]));
  }
  return EncodeResponse(request, kNoError, 0, bindings);
}

}  // namespace svchost
