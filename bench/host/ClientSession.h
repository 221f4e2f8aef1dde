// The benchmarks' SNMP client: a v2c session with community "public" and no
// retries to an agent on a loopback UDP port.
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <string>

// The open session, or nullptr; close it with snmp_close. Net-SNMP keeps its
// own copies of the settings.
inline netsnmp_session* OpenClientSession(int port, long timeout_us) {
  netsnmp_session settings;
  snmp_sess_init(&settings);
  std::string peer = "udp:127.0.0.1:" + std::to_string(port);
  settings.peername = const_cast<char*>(peer.c_str());
  settings.version = SNMP_VERSION_2c;
  settings.community = reinterpret_cast<u_char*>(const_cast<char*>("public"));
  settings.community_len = 6;
  settings.timeout = timeout_us;
  settings.retries = 0;
  return snmp_open(&settings);
}
