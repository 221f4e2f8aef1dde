// Working on controllers under kavctl's deadline; see Deadline.h.
#include "tools/kavctl/Deadline.h"

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/call_deadline.h"

namespace kavctl {
namespace {

// How long a command waits on a terminal before saying what it waits for.
constexpr std::chrono::seconds kQuietWait{1};

}  // namespace

Deadline::Deadline(int seconds)
    : seconds_(seconds), at_(std::chrono::steady_clock::now() + std::chrono::seconds(seconds)) {}

void RunOnEach(Controllers& controllers, Io& io, const Deadline& deadline,
               const std::function<void(Controller&)>& work) {
  std::mutex mutex;
  std::condition_variable finished;
  std::vector<bool> done(controllers.size(), true);
  size_t running = 0;
  std::vector<std::thread> threads;
  for (size_t i = 0; i < controllers.size(); ++i) {
    Controller* c = controllers[i].get();
    if (!c->answering) continue;
    done[i] = false;
    ++running;
    threads.emplace_back([&, c, i] {
      {
        kav::platform::CallDeadline bound(deadline.at());
        if (c->unattached != nullptr) c->Attach();
        work(*c);
      }
      std::lock_guard lock(mutex);
      done[i] = true;
      --running;
      finished.notify_one();
    });
  }
  {
    std::unique_lock lock(mutex);
    const bool all_done = finished.wait_for(lock, kQuietWait, [&] { return running == 0; });
    if (!all_done && io.err_terminal) {
      for (size_t i = 0; i < controllers.size(); ++i) {
        if (done[i]) continue;
        std::fprintf(io.err, "kavctl: waiting for %s (at most %d s) ...\n", controllers[i]->Describe().c_str(),
                     deadline.seconds());
      }
      std::fflush(io.err);
    }
    // Every thread's calls end by the deadline, so this wait ends too.
    finished.wait(lock, [&] { return running == 0; });
  }
  for (std::thread& t : threads) t.join();
}

bool MarkIfNotAnswering(Controller& c, int status, const Deadline& deadline) {
  if (status == KAV_OK) return false;
  if (status == KAV_REPLY_TIMEOUT || status == KAV_WRITE_TIMEOUT || deadline.Passed()) c.answering = false;
  return !c.answering;
}

int ReportNotAnswering(Io& io, const Controller& c, const Deadline& deadline) {
  std::fprintf(io.err, "kavctl: %s: not answering (no answer within %d s)\n", c.Describe().c_str(),
               deadline.seconds());
  return kExitNotAnswering;
}

}  // namespace kavctl
