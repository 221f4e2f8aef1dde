// Concurrent GET clients, each on a session of its own (Net-SNMP's
// single-session calls, which hold no state shared between sessions).
#include "bench/host/ConcurrentGets.h"

#include <net-snmp/net-snmp-config.h>
#include <net-snmp/net-snmp-includes.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "bench/host/ClientSession.h"
#include "bench/host/Fail.h"

namespace kavbench {
namespace {

using Clock = std::chrono::steady_clock;

// kavVolumeSetState.1 of `controller`.
std::vector<oid> VolumeState(int controller) {
  // The controller number sits at index 8 of this name, which the failure message in
  // ConcurrentGets reads back as name[8].
  return {1, 3, 6, 1, 4, 1, 47319, 1, static_cast<oid>(controller), 4, 1, 1, 7, 1};
}

// Everyone waits until all are ready, then starts at once.
class StartLine {
 public:
  // The count must equal the number of threads that call Arrive, each calling it once; with fewer
  // callers the early arrivals wait forever.
  explicit StartLine(int count) : waiting_(count) {}
  void Arrive() {
    std::unique_lock<std::mutex> lock(mutex_);
    // The last arrival wakes the rest, and the predicate keeps a spurious wake-up from releasing a
    // thread early.
    if (--waiting_ == 0) {
      go_.notify_all();
    } else {
      go_.wait(lock, [&] { return waiting_ == 0; });
    }
  }

 private:
  std::mutex mutex_;
  std::condition_variable go_;
  int waiting_;
};

}  // namespace

// Nearest rank by truncation over the sorted times: with 101 times, fraction 0.99 gives index 99
// and fraction 1 gives the slowest; no times gives 0.
double GetLatency::Percentile(double fraction) const {
  return ms.empty() ? 0 : ms[static_cast<size_t>(fraction * (ms.size() - 1))];
}

GetLatency ConcurrentGets(int port, int clients, int controllers, int gets_per_client,
                          int warmup_per_client) {
  // Each vector has one slot per client, so each thread writes only its own slots without a lock;
  // they are read only after every thread is joined.
  std::vector<std::vector<double>> times(clients);
  std::vector<std::string> failures(clients);
  std::vector<Clock::time_point> started(clients), finished(clients);
  StartLine warmed(clients);
  std::vector<std::thread> threads;
  for (int client = 0; client < clients; ++client) {
    threads.emplace_back([&, client] {
      netsnmp_session settings;
      std::string peer;
      InitClientSettings(&settings, port, 10000000, &peer);
      // A separate single-session handle per thread, closed by the same thread once its GETs are
      // done.
      void* session = snmp_sess_open(&settings);
      // With 5 clients and 2 controllers, clients 0 to 4 ask controllers 1, 2, 1, 2, 1.
      const std::vector<oid> name = VolumeState(client % controllers + 1);
      for (int i = 0; i < warmup_per_client + gets_per_client; ++i) {
        // Reached even when the session failed to open or a GET failed, because the loop skips the
        // GETs and does not leave it, so no other client waits forever at the start line.
        if (i == warmup_per_client) {
          warmed.Arrive();
          started[client] = Clock::now();
        }
        if (session == nullptr || !failures[client].empty()) continue;
        netsnmp_pdu* pdu = snmp_pdu_create(SNMP_MSG_GET);
        snmp_add_null_var(pdu, name.data(), name.size());
        netsnmp_pdu* response = nullptr;
        const Clock::time_point begin = Clock::now();
        const int status = snmp_sess_synch_response(session, pdu, &response);
        // Only the request and answer round trip is timed, not building or freeing the PDUs.
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - begin).count();
        const bool ok = status == STAT_SUCCESS && response != nullptr &&
                        response->errstat == SNMP_ERR_NOERROR && response->variables != nullptr &&
                        response->variables->type == ASN_INTEGER;
        if (response != nullptr) snmp_free_pdu(response);
        if (!ok) failures[client] = "a GET of controller " + std::to_string(name[8]) + " failed";
        if (i >= warmup_per_client) times[client].push_back(ms);
      }
      finished[client] = Clock::now();
      // Set after the loop, so a client without a session still passed the start line before it
      // reports.
      if (session == nullptr) failures[client] = "cannot open a client session";
      if (session != nullptr) snmp_sess_close(session);
    });
  }
  for (std::thread& thread : threads) thread.join();
  GetLatency latency;
  for (int client = 0; client < clients; ++client) {
    // Fail ends the process, so only the first failing client's message (in client order) is
    // printed.
    if (!failures[client].empty()) Fail(failures[client]);
    latency.ms.insert(latency.ms.end(), times[client].begin(), times[client].end());
  }
  std::sort(latency.ms.begin(), latency.ms.end());
  // Seconds span from the earliest client's start to the latest client's finish.
  const Clock::time_point first = *std::min_element(started.begin(), started.end());
  const Clock::time_point last = *std::max_element(finished.begin(), finished.end());
  latency.seconds = std::chrono::duration<double>(last - first).count();
  return latency;
}

}  // namespace kavbench
