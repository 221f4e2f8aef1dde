// kavsnmpd's own figures for the metrics endpoint: requests, errors and
// latency per controller, exchange time-outs, traps sent and dropped, and
// what the host last learnt of each controller (whether it answered, and the
// objects of its latest complete walk).
//
// The request and trap paths report through the Note... hooks below, which do
// nothing unless a metrics endpoint is running. They are called on the SNMP
// thread; the endpoint reads on its HTTP threads.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/AgentModule.h"
#include "host/HostValue.h"

namespace prometheus {
class Registry;
class Counter;
class Gauge;
class Histogram;
template <typename T>
class Family;
}  // namespace prometheus

namespace kavhost {

constexpr uint32_t kMaxControllers = 4;

// A query a controller has kept this long when a scrape's deadline passes
// marks it as not answering: a controller answers in milliseconds.
constexpr std::chrono::milliseconds kSlowAnswer{1000};

// What the host knows of one controller.
struct ControllerRecord {
  bool known = false;  // it answered once, or kept a query until it timed out
  bool up = false;     // it answered its last query
  std::vector<HostBinding> objects;  // its latest complete walk, in OID order
};

class HostFigures {
 public:
  // sinks: one label per trap receiver ("udp:HOST:PORT v1", "agentx").
  explicit HostFigures(const std::vector<std::string>& sinks);
  ~HostFigures();
  HostFigures(const HostFigures&) = delete;
  HostFigures& operator=(const HostFigures&) = delete;

  std::shared_ptr<prometheus::Registry> registry() const { return registry_; }

  void NoteRequest(uint32_t controller, double seconds, bool error);
  void NoteTimeout(uint32_t controller);
  void NoteExchangeFailure(uint32_t controller);
  void NoteRefused(uint32_t controller);
  void NoteTrapSent();
  void NoteTrapsDropped(double count);
  // The settings the agent works with (see NoteAgentSettings).
  void NoteSettings(int32_t level, bool read_from_file);

  // Controller state: numbers 1 to kMaxControllers; others are ignored.
  void MarkAnswered(uint32_t controller);
  void MarkNotAnswering(uint32_t controller);
  // The end of one controller's walk: its objects when it answered to the
  // end, and whether it showed that it exists (it answered or timed out); a
  // controller that never did is left unknown and gets no series.
  void PublishWalk(uint32_t controller, bool up, bool exists, std::vector<HostBinding> objects);
  std::array<ControllerRecord, kMaxControllers + 1> Controllers() const;

 private:
  void MarkKnown(uint32_t controller);  // with lock_ held

  std::shared_ptr<prometheus::Registry> registry_;
  prometheus::Family<prometheus::Counter>* requests_;
  prometheus::Family<prometheus::Counter>* errors_;
  prometheus::Family<prometheus::Histogram>* latency_;
  prometheus::Family<prometheus::Counter>* timeouts_;
  prometheus::Family<prometheus::Counter>* failures_;
  prometheus::Family<prometheus::Counter>* refused_;
  std::vector<prometheus::Counter*> traps_sent_;
  prometheus::Counter* traps_dropped_;
  prometheus::Family<prometheus::Gauge>* trap_level_;
  prometheus::Family<prometheus::Gauge>* settings_read_;

  mutable std::mutex lock_;
  std::array<ControllerRecord, kMaxControllers + 1> controllers_;
};

// The running endpoint's figures, or nullptr.
HostFigures* ActiveFigures();
void SetActiveFigures(HostFigures* figures);

// How a request to one controller ended.
enum class RequestFate {
  kAnswered,        // the agent answered (values, no such object, an error status)
  kTimedOut,        // no answer within the wait bound: an exchange that timed out
  kNotAnswering,    // not asked: the controller is known not to answer
  kExchangeFailed,  // the exchange failed (no reply, a broken one, a status letter)
  kRefused,         // not asked: too much work was waiting
};

// Hooks of the request and trap paths. `controller` is the controller the
// request was put to (0 for none).
void NoteSnmpRequest(uint32_t controller, const std::vector<OidVector>& names, bool get,
                     const QueryResult& result, std::chrono::steady_clock::time_point started,
                     RequestFate fate);
void NoteTrapSent();
void NoteTrapDropped();
// Traps the agent reported it dropped before the host collected them, and
// events it reported lost to a controller's ring; called on the agent's thread.
void NoteTrapsDroppedByAgent(uint32_t count);
// The settings the agent reported in force: the notification level and
// whether they were read from the settings file. Called on whichever thread
// the agent reads its settings. The agent reports at its start, before any
// endpoint runs, and then only changes: the latest report is kept for
// figures made later. Until the first report kav_trap_notification_level and
// kav_settings_file_read have no series.
void NoteAgentSettings(int32_t level, bool read_from_file);

// The controller number a name addresses (position 9 under
// 1.3.6.1.4.1.47319.1), or 0.
uint32_t ControllerOf(const OidVector& name);

}  // namespace kavhost
