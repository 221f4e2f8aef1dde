// The command line of kavsnmpd.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "host/HostLog.h"

namespace kavhost {

struct HostOptions {
  std::string agent_path;
  bool agent_default = false;  // no --agent: the installed agent
  std::string listen = "udp:127.0.0.1:1161";
  std::string community = "public";
  std::vector<std::string> trap_sinks;    // SNMPv1 trap receivers, HOST[:PORT]
  std::vector<std::string> trap2_sinks;   // SNMPv2c notification receivers
  std::vector<std::string> inform_sinks;  // SNMPv2c inform receivers (master mode)
  // How long an inform is sent again until its receiver acknowledges it.
  std::chrono::seconds inform_retry{300};
  std::string agentx_socket;  // non-empty: run as an AgentX subagent
  std::string metrics;        // non-empty: serve metrics on this IPv4:PORT
  // Longest a request waits for its controller before it is answered with
  // genErr; also how long an exchange may take before its controller counts
  // as stalled.
  std::chrono::milliseconds max_wait{5000};
  // Send the events logged while kavsnmpd was stopped (--no-replay: not).
  bool replay = true;
  bool verbose = false;
  LogLevel log_level = LogLevel::kInfo;
  bool help = false;
  bool version = false;
};

// Parses argv. On failure returns false and sets *error to a one-line reason.
// Without --agent, agent_path is DefaultAgentPath().
bool ParseHostOptions(int argc, char** argv, HostOptions* options, std::string* error);

// The text --help prints.
std::string HostUsage();
// The text --version prints.
std::string HostVersion();

// The agent installed with this program: the private library folder below
// the prefix kavsnmpd runs from (its own folder's parent).
std::string DefaultAgentPath();

}  // namespace kavhost
