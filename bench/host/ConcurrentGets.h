// GET latency under concurrent clients: `clients` threads, each with an SNMP
// session of its own, each GETting one object of its controller (client i
// asks controller i % controllers + 1) as fast as answers come, all starting
// together. Every client's GETs after its warm-up count.
#pragma once

#include <vector>

namespace kavbench {

struct GetLatency {
  std::vector<double> ms;  // every counted GET's time, sorted
  double seconds = 0;      // from the first counted GET to the last answer
  double Percentile(double fraction) const;
  double PerSecond() const { return seconds > 0 ? ms.size() / seconds : 0; }
};

GetLatency ConcurrentGets(int port, int clients, int controllers, int gets_per_client,
                          int warmup_per_client);

}  // namespace kavbench
