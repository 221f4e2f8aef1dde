// Mutexes: private ones on the heap, named ones in a file of the IPC directory
// shared by the processes of the machine that drive controllers.
//
// A name exists while some process holds a handle to it. Each open handle holds
// a shared flock on the mutex file; whoever can take it exclusively is alone and
// (re)initialises the mutex. A guard file serialises openers of one name so
// that the check and the initialisation happen as one step. Locks of a process
// that dies go away with it, so a crashed holder never keeps a name alive.
//
// Whoever can open a port's mutex can stall that controller for every other
// program, so the files are open to their owner and group only (0660), in a
// directory of root and the group of the accounts that drive controllers.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>

#include "platform/handles.h"
#include "platform/shared_files.h"
#include "platform/testing.h"
#include "wait_objects.h"

namespace kav::platform {
namespace {

constexpr uint32_t kSharedMutexMagic = 0x4B4D5458;  // "KMTX"

struct SharedMutex {
  uint32_t magic;
  pthread_mutex_t mutex;
  MutexObject::Ownership ownership;
};

// The thread id is cached per thread, and dropped in a forked child: there the
// forking thread lives on under a new id, and the parent's cached id would make
// the child take the parent's ownership of a shared mutex for its own.
std::atomic<unsigned> g_forks{0};
void CountFork() { g_forks.fetch_add(1, std::memory_order_relaxed); }

pid_t CurrentThreadId() {
  [[maybe_unused]] static const int registered = pthread_atfork(nullptr, nullptr, CountFork);
  thread_local unsigned generation = ~0u;
  thread_local pid_t id = 0;
  const unsigned now = g_forks.load(std::memory_order_relaxed);
  if (generation != now) {
    id = gettid();
    generation = now;
  }
  return id;
}

bool InitRobust(pthread_mutex_t* mutex, bool shared) {
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0) return false;
  bool ok = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_NORMAL) == 0 &&
            pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
            pthread_mutexattr_setpshared(
                &attr, shared ? PTHREAD_PROCESS_SHARED : PTHREAD_PROCESS_PRIVATE) == 0 &&
            pthread_mutex_init(mutex, &attr) == 0;
  pthread_mutexattr_destroy(&attr);
  return ok;
}

constexpr const char* kDefaultIpcDir = "/run/kavor/ipc";
constexpr mode_t kMutexFileMode = 0660;
// Set-group-ID, so that every file made in it belongs to the drivers' group.
constexpr mode_t kIpcDirMode = 02770;

std::mutex g_default_dir_lock;
std::string& DefaultDirForTests() {
  static std::string dir;
  return dir;
}

std::string DefaultIpcDir() {
  std::lock_guard<std::mutex> hold(g_default_dir_lock);
  const std::string& test_dir = DefaultDirForTests();
  return test_dir.empty() ? kDefaultIpcDir : test_dir;
}

// The default directory is made when missing (an administrator's KAV_IPC_DIR
// is used as found): its parents 0755, itself 02770 with the drivers' group
// when that group exists (root may give it; otherwise it keeps the creator's).
// It is prepared under a temporary name and renamed into place, so that no
// process ever finds it with the wrong mode or group.
void MakeDefaultIpcDir(const std::string& dir) {
  struct stat st {};
  if (stat(dir.c_str(), &st) == 0) return;
  const size_t slash = dir.rfind('/');
  if (slash == std::string::npos || slash == 0) return;
  const std::string parent = dir.substr(0, slash);
  // Mode and group are changed through a descriptor of the folder just made,
  // never by name: a link put in its place in between is not followed.
  auto narrow = [](const std::string& folder, mode_t mode, const gid_t* group) {
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return;
    if (group != nullptr) (void)!fchown(fd, static_cast<uid_t>(-1), *group);
    fchmod(fd, mode);
    close(fd);
  };
  for (size_t at = parent.find('/', 1);; at = parent.find('/', at + 1)) {
    const std::string step = parent.substr(0, at);
    if (mkdir(step.c_str(), 0755) == 0) narrow(step, 0755, nullptr);
    if (at == std::string::npos) break;
  }
  std::string staging = parent + "/.ipc.XXXXXX";
  if (mkdtemp(staging.data()) == nullptr) return;
  gid_t gid = 0;
  // The chmod comes after the chown, which clears the set-group-ID bit for
  // anyone but root.
  narrow(staging, kIpcDirMode, DriversGroup(&gid) ? &gid : nullptr);
  if (renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, dir.c_str(), RENAME_NOREPLACE) != 0) {
    rmdir(staging.c_str());  // another process was first
  }
}

