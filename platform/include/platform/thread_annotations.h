// Clang's thread-safety annotations, and a mutex that carries them, so that
// the rules "this field is guarded by that lock" and "call this with that lock
// held" are checked by the compiler (-Wthread-safety) instead of living only
// in comments. Other compilers see empty macros and a plain mutex.
#pragma once

#include <mutex>

#if defined(__clang__)
#define KAV_THREAD_ANNOTATION(x) __attribute__((x))
#else
#define KAV_THREAD_ANNOTATION(x)
#endif

#define CAPABILITY(x) KAV_THREAD_ANNOTATION(capability(x))
#define SCOPED_CAPABILITY KAV_THREAD_ANNOTATION(scoped_lockable)
#define GUARDED_BY(x) KAV_THREAD_ANNOTATION(guarded_by(x))
#define PT_GUARDED_BY(x) KAV_THREAD_ANNOTATION(pt_guarded_by(x))
#define ACQUIRED_BEFORE(...) KAV_THREAD_ANNOTATION(acquired_before(__VA_ARGS__))
#define ACQUIRED_AFTER(...) KAV_THREAD_ANNOTATION(acquired_after(__VA_ARGS__))
#define REQUIRES(...) KAV_THREAD_ANNOTATION(requires_capability(__VA_ARGS__))
#define ACQUIRE(...) KAV_THREAD_ANNOTATION(acquire_capability(__VA_ARGS__))
#define RELEASE(...) KAV_THREAD_ANNOTATION(release_capability(__VA_ARGS__))
#define TRY_ACQUIRE(...) KAV_THREAD_ANNOTATION(try_acquire_capability(__VA_ARGS__))
#define EXCLUDES(...) KAV_THREAD_ANNOTATION(locks_excluded(__VA_ARGS__))
#define RETURN_CAPABILITY(x) KAV_THREAD_ANNOTATION(lock_returned(x))
#define NO_THREAD_SAFETY_ANALYSIS KAV_THREAD_ANNOTATION(no_thread_safety_analysis)

namespace kav {

// A std::mutex the analysis knows. It also meets BasicLockable (lock and
// unlock), so std::condition_variable_any can wait on it directly:
// `changed_.wait(mutex_)` with a MutexLock held around it.
class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }

 private:
  std::mutex mutex_;
};

// Holds a Mutex for its scope (the annotated std::lock_guard).
class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex* mutex) ACQUIRE(mutex) : mutex_(mutex) { mutex_->lock(); }
  ~MutexLock() RELEASE() { mutex_->unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex* mutex_;
};

}  // namespace kav
