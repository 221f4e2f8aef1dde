// A walk taken one GETNEXT at a time, starting over at the end of its
// subtree, so that two walks can take turns request by request.
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "bench/host/ClientSession.h"
#include "bench/host/Fail.h"

namespace kavbench {

class Walker {
 public:
  // prefix_ is declared before name_, so name_ copies the moved-in member and not the emptied
  // parameter. Starting name_ at the prefix makes the first GETNEXT return the subtree's first
  // object.
  Walker(int port, std::vector<oid> prefix) : prefix_(std::move(prefix)), name_(prefix_) {
    peer_ = "udp:127.0.0.1:" + std::to_string(port);
    session_ = OpenClientSession(port, 5000000);
    if (session_ == nullptr) Fail("cannot open a client session");
  }
  ~Walker() { snmp_close(session_); }
  Walker(const Walker&) = delete;
  Walker& operator=(const Walker&) = delete;

  // Seconds one request took.
  double Step() {
    netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_GETNEXT);
    snmp_add_null_var(pdu, name_.data(), name_.size());
    netsnmp_pdu* response = nullptr;
    // Only the send and the wait for the reply are timed, not building the PDU or reading the
    // response.
    const auto begin = std::chrono::steady_clock::now();
    const int status = snmp_synch_response(session_, pdu, &response);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    bool inside = false;
    if (status != STAT_SUCCESS || response == nullptr || response->errstat != SNMP_ERR_NOERROR ||
        response->variables == nullptr) {
      Fail("a request to " + peer_ + " failed");
    }
    netsnmp_variable_list* var = response->variables;
    // A reply counts as inside the walk only if it is not endOfMibView and its name begins with
    // the whole prefix. With prefix 1.3.6.1.2.1.1, a reply of 1.3.6.1.2.1.2.1.0 is outside.
    inside = var->type != SNMP_ENDOFMIBVIEW && var->name_length >= prefix_.size() &&
             std::equal(prefix_.begin(), prefix_.end(), var->name);
    if (inside) {
      name_.assign(var->name, var->name + var->name_length);
    } else {
      // Resetting to the prefix makes the next Step begin the walk again, so steps can go on
      // without end.
      name_ = prefix_;
    }
    snmp_free_pdu(response);
    return seconds;
  }

 private:
  std::vector<oid> prefix_;
  std::vector<oid> name_;
  std::string peer_;
  netsnmp_session* session_ = nullptr;
};

}  // namespace kavbench
