// Setting up Net-SNMP's agent library for kavsnmpd.
//
// Nothing is read from or written to the system's SNMP configuration or state
// directories: configuration files are not read at all, settings are made
// through the library's default store, and the persistent directory is a
// private temporary one that nothing is saved to. SMUX, which the agent
// library otherwise starts on TCP port 199 of every interface, is switched off.
#include "host/SnmpService.h"

#include <arpa/inet.h>
#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>
#include <net-snmp/agent/net-snmp-agent-includes.h>
#include <net-snmp/agent/agent_callbacks.h>

#include <netdb.h>
#include <syslog.h>
#include <systemd/sd-daemon.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "host/AgentModule.h"
#include "host/HostLog.h"
#include "host/InformSender.h"
#include "host/QueryHandler.h"
#include "host/StateFolder.h"
#include "host/WriteGuard.h"

namespace kavhost {
namespace {

const char kAppName[] = "kavsnmpd";
// A subagent that lost its master tries again this often.
constexpr int kAgentxPingSeconds = 5;
// A trap sink that could not be opened is tried again this often.
constexpr unsigned kSinkRetrySeconds = 30;
// How often the counts of refused requests are looked at.
constexpr unsigned kRefusalCheckSeconds = 2;

// Net-SNMP's own messages join kavsnmpd's log with their level. A message
// may come in pieces; a line is written when its line feed arrives.
int OnLibraryLog(int, int, void* server_arg, void*) {
  static std::string pending;
  auto* message = static_cast<snmp_log_message*>(server_arg);
  if (message == nullptr || message->msg == nullptr) return 0;
  pending += message->msg;
  if (pending.empty() || pending.back() != '\n') return 0;
  pending.pop_back();
  // A message whose reason the library left empty ("...session: ") says
  // nothing; kavsnmpd logs the failure with its reason itself.
  if (pending.size() >= 2 && pending.compare(pending.size() - 2, 2, ": ") == 0) {
    pending.clear();
    return 0;
  }
  LogLevel level = message->priority <= LOG_ERR       ? LogLevel::kError
                   : message->priority == LOG_WARNING ? LogLevel::kWarning
                   : message->priority == LOG_NOTICE  ? LogLevel::kNotice
                   : message->priority == LOG_INFO    ? LogLevel::kInfo
                                                      : LogLevel::kDebug;
  LogAt(level, "%s", pending.c_str());
  pending.clear();
  return 0;
}

// Why a sink's host gives no address, for the log; empty when it resolves.
std::string ResolveFailure(const std::string& host) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* found = nullptr;
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (found != nullptr) freeaddrinfo(found);
  return rc == 0 ? "" : std::string("the host does not resolve: ") + gai_strerror(rc);
}

bool AddSink(const std::string& sink, int version, const std::string& community) {
  int pdu_type = version == SNMP_VERSION_1 ? SNMP_MSG_TRAP : SNMP_MSG_TRAP2;
  size_t colon = sink.rfind(':');
  std::string host = colon == std::string::npos ? sink : sink.substr(0, colon);
  std::string target = colon == std::string::npos ? sink + ":162" : sink;
  // Traps to a receiver on this machine leave from loopback, so the sending
  // socket is not bound to every interface.
  const char* source = host == "localhost" || host.rfind("127.", 0) == 0 ? "127.0.0.1" : nullptr;
  netsnmp_session* session =
      netsnmp_create_v1v2_notification_session(target.c_str(), nullptr, community.c_str(), source,
                                               version, pdu_type, nullptr, nullptr, nullptr);
  return session != nullptr;
}

}  // namespace

std::string ListenIpv4Address(const std::string& listen) {
  std::string address = listen;
  if (address.rfind("udp:", 0) == 0 || address.rfind("UDP:", 0) == 0) address = address.substr(4);
  if (address.find(',') != std::string::npos) return "";
  size_t colon = address.rfind(':');
  std::string host = colon == std::string::npos ? address : address.substr(0, colon);
  in_addr ipv4;
  if (inet_pton(AF_INET, host.c_str(), &ipv4) != 1 || ipv4.s_addr == htonl(INADDR_ANY)) return "";
  return host;
}

SnmpService::SnmpService() = default;
SnmpService::~SnmpService() { Stop(); }

