// kavsnmpd's own figures, kept in a prometheus-cpp registry, and the record of
// each controller that the metrics walk and the request path keep up to date.
#include "host/metrics/HostFigures.h"

#include <prometheus/counter.h>
#include <prometheus/gauge.h>
#include <prometheus/histogram.h>
#include <prometheus/registry.h>

#include <algorithm>
#include <atomic>

#include "host/metrics/FirmwareObjects.h"

namespace kavhost {
namespace {

std::atomic<HostFigures*> g_active{nullptr};
// Held while the active figures change and by the hooks that other threads
// than the SNMP thread call (the agent's reports), so those never use figures
// that are being destroyed.
kav::Mutex g_active_lock;

// From one fast exchange (about a millisecond) to the 60 s a silent
// controller holds a request.
const prometheus::Histogram::BucketBoundaries kLatencyBuckets = {
    0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60, 120};

// The agent's latest settings report, kept for figures made after it.
struct AgentSettings {
  bool reported = false;
  int32_t level = 0;
  bool read_from_file = false;
};
AgentSettings g_agent_settings GUARDED_BY(g_active_lock);

bool Valid(uint32_t controller) { return controller >= 1 && controller <= kMaxControllers; }

std::string Label(uint32_t controller) { return std::to_string(controller); }

}  // namespace

HostFigures::HostFigures(const std::vector<std::string>& sinks,
                         const std::optional<std::vector<uint32_t>>& attached)
    : registry_(std::make_shared<prometheus::Registry>()), attached_(attached) {
  requests_ = &prometheus::BuildCounter()
                   .Name("kav_snmp_requests_total")
                   .Help(
                       "SNMP requests put to the controller (a request reaching several "
                       "controllers counts for each)")
                   .Register(*registry_);
  errors_ = &prometheus::BuildCounter()
                 .Name("kav_snmp_request_errors_total")
                 .Help(
                     "SNMP requests for the controller answered with an error status or "
                     "without a value for a GET")
                 .Register(*registry_);
  latency_ = &prometheus::BuildHistogram()
                  .Name("kav_snmp_request_duration_seconds")
                  .Help("Time the agent took to answer an SNMP request for the controller")
                  .Register(*registry_);
  timeouts_ = &prometheus::BuildCounter()
                   .Name("kav_exchange_timeouts_total")
                   .Help(
                       "Queries the controller left unanswered for the whole wait bound "
                       "(--max-wait): controller exchanges that timed out")
                   .Register(*registry_);
  failures_ = &prometheus::BuildCounter()
                   .Name("kav_exchange_failures_total")
                   .Help(
                       "Requests whose exchange with the controller failed (no reply, a "
                       "broken reply, a status letter), answered with genErr")
                   .Register(*registry_);
  refused_ = &prometheus::BuildCounter()
                  .Name("kav_snmp_requests_refused_total")
                  .Help(
                      "Requests for the controller answered at once with genErr because "
                      "the work waiting (for it, in all, or from the same address) was at "
                      "its bound")
                  .Register(*registry_);
  auto& sent = prometheus::BuildCounter()
                   .Name("kav_traps_sent_total")
                   .Help("Traps sent to the receiver")
                   .Register(*registry_);
  for (const std::string& sink : sinks) traps_sent_.push_back(&sent.Add({{"sink", sink}}));
  traps_dropped_ = &prometheus::BuildCounter()
                        .Name("kav_traps_dropped_total")
                        .Help(
                            "Traps that were not sent: dropped by the agent, events a "
                            "controller overwrote before the agent read them (at least as "
                            "many as it could tell), or handed over in a form that cannot "
                            "be sent")
                        .Register(*registry_)
                        .Add({});
  informs_pending_ = &prometheus::BuildGauge()
                          .Name("kav_informs_pending")
                          .Help(
                              "Informs waiting for the receiver's acknowledgement (the one in "
                              "flight included)")
                          .Register(*registry_);
  informs_acknowledged_ = &prometheus::BuildCounter()
                               .Name("kav_informs_acknowledged_total")
                               .Help("Informs the receiver acknowledged")
                               .Register(*registry_);
  informs_given_up_ = &prometheus::BuildCounter()
                           .Name("kav_informs_given_up_total")
                           .Help(
                               "Informs given up without an acknowledgement: past the retry "
                               "window, or the oldest when too many were waiting")
                           .Register(*registry_);
  const std::string inform_suffix = " inform";
  for (const std::string& sink : sinks) {
    if (sink.size() <= inform_suffix.size() ||
        sink.compare(sink.size() - inform_suffix.size(), inform_suffix.size(), inform_suffix) != 0)
      continue;
    informs_pending_->Add({{"sink", sink}});
    informs_acknowledged_->Add({{"sink", sink}});
    informs_given_up_->Add({{"sink", sink}});
  }
  // No series until the agent has said which settings it works with.
  trap_level_ = &prometheus::BuildGauge()
                     .Name("kav_trap_notification_level")
                     .Help(
                         "Trap notification level the agent works with: 0 no traps, 1 serious, "
                         "2 and error, 3 and warning, 4 every event")
                     .Register(*registry_);
  settings_read_ = &prometheus::BuildGauge()
                        .Name("kav_settings_file_read")
                        .Help(
                            "1 when the agent's settings in force were read from its settings "
                            "file, 0 when they are its defaults (no file, or none that could "
                            "be read)")
                        .Register(*registry_);
  {
    kav::MutexLock hold(&g_active_lock);
    if (g_agent_settings.reported)
      NoteSettings(g_agent_settings.level, g_agent_settings.read_from_file);
  }
  // Every controller's series exist from the start, so rate() sees the first
  // request and a controller that never failed shows 0 errors; a number the
  // agent has no controller for gets none.
  for (uint32_t n = 1; n <= kMaxControllers; ++n) {
    if (!MayExist(n)) continue;
    requests_->Add({{"controller", Label(n)}});
    errors_->Add({{"controller", Label(n)}});
    timeouts_->Add({{"controller", Label(n)}});
    failures_->Add({{"controller", Label(n)}});
    refused_->Add({{"controller", Label(n)}});
    latency_->Add({{"controller", Label(n)}}, kLatencyBuckets);
  }
}

HostFigures::~HostFigures() {
  kav::MutexLock hold(&g_active_lock);
  HostFigures* self = this;
  g_active.compare_exchange_strong(self, nullptr);
}

bool HostFigures::MayExist(uint32_t controller) const {
  if (!Valid(controller)) return false;
  if (!attached_) return true;
  for (uint32_t n : *attached_)
    if (n == controller) return true;
  return false;
}

void HostFigures::NoteRequest(uint32_t controller, double seconds, bool error) {
  if (!MayExist(controller)) return;
  requests_->Add({{"controller", Label(controller)}}).Increment();
  if (error) errors_->Add({{"controller", Label(controller)}}).Increment();
  latency_->Add({{"controller", Label(controller)}}, kLatencyBuckets).Observe(seconds);
}

void HostFigures::NoteTimeout(uint32_t controller) {
  if (!MayExist(controller)) return;
  timeouts_->Add({{"controller", Label(controller)}}).Increment();
  MarkNotAnswering(controller);
}

void HostFigures::NoteExchangeFailure(uint32_t controller) {
  if (!MayExist(controller)) return;
  failures_->Add({{"controller", Label(controller)}}).Increment();
  MarkNotAnswering(controller);
}

void HostFigures::NoteRefused(uint32_t controller) {
  if (!MayExist(controller)) return;
  refused_->Add({{"controller", Label(controller)}}).Increment();
}

void HostFigures::NoteTrapSent() {
  for (prometheus::Counter* sink : traps_sent_) sink->Increment();
}

void HostFigures::NoteTrapsDropped(double count) { traps_dropped_->Increment(count); }

void HostFigures::NoteInformsPending(const std::string& sink, size_t count) {
  informs_pending_->Add({{"sink", sink}}).Set(static_cast<double>(count));
}

void HostFigures::NoteInformAcknowledged(const std::string& sink) {
  informs_acknowledged_->Add({{"sink", sink}}).Increment();
}

void HostFigures::NoteInformsGivenUp(const std::string& sink, size_t count) {
  informs_given_up_->Add({{"sink", sink}}).Increment(static_cast<double>(count));
}

void HostFigures::NoteSettings(int32_t level, bool read_from_file) {
  // A negative level sends no trap, as 0 does.
  trap_level_->Add({}).Set(std::max(level, 0));
  settings_read_->Add({}).Set(read_from_file ? 1 : 0);
}

void HostFigures::MarkAnsweredLocked(uint32_t controller) {
  ControllerRecord& record = controllers_[controller];
  record.known = true;
  record.up = true;
  record.last_answer =
      std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void HostFigures::MarkAnswered(uint32_t controller) {
  if (!MayExist(controller)) return;
  kav::MutexLock hold(&lock_);
  MarkAnsweredLocked(controller);
}

void HostFigures::MarkNotAnswering(uint32_t controller) {
  if (!MayExist(controller)) return;
  kav::MutexLock hold(&lock_);
  ControllerRecord& record = controllers_[controller];
  // Silence alone does not show that a controller is there: without the
  // agent's word that it attached one, only an answer does.
  if (!record.known && !attached_) return;
  record.known = true;
  record.up = false;
}

void HostFigures::PublishWalk(uint32_t controller, std::vector<HostBinding> objects) {
  if (!MayExist(controller)) return;
  kav::MutexLock hold(&lock_);
  MarkAnsweredLocked(controller);
  controllers_[controller].objects = std::move(objects);
}

std::array<ControllerRecord, kMaxControllers + 1> HostFigures::Controllers() const {
  kav::MutexLock hold(&lock_);
  return controllers_;
}

HostFigures* ActiveFigures() { return g_active.load(); }
void SetActiveFigures(HostFigures* figures) {
  kav::MutexLock hold(&g_active_lock);
  g_active.store(figures);
}

uint32_t ControllerOf(const OidVector& name) {
  const OidVector& prefix = ControllersPrefix();
  if (name.size() <= prefix.size() || !OidHasPrefix(name, prefix)) return 0;
  uint32_t n = name[prefix.size()];
  return Valid(n) ? n : 0;
}

void NoteSnmpRequest(uint32_t controller, const std::vector<OidVector>& names, bool get,
                     const QueryResult& result, std::chrono::steady_clock::time_point started,
                     RequestFate fate) {
  HostFigures* figures = ActiveFigures();
  if (figures == nullptr || names.empty() || !Valid(controller)) return;
  const auto elapsed = std::chrono::steady_clock::now() - started;

  bool error = fate != RequestFate::kAnswered || result.error_status != 0;
  for (size_t i = 0; i < result.bindings.size() && !error; ++i) {
    const HostBinding& b = result.bindings[i];
    if (!b.value_valid) error = true;
    if (get && (b.value.type == kTypeNull || CompareOids(b.name, names[i]) != 0)) error = true;
  }
  figures->NoteRequest(controller, std::chrono::duration<double>(elapsed).count(), error);

  switch (fate) {
    case RequestFate::kAnswered: {
      // Only an object of its own shows that the controller is there: a
      // number no controller has is answered without any exchange.
      const HostBinding& first = result.bindings.empty() ? HostBinding() : result.bindings.front();
      const bool answered = result.error_status == 0 && first.value_valid &&
                            first.value.type != kTypeNull &&
                            ControllerOf(first.name) == controller &&
                            (get ? CompareOids(first.name, names.front()) == 0
                                 : CompareOids(first.name, names.front()) > 0);
      if (answered) figures->MarkAnswered(controller);
      break;
    }
    case RequestFate::kTimedOut:
      figures->NoteTimeout(controller);
      break;
    case RequestFate::kNotAnswering:
      figures->MarkNotAnswering(controller);
      break;
    case RequestFate::kExchangeFailed:
      figures->NoteExchangeFailure(controller);
      break;
    case RequestFate::kRefused:
      figures->NoteRefused(controller);
      break;
  }
}

void NoteTrapSent() {
  if (HostFigures* figures = ActiveFigures()) figures->NoteTrapSent();
}

void NoteTrapDropped() {
  if (HostFigures* figures = ActiveFigures()) figures->NoteTrapsDropped(1);
}

void NoteInformsPending(const std::string& sink, size_t count) {
  if (HostFigures* figures = ActiveFigures()) figures->NoteInformsPending(sink, count);
}

void NoteInformAcknowledged(const std::string& sink) {
  if (HostFigures* figures = ActiveFigures()) figures->NoteInformAcknowledged(sink);
}

void NoteInformsGivenUp(const std::string& sink, size_t count) {
  if (HostFigures* figures = ActiveFigures()) figures->NoteInformsGivenUp(sink, count);
}

void NoteTrapsDroppedByAgent(uint32_t count) {
  kav::MutexLock hold(&g_active_lock);
  if (HostFigures* figures = ActiveFigures()) figures->NoteTrapsDropped(count);
}

void NoteAgentSettings(int32_t level, bool read_from_file) {
  kav::MutexLock hold(&g_active_lock);
  g_agent_settings = {true, level, read_from_file};
  if (HostFigures* figures = ActiveFigures()) figures->NoteSettings(level, read_from_file);
}

std::optional<int32_t> AgentNotificationLevel() {
  kav::MutexLock hold(&g_active_lock);
  if (!g_agent_settings.reported) return std::nullopt;
  return g_agent_settings.level;
}

}  // namespace kavhost
