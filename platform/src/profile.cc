// Reading private profile (INI) files: case-insensitive sections and keys,
// defaults for what is missing, and never a file caught half-way through a
// rewrite. The writer is profile_write.cc.
#include "platform/profile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/handles.h"
#include "platform/testing.h"
#include "platform/thread_annotations.h"
#include "profile_text.h"
#include "profile_values_check.h"

namespace {

using kav::platform::FindProfileKey;
using kav::platform::FindProfileSection;
using kav::platform::Nanoseconds;
using kav::platform::ParseProfileContent;
using kav::platform::PosixPath;
using kav::platform::ProfileFile;
using kav::platform::TrimBlanks;
using kav::platform::UnquoteProfileValue;

// Which version of a file a parsed copy was made from. A rewrite through
// WritePrivateProfileStringA renames a new file into place, so its inode
// differs; an edit in place changes the size or the modification time.
struct FileVersion {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  struct timespec modified {};

  static FileVersion Of(const struct stat& st) {
    return {st.st_dev, st.st_ino, st.st_size, st.st_mtim};
  }
  bool operator==(const FileVersion& o) const {
    return device == o.device && inode == o.inode && size == o.size &&
           modified.tv_sec == o.modified.tv_sec && modified.tv_nsec == o.modified.tv_nsec;
  }
};

// Modification times come from a clock that advances in ticks, so an edit in
// place just after a read may keep the time the read saw. A copy is only
// trusted for a file that had been left alone for this long when it was read.
// It is also how long a file that looks unfinished must be left alone before
// it is believed (below).
constexpr int64_t kSettledNs = KAV_PROFILE_SETTLE_MS * 1000000LL;

// ---- Reading a file whole ------------------------------------------------
//
// Readers take only regular files (a FIFO would block, a device never end),
// open them without blocking, and read at most kMaxProfileBytes. A file that
// another program rewrites in place (truncate, then write) shows for a moment
// empty or cut short; such a state is never handed out: a file changed within
// kRewriteWindowNs is read again until two reads agree, and one that looks
// unfinished (empty, or its last line without a line end: a writer stalled
// between its truncation and its write, or in the middle of a line) must
// first have been left alone for kSettledNs. A writer stalled between two
// lines leaves a file that looks finished; callers that know which keys a
// complete file sets ask with KavGetPrivateProfileValues whether the file
// had settled.

constexpr off_t kMaxProfileBytes = KAV_PROFILE_MAX_BYTES;
constexpr int64_t kRewriteWindowNs = 100 * 1000000LL;
constexpr int64_t kRereadPauseNs = 2 * 1000000LL;
// Long enough for a rewrite in place that stalls between its truncation and
// its write to finish; a file still changing after that counts as unreadable.
constexpr int kReadAttempts = 150;

struct ProfileSnapshot {
  std::string content;
  struct stat st {};
  int64_t read_at_ns = 0;
};

int64_t NowNs() {
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  return Nanoseconds(now);
}

// The file's latest change of content or of its name or mode.
int64_t ChangedAtNs(const struct stat& st) {
  int64_t modified = Nanoseconds(st.st_mtim);
  int64_t changed = Nanoseconds(st.st_ctim);
  return modified > changed ? modified : changed;
}

// Whether a file read at `read_at_ns` had been left alone for `window` then.
// A change time that far ahead of the clock (a clock set back) counts too, or
// such a file would never be believed.
bool LeftAlone(const ProfileSnapshot& snapshot, int64_t window) {
  const int64_t age = snapshot.read_at_ns - ChangedAtNs(snapshot.st);
  return age >= window || age <= -window;
}

// Empty, or its last line has no line end yet.
bool LooksUnfinished(const std::string& content) {
  return content.empty() || content.back() != '\n';
}

// Each look at a file by its name (a stat or an open), counted for tests.
std::atomic<unsigned long> g_file_checks{0};

int StatByName(const std::string& path, struct stat* st) {
  g_file_checks.fetch_add(1, std::memory_order_relaxed);
  return stat(path.c_str(), st);
}

int OpenByName(const std::string& path) {
  g_file_checks.fetch_add(1, std::memory_order_relaxed);
  return open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
}

DWORD ErrorFromOpen(int error) {
  switch (error) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    default:
      return ERROR_READ_FAULT;
  }
}

bool SameVersion(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         Nanoseconds(a.st_mtim) == Nanoseconds(b.st_mtim) &&
         Nanoseconds(a.st_ctim) == Nanoseconds(b.st_ctim);
}

