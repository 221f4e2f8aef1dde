// The SET guard on the listening sessions; see WriteGuard.h.
#include "host/WriteGuard.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>

#include <cstring>

// Net-SNMP's list of open sessions: its type is in the public headers, the
// list itself is exported but not declared.
extern "C" struct session_list* Sessions;

namespace kavhost {
namespace {

std::string g_community;

bool CommunityMatches(const netsnmp_pdu* pdu) {
  return pdu->community != nullptr && pdu->community_len == g_community.size() &&
         std::memcmp(pdu->community, g_community.data(), g_community.size()) == 0;
}

int GuardedPacket(int op, netsnmp_session* session, int reqid, netsnmp_pdu* pdu, void* magic) {
  if (op == NETSNMP_CALLBACK_OP_RECEIVED_MESSAGE && magic == nullptr && pdu != nullptr &&
      pdu->command == SNMP_MSG_SET) {
    const bool community_based = pdu->version == SNMP_VERSION_1 || pdu->version == SNMP_VERSION_2c;
    if (community_based && CommunityMatches(pdu)) {
      netsnmp_pdu* answer = snmp_clone_pdu(pdu);
      if (answer != nullptr) {
        answer->command = SNMP_MSG_RESPONSE;
        answer->errstat = pdu->version == SNMP_VERSION_1 ? SNMP_ERR_NOSUCHNAME : SNMP_ERR_NOACCESS;
        answer->errindex = pdu->variables != nullptr ? 1 : 0;
        if (snmp_send(session, answer) == 0) snmp_free_pdu(answer);
      }
    }
    return 1;  // handled: the message is freed by the library
  }
  return handle_snmp_packet(op, session, reqid, pdu, magic);
}

}  // namespace

int GuardListenersAgainstWrites(const std::string& community) {
  g_community = community;
  int guarded = 0;
  for (session_list* s = Sessions; s != nullptr; s = s->next) {
    if (s->session != nullptr && s->session->callback == handle_snmp_packet) {
      s->session->callback = GuardedPacket;
      ++guarded;
    }
  }
  return guarded;
}

}  // namespace kavhost
