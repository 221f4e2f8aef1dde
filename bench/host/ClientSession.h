// The benchmarks' SNMP client: a v2c session with community "public" and no
// retries to an agent on a loopback UDP port, and a whole walk of a subtree.
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

// The settings of such a session; they point into *peer, which must outlive
// the opening. Net-SNMP keeps its own copies once the session is open.
inline void InitClientSettings(netsnmp_session* settings, int port, long timeout_us,
                               std::string* peer) {
  snmp_sess_init(settings);
  *peer = "udp:127.0.0.1:" + std::to_string(port);
  settings->peername = const_cast<char*>(peer->c_str());
  settings->version = SNMP_VERSION_2c;
  settings->community = reinterpret_cast<u_char*>(const_cast<char*>("public"));
  settings->community_len = 6;
  settings->timeout = timeout_us;
  settings->retries = 0;
}

// The open session, or nullptr; close it with snmp_close.
inline netsnmp_session* OpenClientSession(int port, long timeout_us) {
  netsnmp_session settings;
  std::string peer;
  InitClientSettings(&settings, port, timeout_us, &peer);
  return snmp_open(&settings);
}

// GETNEXT from the subtree's name, one object per request, until the end of
// the view, a failed request or a name outside the subtree. Returns the
// objects walked (-1 when no session could be opened) and their time.
inline int WalkSubtree(int port, const std::vector<oid>& subtree, double* seconds) {
  netsnmp_session* session = OpenClientSession(port, 5000000);
  if (session == nullptr) return -1;
  std::vector<oid> name = subtree;
  int objects = 0;
  const auto begin = std::chrono::steady_clock::now();
  for (;;) {
    netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_GETNEXT);
    snmp_add_null_var(pdu, name.data(), name.size());
    netsnmp_pdu* response = nullptr;
    const int status = snmp_synch_response(session, pdu, &response);
    bool ok = status == STAT_SUCCESS && response != nullptr &&
              response->errstat == SNMP_ERR_NOERROR && response->variables != nullptr;
    if (ok) {
      const netsnmp_variable_list* var = response->variables;
      ok = var->type != SNMP_ENDOFMIBVIEW && var->type != SNMP_NOSUCHOBJECT &&
           var->name_length >= subtree.size() &&
           std::equal(subtree.begin(), subtree.end(), var->name);
      if (ok) name.assign(var->name, var->name + var->name_length);
    }
    if (response != nullptr) snmp_free_pdu(response);
    if (!ok) break;
    ++objects;
  }
  *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
  snmp_close(session);
  return objects;
}