// One read of the whole file. ERROR_SHARING_VIOLATION when the file changed
// while it was read.
DWORD ReadProfileOnce(const std::string& path, ProfileSnapshot* out) {
  // Devices are not even opened (opening some has effects); the check after
  // the open catches a file swapped meanwhile.
  struct stat named {};
  if (StatByName(path, &named) == 0 && !S_ISREG(named.st_mode)) return ERROR_BAD_FILE_TYPE;
  int fd = OpenByName(path);
  if (fd < 0) return ErrorFromOpen(errno);
  struct stat before {};
  DWORD error = ERROR_SUCCESS;
  std::string content;
  if (fstat(fd, &before) != 0) {
    error = ERROR_READ_FAULT;
  } else if (!S_ISREG(before.st_mode)) {
    error = ERROR_BAD_FILE_TYPE;
  } else if (before.st_size > kMaxProfileBytes) {
    error = ERROR_FILE_TOO_LARGE;
  } else {
    char chunk[8192];
    while (error == ERROR_SUCCESS) {
      ssize_t n = read(fd, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) error = ERROR_READ_FAULT;
      if (n <= 0) break;
      content.append(chunk, static_cast<size_t>(n));
      if (static_cast<off_t>(content.size()) > kMaxProfileBytes) error = ERROR_FILE_TOO_LARGE;
    }
  }
  struct stat after {};
  if (error == ERROR_SUCCESS) {
    if (fstat(fd, &after) != 0) {
      error = ERROR_READ_FAULT;
    } else if (!SameVersion(before, after) || static_cast<off_t>(content.size()) != after.st_size) {
      error = ERROR_SHARING_VIOLATION;
    }
  }
  close(fd);
  if (error == ERROR_SUCCESS) {
    out->content = std::move(content);
    out->st = after;
    out->read_at_ns = NowNs();
  }
  return error;
}

DWORD ReadWholeProfile(const std::string& path, ProfileSnapshot* out) {
  ProfileSnapshot previous;
  bool have_previous = false;
  DWORD error = ERROR_SHARING_VIOLATION;
  for (int attempt = 0; attempt < kReadAttempts; ++attempt) {
    if (attempt != 0) {
      struct timespec pause = {0, static_cast<long>(kRereadPauseNs)};
      nanosleep(&pause, nullptr);
    }
    ProfileSnapshot snapshot;
    error = ReadProfileOnce(path, &snapshot);
    if (error == ERROR_SHARING_VIOLATION) continue;
    if (error != ERROR_SUCCESS) return error;
    // An unfinished-looking file is what a rewrite in place leaves while it
    // stalls; it is believed only once it has been left alone for much
    // longer than any such stall. Reading it twice proves nothing.
    const bool unfinished = LooksUnfinished(snapshot.content);
    const bool settled = LeftAlone(snapshot, unfinished ? kSettledNs : kRewriteWindowNs);
    const bool confirmed = have_previous && !unfinished && snapshot.content == previous.content;
    if (settled || confirmed) {
      *out = std::move(snapshot);
      return ERROR_SUCCESS;
    }
    previous = std::move(snapshot);
    have_previous = true;
  }
  return ERROR_SHARING_VIOLATION;
}

struct CachedFile {
  FileVersion version;
  bool trusted = false;
  std::shared_ptr<const ProfileFile> file;
};

// A parsed file and whether it had been left alone for kSettledNs when read.
struct LoadedFile {
  std::shared_ptr<const ProfileFile> file;
  bool settled = false;
};

// Parsed copies of the files read recently, so that a reader asking for several
// keys of an unchanged file (the agent, on every query) does not parse it again.
class ProfileCache {
 public:
  // The parsed file, or no file with *error saying why it could not be read.
  LoadedFile Load(const std::string& path, DWORD* error) {
    struct stat st {};
    if (StatByName(path, &st) != 0) {
      // A missing file or folder is what reading it would find too (the agent
      // asks on every query, and most machines have no settings file): no
      // second look. Other reasons are left to the read, which tells them apart.
      if (errno == ENOENT || errno == ENOTDIR) {
        *error = ErrorFromOpen(errno);
        return {};
      }
    } else if (S_ISREG(st.st_mode)) {
      kav::MutexLock hold(&mutex_);
      auto it = files_.find(path);
      if (it != files_.end() && it->second.trusted && it->second.version == FileVersion::Of(st)) {
        *error = ERROR_SUCCESS;
        return {it->second.file, true};
      }
    }
    ProfileSnapshot snapshot;
    *error = ReadWholeProfile(path, &snapshot);
    if (*error != ERROR_SUCCESS) return {};
    auto file = std::make_shared<ProfileFile>();
    ParseProfileContent(snapshot.content, file.get());
    CachedFile entry;
    entry.version = FileVersion::Of(snapshot.st);
    entry.trusted = snapshot.read_at_ns - ChangedAtNs(snapshot.st) >= kSettledNs;
    entry.file = file;
    kav::MutexLock hold(&mutex_);
    if (files_.size() >= kMaxFiles && files_.find(path) == files_.end()) files_.clear();
    files_[path] = std::move(entry);
    return {file, LeftAlone(snapshot, kSettledNs)};
  }

