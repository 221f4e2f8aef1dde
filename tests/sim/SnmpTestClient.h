// Builds SNMPv1 requests and reads answers with Net-SNMP, for tests of the
// firmware's SNMP engine.
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace kavsim::testing {

// parsed stays false when the input is empty or snmp_parse rejects it, and then every other field
// keeps its default.
struct SnmpAnswer {
  bool parsed = false;
  int command = 0;
  long reqid = 0;
  long errstat = 0;
  long errindex = 0;
  std::string community;
  struct Binding {
    std::vector<uint32_t> name;
    int type = 0;
    long integer = 0;
    std::string text;
  };
  std::vector<Binding> bindings;
};

// Encodes one SNMPv1 PDU with one binding per OID in names. A SET binds integer zero to each name,
// and any other command binds a null value. The result is empty when snmp_build fails.
inline std::vector<uint8_t> BuildSnmpRequest(int command,
                                             const std::vector<std::vector<uint32_t>>& names,
                                             long reqid = 1,
                                             const std::string& community = "public") {
  netsnmp_session session;
  snmp_sess_init(&session);
  session.version = SNMP_VERSION_1;
  netsnmp_pdu* pdu = snmp_pdu_create(command);
  pdu->version = SNMP_VERSION_1;
  pdu->reqid = reqid;
  // The PDU gets its own heap copy of the community, terminator included, which snmp_free_pdu
  // releases with the PDU below.
  pdu->community = static_cast<u_char*>(malloc(community.size() + 1));
  std::memcpy(pdu->community, community.c_str(), community.size() + 1);
  pdu->community_len = community.size();
  for (const auto& n : names) {
    std::vector<oid> o(n.begin(), n.end());
    if (command == SNMP_MSG_SET) {
      long zero = 0;
      snmp_pdu_add_variable(pdu, o.data(), o.size(), ASN_INTEGER,
                            reinterpret_cast<const u_char*>(&zero), sizeof zero);
    } else {
      snmp_add_null_var(pdu, o.data(), o.size());
    }
  }
  // snmp_build takes the buffer and its length by address, so it gets a malloc'd buffer rather
  // than a vector. On success offset holds the encoded length.
  size_t len = 1500, offset = 0;
  u_char* buf = static_cast<u_char*>(malloc(len));
  std::vector<uint8_t> out;
  if (snmp_build(&buf, &len, &offset, &session, pdu) == 0) {
    const u_char* start = buf;
    // With reverse encoding the packet is written backwards from the end of the buffer, so its
    // offset bytes start at buf + len - offset rather than at buf.
    if (netsnmp_ds_get_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_REVERSE_ENCODE)) {
      start = buf + len - offset;
    }
    out.assign(start, start + offset);
  }
  free(buf);
  snmp_free_pdu(pdu);
  return out;
}

inline SnmpAnswer ParseSnmpAnswer(const std::vector<uint8_t>& bytes) {
  SnmpAnswer a;
  netsnmp_session session;
  snmp_sess_init(&session);
  session.version = SNMP_VERSION_1;
  // calloc zeroes the PDU, so any pointer snmp_parse leaves unset is null when snmp_free_pdu runs,
  // including on a failed parse.
  auto* pdu = static_cast<netsnmp_pdu*>(calloc(1, sizeof(netsnmp_pdu)));
  std::vector<u_char> data(bytes.begin(), bytes.end());
  if (!data.empty() && snmp_parse(nullptr, &session, pdu, data.data(), data.size()) == 0) {
    a.parsed = true;
    a.command = pdu->command;
    a.reqid = pdu->reqid;
    a.errstat = pdu->errstat;
    a.errindex = pdu->errindex;
    a.community.assign(reinterpret_cast<char*>(pdu->community), pdu->community_len);
    for (auto* v = pdu->variables; v != nullptr; v = v->next_variable) {
      SnmpAnswer::Binding b;
      b.name.assign(v->name, v->name + v->name_length);
      b.type = v->type;
      // Only INTEGER and OCTET STRING values are copied. Bindings of any other type keep just
      // their name and type.
      if (v->type == ASN_INTEGER) b.integer = *v->val.integer;
      if (v->type == ASN_OCTET_STR)
        b.text.assign(reinterpret_cast<char*>(v->val.string), v->val_len);
      a.bindings.push_back(b);
    }
  }
  snmp_free_pdu(pdu);
  return a;
}

}  // namespace kavsim::testing