std::string IpcDir() {
  const char* dir = getenv("KAV_IPC_DIR");
  if (dir != nullptr && *dir != '\0') return dir;
  std::string fallback = DefaultIpcDir();
  MakeDefaultIpcDir(fallback);
  return fallback;
}

// Any character may appear in a name; the file name keeps letters and digits
// and escapes the rest, and a hash stands in for names too long for a file.
std::string FileStem(const std::string& name) {
  std::string stem = "kavmtx.";
  for (unsigned char c : name) {
    if (isalnum(c) || c == '-' || c == '_') {
      stem += static_cast<char>(c);
    } else {
      char hex[4];
      snprintf(hex, sizeof hex, "%%%02X", c);
      stem += hex;
    }
  }
  if (stem.size() > 200) {
    uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : name) hash = (hash ^ c) * 1099511628211ull;
    char text[32];
    snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash));
    stem = stem.substr(0, 160) + "." + text;
  }
  return stem;
}

// Opens one file of a named mutex, creating it 0660 (past the umask) when
// missing. A file found open to "others" is narrowed to 0660 when it is ours;
// one that others may write and that belongs to another account than root or
// ours was left by someone who could hold the mutex at will, and is refused.
// So are links, which could aim the mode change or the truncation elsewhere.
int OpenShared(const std::string& path) {
  std::string refused;
  return OpenSharedFile(path, kMutexFileMode, SharedFileOwner::kAnyUnlessWritableByAll, &refused);
}