 private:
  static constexpr size_t kMaxFiles = 32;
  kav::Mutex mutex_;
  std::map<std::string, CachedFile> files_ GUARDED_BY(mutex_);
};

ProfileCache& Cache() {
  static ProfileCache* cache = new ProfileCache;  // outlives readers in exiting threads
  return *cache;
}

// The key's value in a parsed file.
std::optional<std::string> ValueIn(const ProfileFile& file, const char* section, const char* key) {
  long header = FindProfileSection(file, section);
  if (header < 0) return std::nullopt;
  long line = FindProfileKey(file, header, key);
  if (line < 0) return std::nullopt;
  return UnquoteProfileValue(file.lines[static_cast<size_t>(line)].value);
}

// The key's value; *error tells whether the file itself could be read.
std::optional<std::string> ReadValue(const char* section, const char* key, const char* path,
                                     DWORD* error) {
  *error = ERROR_SUCCESS;
  if (section == nullptr || key == nullptr) return std::nullopt;
  if (path == nullptr) {
    *error = ERROR_INVALID_PARAMETER;
    return std::nullopt;
  }
  LoadedFile loaded = Cache().Load(PosixPath(path), error);
  if (!loaded.file) return std::nullopt;
  return ValueIn(*loaded.file, section, key);
}

// An optional sign and leading decimal digits; an empty value gives the default.
UINT IntegerOf(const std::optional<std::string>& value, INT default_value) {
  if (!value || value->empty()) return static_cast<UINT>(default_value);
  const char* p = value->c_str();
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  uint32_t number = 0;  // wraps like the 32-bit result it becomes
  while (*p >= '0' && *p <= '9') number = number * 10u + static_cast<uint32_t>(*p++ - '0');
  return negative ? 0u - number : number;
}

// Copies text into buffer, cut to size - 1 characters, with a NUL.
DWORD CopyOut(const std::string& text, LPSTR buffer, DWORD size) {
  size_t count = text.size() < size - 1 ? text.size() : size - 1;
  memcpy(buffer, text.data(), count);
  buffer[count] = '\0';
  return static_cast<DWORD>(count);
}

}  // namespace

extern "C" UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT default_value, LPCSTR path) {
  DWORD error = ERROR_SUCCESS;
  std::optional<std::string> value = ReadValue(section, key, path, &error);
  SetLastError(error);
  return IntegerOf(value, default_value);
}

extern "C" DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR default_value,
                                          LPSTR buffer, DWORD size, LPCSTR path) {
  if (buffer == nullptr || size == 0) return 0;
  buffer[0] = '\0';
  if (section == nullptr || key == nullptr) return 0;  // enumeration is not supported
  DWORD error = ERROR_SUCCESS;
  std::optional<std::string> value = ReadValue(section, key, path, &error);
  SetLastError(error);
  return CopyOut(value ? *value : TrimBlanks(default_value != nullptr ? default_value : ""), buffer,
                 size);
}

extern "C" DWORD KavGetPrivateProfileValues(LPCSTR path, KavProfileValue* values, DWORD count,
                                            BOOL* settled) {
  if (settled != nullptr) *settled = FALSE;
  if (const DWORD invalid = kav::platform::CheckProfileValues(path, values, count)) return invalid;
  DWORD error = ERROR_SUCCESS;
  LoadedFile loaded = Cache().Load(PosixPath(path), &error);
  for (DWORD i = 0; i < count; ++i) {
    KavProfileValue& v = values[i];
    std::optional<std::string> value;
    if (loaded.file) value = ValueIn(*loaded.file, v.section, v.key);
    v.found = value ? TRUE : FALSE;
    v.number = IntegerOf(value, v.default_number);
    if (v.text != nullptr) CopyOut(value ? *value : "", v.text, v.size);
  }
  if (settled != nullptr) *settled = loaded.settled ? TRUE : FALSE;
  SetLastError(error);
  return error;
}

extern "C" unsigned long KavTestProfileFileChecks(void) {
  return g_file_checks.load(std::memory_order_relaxed);
}
