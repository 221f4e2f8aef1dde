// Acknowledged notifications: each trap goes to every --inform-sink receiver
// as an SNMPv2c inform, and is sent again with back-off until the receiver
// acknowledges it or its retry window is over. Runs on Net-SNMP's loop (its
// own session per receiver, its own timers), so on kavsnmpd's SNMP thread.
#pragma once

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace kavhost {

// Informs kept per receiver at most; when full, the oldest is given up.
constexpr size_t kMaxPendingInforms = 1000;
// The pace of the attempts: how long one waits for the acknowledgement, and
// the step of the back-off after unanswered ones (see InformBackOffSteps).
struct InformTiming {
  std::chrono::milliseconds attempt_wait{3000};
  std::chrono::milliseconds back_off_step{1000};
};

// The timing kavsnmpd uses: the default, or KAV_INFORM_ATTEMPT_MS (50 to
// 3000) as the attempt's wait with the back-off scaled alike (a third of it
// per step), for tests that cannot wait out the default. A value outside that
// range leaves the default and says why in *warning.
InformTiming InformTimingFromEnvironment(std::string* warning);

// The receiver's label in the metrics and the log: "HOST:PORT inform".
std::string InformSinkLabel(const std::string& sink);

class InformSender {
 public:
  InformSender();
  ~InformSender();
  InformSender(const InformSender&) = delete;
  InformSender& operator=(const InformSender&) = delete;

  // sinks: HOST or HOST:PORT (port default 162). Sessions are opened when the
  // first inform is due; one that cannot be opened counts as an unanswered
  // attempt. The running sender receives what QueueInforms hands over.
  void Start(const std::vector<std::string>& sinks, const std::string& community,
             std::chrono::seconds retry_window, InformTiming timing = {});
  // Logs what is still unacknowledged, closes the sessions.
  void Stop();
  // Queues a copy of the inform for every receiver.
  void Queue(const netsnmp_pdu* inform, const std::string& what);

  struct Sink;

 private:
  std::vector<std::unique_ptr<Sink>> sinks_;
};

// Queues one trap for every receiver of the running sender (none: nothing to
// do), in the form a v2c trap sink gets: Net-SNMP's conversion of the SNMPv1
// trap (sysUpTime.0, snmpTrapOID.0, the bindings, snmpTrapEnterprise.0).
// `what` names the trap in the log when it is given up.
void QueueInforms(int generic, int specific, const oid* enterprise, size_t enterprise_length,
                  netsnmp_variable_list* vars, const std::string& what);

}  // namespace kavhost