bool LockFile(int fd, int operation) {
  while (flock(fd, operation) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

}  // namespace

MutexObject::~MutexObject() {
  if (mapping_ != nullptr) {
    munmap(mapping_, mapping_size_);
  } else if (mutex_ != nullptr) {
    pthread_mutex_destroy(mutex_);
    delete mutex_;
    delete state_;
  }
  if (fd_ >= 0) close(fd_);
}

std::shared_ptr<MutexObject> MutexObject::CreatePrivate() {
  std::shared_ptr<MutexObject> object(new MutexObject());
  object->mutex_ = new pthread_mutex_t;
  object->state_ = new Ownership{};
  if (!InitRobust(object->mutex_, false)) {
    delete object->mutex_;
    object->mutex_ = nullptr;
    return nullptr;
  }
  return object;
}

std::shared_ptr<MutexObject> MutexObject::OpenNamed(const std::string& name, bool* existed,
                                                    DWORD* error) {
  const std::string base = IpcDir() + "/" + FileStem(name);
  *error = ERROR_ACCESS_DENIED;
  int guard = OpenShared(base + ".guard");
  if (guard < 0) return nullptr;
  std::shared_ptr<MutexObject> object(new MutexObject());
  bool ok = false;
  if (LockFile(guard, LOCK_EX)) {
    int fd = OpenShared(base);
    if (fd >= 0) {
      object->fd_ = fd;
      bool alone = flock(fd, LOCK_EX | LOCK_NB) == 0;
      object->mapping_size_ = sizeof(SharedMutex);
      if (alone &&
          (ftruncate(fd, 0) != 0 || ftruncate(fd, static_cast<off_t>(sizeof(SharedMutex))) != 0)) {
        alone = false, fd = -1;
      }
      if (fd >= 0) {
        void* mapping =
            mmap(nullptr, sizeof(SharedMutex), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
        if (mapping != MAP_FAILED) {
          object->mapping_ = mapping;
          auto* shared = static_cast<SharedMutex*>(mapping);
          if (alone) {
            ok = InitRobust(&shared->mutex, true);
            shared->ownership = Ownership{};
            __atomic_store_n(&shared->magic, kSharedMutexMagic, __ATOMIC_RELEASE);
          } else {
            struct stat st {};
            ok = fstat(fd, &st) == 0 && st.st_size >= static_cast<off_t>(sizeof(SharedMutex)) &&
                 __atomic_load_n(&shared->magic, __ATOMIC_ACQUIRE) == kSharedMutexMagic;
            if (!ok) *error = ERROR_GEN_FAILURE;
          }
          object->mutex_ = &shared->mutex;
          object->state_ = &shared->ownership;
          // Now a user of the name like every other handle holder.
          ok = ok && LockFile(fd, LOCK_SH);
          *existed = !alone;
        }
      }
    }
  }
  close(guard);
  if (!ok) return nullptr;
  *error = ERROR_SUCCESS;
  return object;
}

DWORD MutexObject::Wait(DWORD timeout_ms) {
  // Recursion is counted here rather than by a recursive pthread mutex, so that
  // a release by a thread that does not own the mutex is refused without ever
  // unlocking someone else's mutex.
  const pid_t self = CurrentThreadId();
  if (__atomic_load_n(&state_->owner, __ATOMIC_RELAXED) == self) {
    ++state_->depth;
    return WAIT_OBJECT_0;
  }
  int rc;
  if (timeout_ms == INFINITE) {
    rc = pthread_mutex_lock(mutex_);
  } else if (timeout_ms == 0) {
    rc = pthread_mutex_trylock(mutex_);
  } else {
    timespec deadline{};
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += timeout_ms / 1000;
    deadline.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1000000000L;
    }
    rc = pthread_mutex_timedlock(mutex_, &deadline);
  }
  switch (rc) {
    case 0:
      TakeOwnership(self);
      return WAIT_OBJECT_0;
    case EOWNERDEAD:
      // The previous owner died holding it: we own it now, as on Windows.
      pthread_mutex_consistent(mutex_);
      TakeOwnership(self);
      return WAIT_ABANDONED;
    case EBUSY:
    case ETIMEDOUT:
      return WAIT_TIMEOUT;
    default:
      SetLastError(ERROR_GEN_FAILURE);
      return WAIT_FAILED;
  }
}

void MutexObject::TakeOwnership(pid_t self) {
  state_->depth = 1;
  __atomic_store_n(&state_->owner, self, __ATOMIC_RELAXED);
}

bool MutexObject::Release() {
  if (__atomic_load_n(&state_->owner, __ATOMIC_RELAXED) != CurrentThreadId()) return false;
  if (--state_->depth > 0) return true;
  __atomic_store_n(&state_->owner, 0, __ATOMIC_RELAXED);
  return pthread_mutex_unlock(mutex_) == 0;
}

}  // namespace kav::platform

extern "C" void KavTestSetDefaultIpcDir(const char* dir) {
  std::lock_guard<std::mutex> hold(kav::platform::g_default_dir_lock);
  kav::platform::DefaultDirForTests() = dir != nullptr ? dir : "";
}

using kav::platform::HandleKind;
using kav::platform::MutexObject;

extern "C" HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initial_owner, LPCSTR name) {
  std::shared_ptr<MutexObject> mutex;
  bool existed = false;
  DWORD error = ERROR_SUCCESS;
  if (name == nullptr) {
    mutex = MutexObject::CreatePrivate();
    if (!mutex) error = ERROR_NOT_ENOUGH_MEMORY;
  } else {
    mutex = MutexObject::OpenNamed(name, &existed, &error);
  }
  if (!mutex) {
    SetLastError(error);
    return nullptr;
  }
  if (initial_owner) mutex->Wait(INFINITE);
  HANDLE handle = kav::platform::RegisterHandle(mutex);
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

extern "C" BOOL ReleaseMutex(HANDLE handle) {
  auto mutex = kav::platform::LookupAs<MutexObject>(handle, HandleKind::kMutex);
  if (!mutex) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  if (!mutex->Release()) {
    SetLastError(ERROR_NOT_OWNER);
    return FALSE;
  }
  return TRUE;
}