bool SnmpService::Start(const HostOptions& options, AgentModule* agent, ControllerWorkers* workers,
                        std::string* error) {
  master_ = options.agentx_socket.empty();

  const char* tmpdir = getenv("TMPDIR");
  const std::string parent = tmpdir && *tmpdir ? tmpdir : "/tmp";
  // Those of kavsnmpds that were killed (a normal stop removes its own).
  for (const std::string& stale : RemoveStaleStateFolders(parent)) {
    LogNotice("removed %s, the state directory of a kavsnmpd that did not stop normally",
              stale.c_str());
  }
  if (!state_.Create(parent, error)) return false;
  const std::string& persistent_dir = state_.path();

  // The library's own notices go to our log too; its chatter only at debug.
  netsnmp_log_handler* log = netsnmp_register_loghandler(NETSNMP_LOGHANDLER_CALLBACK,
                                                         IsVerbose() ? LOG_DEBUG : LOG_NOTICE);
  if (log != nullptr)
    snmp_register_callback(SNMP_CALLBACK_LIBRARY, SNMP_CALLBACK_LOGGING, OnLibraryLog, nullptr);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_READ_CONFIGS, 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_LOAD, 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DISABLE_PERSISTENT_SAVE, 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_DONT_LOAD_HOST_FILES, 1);
  netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_PERSISTENT_DIR,
                        persistent_dir.c_str());
  // The host needs no MIB files: names travel as numbers.
  netsnmp_ds_set_string(NETSNMP_DS_LIBRARY_ID, NETSNMP_DS_LIB_MIBDIRS, persistent_dir.c_str());
  setenv("MIBS", "", 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_NO_ROOT_ACCESS, 1);
  netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_AGENTX_MASTER, 0);
  char no_smux[] = "-smux";
  add_to_init_list(no_smux);

  netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_DONT_LOG_TCPWRAPPERS_CONNECTS,
                         1);
  if (master_) {
    netsnmp_ds_set_string(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_PORTS,
                          options.listen.c_str());
    // The access rule is the one configuration line we need: SNMPv1 and v2c
    // with this community, read-only, from anywhere the listener is reachable.
    std::string access = "rocommunity " + options.community + " default";
    std::vector<char> line(access.begin(), access.end());
    line.push_back('\0');
    netsnmp_config_remember(line.data());
    std::string agent_address = ListenIpv4Address(options.listen);
    if (!agent_address.empty())
      netsnmp_ds_set_string(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_TRAP_ADDR,
                            agent_address.c_str());
  } else {
    netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_ROLE, 1);
    netsnmp_ds_set_string(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_X_SOCKET,
                          options.agentx_socket.c_str());
    // The link's state is logged by us, once per change, not by the library
    // at every attempt.
    netsnmp_ds_set_boolean(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_NO_CONNECTION_WARNINGS, 1);
  }

  view_ = OidToText(agent->view());
  where_ = master_ ? options.listen : options.agentx_socket;
  community_ = options.community;
  if (init_agent(kAppName) != 0) {
    *error = "cannot initialise the SNMP agent library";
    return false;
  }
  started_ = true;
  if (!master_) {
    // init_agent() sets the ping interval to its default (15 s); ours must
    // come after it, before init_snmp() connects and starts the ping timer.
    netsnmp_ds_set_int(NETSNMP_DS_APPLICATION_ID, NETSNMP_DS_AGENT_AGENTX_PING_INTERVAL,
                       kAgentxPingSeconds);
    snmp_register_callback(SNMP_CALLBACK_APPLICATION, SNMPD_CALLBACK_INDEX_START, OnAgentxUp, this);
    snmp_register_callback(SNMP_CALLBACK_APPLICATION, SNMPD_CALLBACK_INDEX_STOP, OnAgentxDown,
                           this);
  }
  if (!RegisterQueryHandler(agent, workers, error)) return false;
  init_snmp(kAppName);

  if (master_) {
    if (init_master_agent() != 0) {
      std::string reason = ExplainListenFailure(options.listen);
      *error = "cannot listen on " + options.listen + (reason.empty() ? "" : ": " + reason);
      failure_ = kExitAddress;
      return false;
    }
    if (GuardListenersAgainstWrites(options.community) == 0)
      LogWarning("SET requests are not guarded: they may hold up reads while a controller is slow");
    for (const std::string& sink : options.trap_sinks)
      pending_sinks_.push_back({sink, SNMP_VERSION_1});
    for (const std::string& sink : options.trap2_sinks)
      pending_sinks_.push_back({sink, SNMP_VERSION_2c});
    OpenSinks();
    if (!options.inform_sinks.empty()) {
      std::string warning;
      const InformTiming timing = InformTimingFromEnvironment(&warning);
      if (!warning.empty()) LogWarning("%s", warning.c_str());
      informs_ = std::make_unique<InformSender>();
      informs_->Start(options.inform_sinks, options.community, options.inform_retry, timing);
    }
    bad_communities_seen_ = snmp_get_statistic(STAT_SNMPINBADCOMMUNITYNAMES);
    refusal_alarm_ = snmp_alarm_register(kRefusalCheckSeconds, SA_REPEAT, CheckRefusals, this);
    LogInfo("serving %s on %s (community read-only)", view_.c_str(), where_.c_str());
  } else {
    if (!options.trap_sinks.empty() || !options.trap2_sinks.empty())
      LogInfo("AgentX mode: traps go to the master agent; --trap-sink is ignored");
    if (!agentx_up_) {
      LogWarning("waiting for the master agent at %s (trying every %d s)", where_.c_str(),
                 kAgentxPingSeconds);
    }
  }
  return true;
}

