// Working on controllers under kavctl's deadline; see Deadline.h.
#include "tools/kavctl/Deadline.h"

#include <condition_variable>
#include <thread>
#include <vector>

#include "platform/call_deadline.h"
#include "platform/thread_annotations.h"

namespace kavctl {
namespace {

// How long a command waits on a terminal before saying what it waits for.
constexpr std::chrono::seconds kQuietWait{1};

// Which controllers' threads are still at work.
struct Progress {
  // Guards done and running; finished is a condition_variable_any so that it can wait on this
  // kav::Mutex rather than a std::mutex.
  kav::Mutex mutex;
  std::condition_variable_any finished;
  std::vector<bool> done GUARDED_BY(mutex);
  size_t running GUARDED_BY(mutex) = 0;
};

}  // namespace

Deadline::Deadline(int seconds)
    : seconds_(seconds), at_(std::chrono::steady_clock::now() + std::chrono::seconds(seconds)) {}

void RunOnEach(Controllers& controllers, Io& io, const Deadline& deadline,
               const std::function<void(Controller&)>& work) {
  Progress progress;
  std::vector<std::thread> threads;
  {
    kav::MutexLock lock(&progress.mutex);
    // Every slot starts done, so a controller skipped below never shows up in the waiting message.
    progress.done.assign(controllers.size(), true);
  }
  for (size_t i = 0; i < controllers.size(); ++i) {
    Controller* c = controllers[i].get();
    // A controller already marked as not answering gets no thread and no work from here on.
    if (!c->answering) continue;
    {
      kav::MutexLock lock(&progress.mutex);
      progress.done[i] = false;
      ++progress.running;
    }
    // Captures progress, deadline and work by reference, which holds because every thread is
    // joined before RunOnEach returns.
    threads.emplace_back([&, c, i] {
      {
        // The call deadline covers both Attach and the work, and its scope closes before the
        // thread reports itself done.
        kav::platform::CallDeadline bound(deadline.at());
        if (c->unattached != nullptr) c->Attach();
        work(*c);
      }
      kav::MutexLock lock(&progress.mutex);
      progress.done[i] = true;
      --progress.running;
      // One notification is enough, since only the calling thread waits on finished.
      progress.finished.notify_one();
    });
  }
  {
    kav::MutexLock lock(&progress.mutex);
    const auto quiet_until = std::chrono::steady_clock::now() + kQuietWait;
    while (progress.running != 0) {
      // A timeout only ends the quiet second; the final wait below still waits for every thread.
      if (progress.finished.wait_until(progress.mutex, quiet_until) == std::cv_status::timeout)
        break;
    }
    // Only threads still running are named, and only on a terminal, e.g. "kavctl: waiting for
    // controller #2 (port 9) (at most 10 s) ...".
    if (progress.running != 0 && io.err_terminal) {
      for (size_t i = 0; i < controllers.size(); ++i) {
        if (progress.done[i]) continue;
        std::fprintf(io.err, "kavctl: waiting for %s (at most %d s) ...\n",
                     controllers[i]->Describe().c_str(), deadline.seconds());
      }
      std::fflush(io.err);
    }
    // Every thread's calls end by the deadline, so this wait ends too.
    while (progress.running != 0) progress.finished.wait(progress.mutex);
  }
  // Every thread has already signalled by now, so the joins only collect threads that are
  // finishing.
  for (std::thread& t : threads) t.join();
}

bool MarkIfNotAnswering(Controller& c, int status, const Deadline& deadline) {
  if (status == KAV_OK) return false;
  // Any failure once the deadline has passed counts as not answering, because the call deadline
  // may have ended the call with some other status.
  if (status == KAV_REPLY_TIMEOUT || status == KAV_WRITE_TIMEOUT || deadline.Passed())
    c.answering = false;
  // A controller marked earlier still reports true for a later failure.
  return !c.answering;
}

int ReportNotAnswering(Io& io, const Controller& c, const Deadline& deadline) {
  std::fprintf(io.err, "kavctl: %s: not answering (no answer within %d s)\n", c.Describe().c_str(),
               deadline.seconds());
  return kExitNotAnswering;
}

}  // namespace kavctl
