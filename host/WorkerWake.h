// The signal that wakes a sleeping query worker. A counting semaphore rather
// than a condition variable: posting it takes no lock the woken worker then has
// to wait for, so on a busy (or single) CPU the wake-up is one switch to the
// worker, not a hand-back to the poster first. Its owner posts it only for a
// worker that has said it sleeps, so a post is never wasted on a busy one.
#pragma once

#include <semaphore.h>

#include <cerrno>
#include <system_error>

namespace kavhost {

class WorkerWake {
 public:
  WorkerWake() {
    if (sem_init(&sem_, 0, 0) != 0) throw std::system_error(errno, std::generic_category());
  }
  ~WorkerWake() { sem_destroy(&sem_); }
  WorkerWake(const WorkerWake&) = delete;
  WorkerWake& operator=(const WorkerWake&) = delete;

  void Post() { sem_post(&sem_); }
  // Returns once posted (a signal never ends the wait early).
  void Wait() {
    while (sem_wait(&sem_) != 0 && errno == EINTR) {
    }
  }

 private:
  sem_t sem_;
};

}  // namespace kavhost
