// Fuzz target: kavsnmpd's hand-over from its agent. A fuzzing agent (a shared
// library loaded as kavsnmpd loads any agent) answers queries and traps from
// the fuzzer's bytes; kavsnmpd copies what it gets into its own form and
// converts every value it accepts into a Net-SNMP variable. Nothing may be
// read past what the agent handed over, nothing it handed over may leak.
#include <dlfcn.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include "host/AgentModule.h"
#include "host/NetSnmpConvert.h"

namespace {

using FeedFn = void (*)(const uint8_t*, size_t);

struct Host {
  kavhost::AgentModule agent;
  FeedFn feed = nullptr;

  Host() {
    std::string error;
    if (!agent.Load(KAV_FUZZ_AGENT, &error) || !agent.Start(&error)) std::abort();
    void* self = dlopen(KAV_FUZZ_AGENT, RTLD_NOW | RTLD_NOLOAD);
    feed = self != nullptr ? reinterpret_cast<FeedFn>(dlsym(self, "FuzzAgentFeed")) : nullptr;
    if (feed == nullptr) std::abort();
    dlclose(self);  // the module keeps its own reference
  }
};

Host& TheHost() {
  static Host host;
  return host;
}

void Convert(const kavhost::HostBinding& binding) {
  if (!binding.value_valid) return;
  const std::vector<oid> name = kavhost::ToNetSnmpOid(binding.name);
  if (kavhost::FromNetSnmpOid(name.data(), name.size()) != binding.name) __builtin_trap();
  netsnmp_variable_list* variable = SNMP_MALLOC_TYPEDEF(netsnmp_variable_list);
  if (variable == nullptr) return;
  if (!name.empty()) snmp_set_var_objid(variable, name.data(), name.size());
  kavhost::SetNetSnmpValue(variable, binding.value);
  snmp_free_var(variable);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Host& host = TheHost();
  host.feed(data, size);
  // A request of one to three names under the view.
  const size_t names = size > 0 ? 1 + data[0] % 3 : 1;
  std::vector<kavhost::OidVector> request;
  for (size_t i = 0; i < names; ++i)
    request.push_back({1, 3, 6, 1, 4, 1, 47319, 1, static_cast<uint32_t>(i)});
  const uint8_t type = size > 1 && data[1] & 1 ? 0xA0 : 0xA1;  // get or get-next
  kavhost::QueryResult result = host.agent.Query(type, request);
  if (result.bindings.size() != request.size()) __builtin_trap();
  for (const auto& binding : result.bindings) Convert(binding);

  kavhost::HostTrap trap;
  if (host.agent.NextTrap(&trap) == kavhost::TrapStatus::kTrap) {
    for (const auto& binding : trap.bindings) Convert(binding);
  }
  return 0;
}
