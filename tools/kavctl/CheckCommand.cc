// `kavctl check`: a plugin for Nagios-style monitoring. It prints one line,
// "KAVOR <STATE> - <summary> | <performance data>", and exits with the
// state: 0 OK, 1 WARNING, 2 CRITICAL, 3 UNKNOWN. A failed or degraded raid
// set or volume set is CRITICAL; one rebuilding, initialising, migrating or
// checking is WARNING; a controller that does not answer, or whose state
// cannot be read, is UNKNOWN (CRITICAL with --stalled-critical), and so is
// finding no controller. CRITICAL outranks UNKNOWN, which outranks WARNING:
// a controller that cannot be seen may hide worse than a rebuild.
#include <algorithm>
#include <map>

#include "tools/kavctl/Commands.h"
#include "tools/kavctl/Deadline.h"
#include "tools/kavctl/Health.h"

namespace kavctl {
namespace {

// The values are the plugin's exit statuses: Report returns the state itself, so RunCheck exits
// with 0, 1, 2 or 3 as the monitoring convention reads them.
enum CheckState { kOk = 0, kWarning = 1, kCritical = 2, kUnknown = 3 };

// Indexes the table by the enum's value, so the state must be one of the four enumerators; the
// names stand in the same order as the values.
const char* StateName(CheckState state) {
  static const char* const kNames[] = {"OK", "WARNING", "CRITICAL", "UNKNOWN"};
  return kNames[state];
}

// Severity differs from the numeric order. UNKNOWN is 3 as an exit status but ranks below CRITICAL
// (2), so a controller that cannot be read never hides a failed set found elsewhere.
int Rank(CheckState state) {
  switch (state) {
    case kOk:
      return 0;
    case kWarning:
      return 1;
    case kUnknown:
      return 2;
    case kCritical:
      return 3;
  }
  return 0;
}

// A tie keeps `a`. Worse(kWarning, kUnknown) compares ranks 1 and 2 and gives kUnknown;
// Worse(kUnknown, kCritical) gives kCritical, and kCritical then stays through any later call.
CheckState Worse(CheckState a, CheckState b) { return Rank(a) >= Rank(b) ? a : b; }

// One instance totals every controller for the performance data. RunCheck fills a second one per
// controller (`mine`) for that controller's phrases and adds it into the totals.
struct Counts {
  int controllers = 0;
  int not_answering = 0;
  int raid_sets = 0, raid_degraded = 0, raid_failed = 0, raid_rebuilding = 0;
  int volume_sets = 0, volume_degraded = 0, volume_failed = 0, volume_rebuilding = 0,
      volume_working = 0;
};

// "2 volume sets degraded"
std::string Phrase(int count, const char* what, const char* state) {
  // Phrase(1, "raid set", "failed") gives "1 raid set failed"; Phrase(2, ...) adds the plural "s"
  // and gives "2 raid sets failed"; a count of 0 is plural too.
  return std::to_string(count) + " " + what + (count == 1 ? " " : "s ") + state;
}

// Every counter is printed on each run, even when it is zero, so graphs keep a steady set of
// series. volume_working goes out under the label volumesets_initializing.
std::string PerformanceData(const Counts& n) {
  const std::pair<const char*, int> values[] = {
      {"controllers", n.controllers},
      {"not_answering", n.not_answering},
      {"raidsets", n.raid_sets},
      {"raidsets_degraded", n.raid_degraded},
      {"raidsets_failed", n.raid_failed},
      {"raidsets_rebuilding", n.raid_rebuilding},
      {"volumesets", n.volume_sets},
      {"volumesets_degraded", n.volume_degraded},
      {"volumesets_failed", n.volume_failed},
      {"volumesets_rebuilding", n.volume_rebuilding},
      {"volumesets_initializing", n.volume_working},
  };
  std::string text;
  for (const auto& [label, value] : values) {
    if (!text.empty()) text += ' ';
    // Each item is "label=value;;;0", with the warn, crit and max slots empty and a minimum of 0.
    // Items are separated by single spaces, for example "controllers=2;;;0 not_answering=0;;;0
    // ...".
    text += std::string(label) + "=" + std::to_string(value) + ";;;0";
  }
  return text;
}

// An empty `performance` drops the " | " separator with it. The flush gets the line out before the
// process exits with the returned state.
int Report(Io& io, CheckState state, const std::string& summary, const std::string& performance) {
  std::fprintf(io.out, "KAVOR %s - %s%s\n", StateName(state), summary.c_str(),
               performance.empty() ? "" : (" | " + performance).c_str());
  std::fflush(io.out);
  return state;
}

}  // namespace

int RunCheck(const ParsedCommand& command, Io& io) {
  const Deadline& deadline = *io.deadline;
  // Messages of the selection (no controller ...) go to standard error as
  // ever; the plugin's line says what they meant.
  int select_status = kExitDone;
  Controllers controllers = SelectControllers(command, io, &select_status);
  // With no controller there is nothing to count, so no performance data is printed. A refusal
  // from the lock folder, when there is one, explains the empty result better than the device
  // directory does.
  if (controllers.empty()) {
    const std::string refusal = LockFolderRefusal();
    return Report(io, kUnknown,
                  !refusal.empty()
                      ? refusal
                      : "no controller found (device directory " + DeviceDirectory() + ")",
                  "");
  }

  const std::string community = CommunityOf(command);
  // Every controller gets its entry before RunOnEach starts. The callback then only writes into
  // existing entries through at(), which never inserts.
  std::map<const Controller*, std::pair<int, Health>> read;
  for (auto& c : controllers) read[c.get()];
  RunOnEach(controllers, io, deadline, [&](Controller& c) {
    auto& [status, health] = read.at(&c);
    // A controller that failed to attach keeps its attach status in place of a health read;
    // ReadHealth runs only for attached controllers.
    status = c.attach_status != KAV_OK ? c.attach_status : ReadHealth(c, community, &health);
  });

  Counts n;
  CheckState state = kOk;
  std::vector<std::string> problems;
  for (auto& c : controllers) {
    ++n.controllers;
    const auto& [status, health] = read.at(c.get());
    // This test comes before the status test, so --stalled-critical decides how a controller that
    // is not answering ranks. That controller's sets are neither read nor counted.
    if (!c->answering || MarkIfNotAnswering(*c, status, deadline)) {
      ++n.not_answering;
      state = Worse(state, command.Has("--stalled-critical") ? kCritical : kUnknown);
      problems.push_back(c->Describe() + " not answering");
      continue;
    }
    // Any other failed read is UNKNOWN whatever --stalled-critical says, because the sets' states
    // are not known.
    if (status != KAV_OK) {
      state = Worse(state, kUnknown);
      problems.push_back(c->Describe() + " state not read (" + StatusMessage(status) + ")");
      continue;
    }
    Counts mine;
    // Raid set states 2, 3 and 4 count as degraded, rebuilding and failed. Any other value adds
    // only to the raid set total.
    for (int s : health.raid_sets) {
      ++n.raid_sets;
      mine.raid_degraded += s == 2;
      mine.raid_rebuilding += s == 3;
      mine.raid_failed += s == 4;
    }
    // Volume set states 2, 3 and 5 count as degraded, failed and rebuilding. States 4, 6 and 7
    // count together as initialising, migrating or checking.
    for (int s : health.volume_sets) {
      ++n.volume_sets;
      mine.volume_degraded += s == 2;
      mine.volume_failed += s == 3;
      mine.volume_working += s == 4 || s == 6 || s == 7;
      mine.volume_rebuilding += s == 5;
    }
    n.raid_degraded += mine.raid_degraded;
    n.raid_failed += mine.raid_failed;
    n.raid_rebuilding += mine.raid_rebuilding;
    n.volume_degraded += mine.volume_degraded;
    n.volume_failed += mine.volume_failed;
    n.volume_rebuilding += mine.volume_rebuilding;
    n.volume_working += mine.volume_working;
    std::vector<std::string> said;
    // Phrases go worst first, failed before degraded and raid sets before volume sets, so the
    // summary leads with the CRITICAL causes.
    if (mine.raid_failed > 0) said.push_back(Phrase(mine.raid_failed, "raid set", "failed"));
    if (mine.volume_failed > 0) said.push_back(Phrase(mine.volume_failed, "volume set", "failed"));
    if (mine.raid_degraded > 0) said.push_back(Phrase(mine.raid_degraded, "raid set", "degraded"));
    if (mine.volume_degraded > 0)
      said.push_back(Phrase(mine.volume_degraded, "volume set", "degraded"));
    if (mine.raid_failed + mine.volume_failed + mine.raid_degraded + mine.volume_degraded > 0) {
      state = Worse(state, kCritical);
    }
    if (mine.raid_rebuilding > 0)
      said.push_back(Phrase(mine.raid_rebuilding, "raid set", "rebuilding"));
    if (mine.volume_rebuilding > 0)
      said.push_back(Phrase(mine.volume_rebuilding, "volume set", "rebuilding"));
    if (mine.volume_working > 0) {
      said.push_back(
          Phrase(mine.volume_working, "volume set", "initializing, migrating or checking"));
    }
    // Work in progress is only a WARNING; Worse keeps any CRITICAL already set by this or an
    // earlier controller.
    if (mine.raid_rebuilding + mine.volume_rebuilding + mine.volume_working > 0)
      state = Worse(state, kWarning);
    // A controller with nothing to report adds no problem text, so the all-clear summary below
    // appears only when no controller added any.
    if (said.empty()) continue;
    std::string text = c->Describe() + ": ";
    for (size_t i = 0; i < said.size(); ++i) text += (i == 0 ? "" : ", ") + said[i];
    problems.push_back(text);
  }

  std::string summary;
  // Problems from different controllers are joined by "; ", for example "<controller A> not
  // answering; <controller B>: 1 raid set degraded".
  for (const std::string& p : problems) summary += (summary.empty() ? "" : "; ") + p;
  // With no problems the summary counts everything, for example "2 controllers ok: 3 raid sets
  // normal, 1 volume set normal".
  if (summary.empty()) {
    summary = Phrase(n.controllers, "controller", "ok") + ": " +
              Phrase(n.raid_sets, "raid set", "normal") + ", " +
              Phrase(n.volume_sets, "volume set", "normal");
  }
  return Report(io, state, summary, PerformanceData(n));
}

}  // namespace kavctl
