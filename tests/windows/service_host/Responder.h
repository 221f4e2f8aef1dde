// Responder: answers one request datagram through the extension agent, the
// way the SNMP service answers for an agent that is alone in its view.
//
// SNMPv1 asks the agent once for the whole list: any error the agent sets
// answers the request with that error and the request's bindings. SNMPv2c
// asks binding by binding, so that one missing object becomes noSuchObject
// (GET) or endOfMibView (GETNEXT) in its own binding instead of failing the
// others.
//
// The agent answers by rewriting the bindings it is given, and says "none"
// in three ways: the error status noSuchName; a GET binding left as it came
// (value still NULL), which is no such object; a GETNEXT answer that is not
// strictly after the name asked or lies outside the agent's view, which is
// the end of the view. The first two answer v1 with noSuchName and v2c with
// noSuchObject (GET) or endOfMibView (GETNEXT); so does the third.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "ExtensionAgent.h"

namespace svchost {

class Responder {
 public:
  Responder(ExtensionAgent* agent, std::string community)
      : agent_(agent), community_(std::move(community)) {}

  // The response datagram, or nothing when the request is dropped (not a
  // GET/GETNEXT the host can read, or another community); drops are counted.
  std::optional<std::string> Answer(std::string_view datagram);

  uint64_t undecodable() const { return undecodable_; }
  uint64_t wrong_community() const { return wrong_community_; }

 private:
  std::string AnswerV1(const Request& request);
  std::string AnswerV2c(const Request& request);
  bool InView(const Oid& name) const;
  // The agent's answer to one binding says it has no object for it.
  bool Missing(uint8_t pdu_type, const Oid& asked, const VarBind& answer) const;

  ExtensionAgent* agent_;
  std::string community_;
  uint64_t undecodable_ = 0;
  uint64_t wrong_community_ = 0;
};

}  // namespace svchost
