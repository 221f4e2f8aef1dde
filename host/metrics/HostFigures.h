// kavsnmpd's own figures for the metrics endpoint: requests, errors and
// latency per controller, exchange time-outs, traps sent and dropped, informs
// pending, acknowledged and given up per receiver, and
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
#include <optional>
#include <string>
#include <vector>

#include "host/AgentModule.h"
#include "host/HostValue.h"
#include "platform/thread_annotations.h"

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

// What the host knows of one controller.
struct ControllerRecord {
  // It answered once, or it is one the agent attached and a query to it
  // timed out or failed. Only a known controller has series.
  bool known = false;
  bool up = false;         // it answered its last query
  double last_answer = 0;  // when, in seconds since the epoch; 0: never
  // Its latest complete walk, in OID order, kept while it does not answer so
  // that its state series (and the alerts on them) carry on across a stall.
  std::vector<HostBinding> objects;
};

class HostFigures {
 public:
  // sinks: one label per trap receiver ("HOST:PORT v1", "HOST:PORT inform",
  // "agentx"); the inform receivers also get the inform series, at 0.
  // attached: the controller numbers the agent attached, when it tells
  // (AgentModule::AttachedControllers); without it any number 1 to 4 may be a
  // controller, and one becomes known only by answering.
  HostFigures(const std::vector<std::string>& sinks,
              const std::optional<std::vector<uint32_t>>& attached = std::nullopt);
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
  void NoteInformsPending(const std::string& sink, size_t count);
  void NoteInformAcknowledged(const std::string& sink);
  void NoteInformsGivenUp(const std::string& sink, size_t count);
  // The settings the agent works with (see NoteAgentSettings).
  void NoteSettings(int32_t level, bool read_from_file);

  // Controller state: numbers 1 to kMaxControllers; others are ignored.
  void MarkAnswered(uint32_t controller) EXCLUDES(lock_);
  // It did not answer (a time-out, a failed exchange, known to stall): up 0,
  // its objects kept. Ignored for a controller that is neither known nor
  // attached, so a number without a controller never gets series.
  void MarkNotAnswering(uint32_t controller) EXCLUDES(lock_);
  // One controller's complete walk: it answered, with these objects.
  void PublishWalk(uint32_t controller, std::vector<HostBinding> objects) EXCLUDES(lock_);
  std::array<ControllerRecord, kMaxControllers + 1> Controllers() const EXCLUDES(lock_);

 private:
  // Whether a controller may be behind the number: the agent attached it, or
  // the agent does not tell.
  bool MayExist(uint32_t controller) const;
  void MarkAnsweredLocked(uint32_t controller) REQUIRES(lock_);

  std::shared_ptr<prometheus::Registry> registry_;
  prometheus::Family<prometheus::Counter>* requests_;
  prometheus::Family<prometheus::Counter>* errors_;
  prometheus::Family<prometheus::Histogram>* latency_;
  prometheus::Family<prometheus::Counter>* timeouts_;
  prometheus::Family<prometheus::Counter>* failures_;
  prometheus::Family<prometheus::Counter>* refused_;
  std::vector<prometheus::Counter*> traps_sent_;
  prometheus::Counter* traps_dropped_;
  prometheus::Family<prometheus::Gauge>* informs_pending_;
  prometheus::Family<prometheus::Counter>* informs_acknowledged_;
  prometheus::Family<prometheus::Counter>* informs_given_up_;
  prometheus::Family<prometheus::Gauge>* trap_level_;
  prometheus::Family<prometheus::Gauge>* settings_read_;
  std::optional<std::vector<uint32_t>> attached_;

  mutable kav::Mutex lock_;
  std::array<ControllerRecord, kMaxControllers + 1> controllers_ GUARDED_BY(lock_);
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
// The inform path, per receiver label (InformSinkLabel).
void NoteInformsPending(const std::string& sink, size_t count);
void NoteInformAcknowledged(const std::string& sink);
void NoteInformsGivenUp(const std::string& sink, size_t count);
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
// The notification level of the agent's latest settings report; nullopt
// before the first.
std::optional<int32_t> AgentNotificationLevel();

// The controller number a name addresses (position 9 under
// 1.3.6.1.4.1.47319.1), or 0.
uint32_t ControllerOf(const OidVector& name);

}  // namespace kavhost
