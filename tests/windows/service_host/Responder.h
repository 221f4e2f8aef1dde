// Responder: answers one request datagram through the extension agent, the
// way the SNMP service answers for an agent that is alone in its view.
//
// SNMPv1 asks the agent once for the whole list: any error the agent sets
// answers the request with that error and the request's bindings. SNMPv2c
// asks binding by binding, so that one missing object becomes noSuchObject
// (GET) or endOfMibView (GETNEXT) in its own binding instead of failing the
// others. A GETNEXT answer outside the agent's view is the end of the view:
// noSuchName in v1, endOfMibView in v2c.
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

  ExtensionAgent* agent_;
  std::string community_;
  uint64_t undecodable_ = 0;
  uint64_t wrong_community_ = 0;
};

}  // namespace svchost