std::string SnmpService::StatusText() const {
  if (master_) return "serving " + view_ + " on " + where_;
  return agentx_up_ ? "serving " + view_ + " as an AgentX subagent of " + where_
                    : "waiting for the master agent at " + where_;
}

int SnmpService::OnAgentxUp(int, int, void*, void* self) {
  auto* service = static_cast<SnmpService*>(self);
  if (service->agentx_up_) return 0;
  service->agentx_up_ = true;
  if (service->agentx_ever_up_)
    LogNotice("link to the master agent at %s regained", service->where_.c_str());
  service->agentx_ever_up_ = true;
  LogInfo("serving %s as an AgentX subagent of %s", service->view_.c_str(),
          service->where_.c_str());
  sd_notifyf(0, "STATUS=%s", service->StatusText().c_str());
  return 0;
}

int SnmpService::OnAgentxDown(int, int, void*, void* self) {
  auto* service = static_cast<SnmpService*>(self);
  if (!service->agentx_up_) return 0;
  service->agentx_up_ = false;
  LogWarning("link to the master agent at %s lost; trying again every %d s",
             service->where_.c_str(), kAgentxPingSeconds);
  sd_notifyf(0, "STATUS=%s", service->StatusText().c_str());
  return 0;
}

void SnmpService::OpenSinks() {
  for (auto it = pending_sinks_.begin(); it != pending_sinks_.end();) {
    if (AddSink(it->address, it->version, community_)) {
      if (sink_alarm_ != 0) LogNotice("trap sink %s opened", it->address.c_str());
      it = pending_sinks_.erase(it);
      continue;
    }
    size_t colon = it->address.rfind(':');
    std::string reason =
        ResolveFailure(colon == std::string::npos ? it->address : it->address.substr(0, colon));
    if (sink_alarm_ == 0) {
      LogWarning("cannot open the trap sink %s: %s; trying again every %u s", it->address.c_str(),
                 reason.empty() ? "no session could be opened" : reason.c_str(), kSinkRetrySeconds);
    }
    ++it;
  }
  if (pending_sinks_.empty() && sink_alarm_ != 0) {
    snmp_alarm_unregister(sink_alarm_);
    sink_alarm_ = 0;
  } else if (!pending_sinks_.empty() && sink_alarm_ == 0) {
    sink_alarm_ = snmp_alarm_register(kSinkRetrySeconds, SA_REPEAT, RetrySinks, this);
  }
}

void SnmpService::CheckRefusals(unsigned int, void* self) {
  auto* service = static_cast<SnmpService*>(self);
  uint32_t bad = snmp_get_statistic(STAT_SNMPINBADCOMMUNITYNAMES);
  service->bad_communities_unlogged_ += bad - service->bad_communities_seen_;
  service->bad_communities_seen_ = bad;
  if (service->bad_communities_unlogged_ == 0) return;
  unsigned held = 0;
  if (!service->refusal_limit_.Allow(&held)) return;
  LogNotice("refused %u request(s) with a wrong community", service->bad_communities_unlogged_);
  service->bad_communities_unlogged_ = 0;
}

void SnmpService::RetrySinks(unsigned int, void* self) {
  static_cast<SnmpService*>(self)->OpenSinks();
}

void SnmpService::RunOnce() { agent_check_and_process(1); }

void SnmpService::Stop() {
  for (unsigned int* alarm : {&sink_alarm_, &refusal_alarm_}) {
    if (*alarm != 0) snmp_alarm_unregister(*alarm);
    *alarm = 0;
  }
  // Before the library shuts down: its sessions and timers are the library's.
  if (informs_) informs_->Stop();
  informs_.reset();
  if (started_) {
    // The library frees what a callback was registered with at shutdown; the
    // service is not its to free.
    if (!master_) {
      snmp_unregister_callback(SNMP_CALLBACK_APPLICATION, SNMPD_CALLBACK_INDEX_START, OnAgentxUp,
                               this, 1);
      snmp_unregister_callback(SNMP_CALLBACK_APPLICATION, SNMPD_CALLBACK_INDEX_STOP, OnAgentxDown,
                               this, 1);
    }
    ReleaseQueryHandler();
    snmp_shutdown(kAppName);
    if (master_) shutdown_master_agent();
    shutdown_agent();
    started_ = false;
  }
  state_.Remove();
}

}  // namespace kavhost
