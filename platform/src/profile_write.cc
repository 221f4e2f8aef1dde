// Rewriting private profile (INI) files: every other line kept, the file
// replaced atomically, and the replacement given the old file's owner, group
// and mode. Safe in a folder others may write: no link at the temporary name
// or at the file's own name is followed, and nothing is left behind.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "platform/handles.h"
#include "platform/profile.h"
#include "platform/testing.h"
#include "platform/thread_annotations.h"
#include "profile_text.h"

namespace {

using kav::platform::FindProfileKey;
using kav::platform::FindProfileSection;
using kav::platform::ParseProfileContent;
using kav::platform::ParseProfileLine;
using kav::platform::PosixPath;
using kav::platform::ProfileFile;
using kav::platform::ProfileLine;
using kav::platform::ProfileSectionEnd;
using kav::platform::TrimBlanks;

// A settings file holds a community: one the rewrite creates is open to its
// owner and group only.
constexpr mode_t kNewFileMode = 0640;

// Test hooks: after this many more rewrites the next one fails just before
// its replacement is renamed into place (negative: never); the temporary
// name the next rewrite tries first.
std::atomic<int> g_rewrites_before_fault{-1};
std::atomic<int> g_write_fault_error{0};
kav::Mutex g_temp_suffix_lock;
std::string g_temp_suffix GUARDED_BY(g_temp_suffix_lock);

bool InjectedWriteFault() {
  int left = g_rewrites_before_fault.load();
  while (left >= 0) {
    if (g_rewrites_before_fault.compare_exchange_weak(left, left - 1)) return left == 0;
  }
  return false;
}

std::string TakeTempSuffix() {
  kav::MutexLock hold(&g_temp_suffix_lock);
  std::string suffix;
  suffix.swap(g_temp_suffix);
  return suffix;
}

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

DWORD ErrorFromErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    case ELOOP:
    case EISDIR:
    case EINVAL:
      return ERROR_BAD_FILE_TYPE;
    case EFBIG:
      return ERROR_FILE_TOO_LARGE;
    default:
      return ERROR_GEN_FAILURE;
  }
}

// A descriptor closed when it goes out of scope.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  // Closes now; false (errno set) when the close reports an error.
  bool Close() {
    int fd = fd_;
    fd_ = -1;
    return fd < 0 || close(fd) == 0;
  }

 private:
  int fd_;
};

// The file a rewrite starts from.
struct OldFile {
  bool exists = false;
  struct stat st {};
  std::string content;
};

// Reads the file at `name` in the folder. 0, or the errno that stops the
// rewrite: ELOOP for a symbolic link (see profile.h), EISDIR for a folder,
// EINVAL for anything else that is not a regular file, EFBIG beyond the
// readers' limit, or why it could not be read. Only a missing file is
// rewritten from nothing: one that cannot be read would lose its other lines.
int ReadOldFile(int dir_fd, const std::string& name, OldFile* out) {
  struct stat named {};
  if (fstatat(dir_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) {
    return errno == ENOENT ? 0 : errno;
  }
  if (S_ISLNK(named.st_mode)) return ELOOP;
  if (S_ISDIR(named.st_mode)) return EISDIR;
  if (!S_ISREG(named.st_mode)) return EINVAL;  // not even opened: a FIFO would block
  Fd fd(openat(dir_fd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0) return errno;
  if (fstat(fd.get(), &out->st) != 0) return errno;
  if (!S_ISREG(out->st.st_mode)) return EINVAL;  // swapped since the look above
  if (out->st.st_size > KAV_PROFILE_MAX_BYTES) return EFBIG;
  char chunk[8192];
  for (;;) {
    ssize_t n = read(fd.get(), chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) break;
    out->content.append(chunk, static_cast<size_t>(n));
    if (out->content.size() > static_cast<size_t>(KAV_PROFILE_MAX_BYTES)) return EFBIG;
  }
  out->exists = true;
  return 0;
}

// Creates the temporary file next to `name`: a fresh name each try, created
// exclusively and never through a link, so that nothing planted at the name
// is opened or written. The descriptor, or -1 with errno set.
int CreateTemp(int dir_fd, const std::string& name, std::string* temp) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::string suffix = TakeTempSuffix();
  for (int attempt = 0; attempt < 100; ++attempt) {
    if (attempt != 0 || suffix.empty()) {
      unsigned char random[8];
      if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) return -1;
      suffix = ".tmp";
      for (unsigned char r : random) suffix += kLetters[r % (sizeof kLetters - 1)];
    }
    *temp = name + suffix;
    int fd =
        openat(dir_fd, temp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  errno = EEXIST;
  return -1;
}

// Gives the new file the old one's owner, group and mode (a new file: the
// caller's, and kNewFileMode). A caller that may not give the file away (not
// root) keeps the old group when it belongs to it; when the group cannot be
// kept either, the group loses its access, so that no other group gains a
// file it could not read before. Set-id bits are kept only with the owner
// and group.
bool GiveOwnership(int fd, const OldFile& old) {
  if (!old.exists) return fchmod(fd, kNewFileMode) == 0;
  mode_t mode = old.st.st_mode & 07777;
  if (fchown(fd, old.st.st_uid, old.st.st_gid) != 0) {
    mode &= 0777;
    if (fchown(fd, static_cast<uid_t>(-1), old.st.st_gid) != 0)
      mode &= ~static_cast<mode_t>(S_IRWXG);
  }
  return fchmod(fd, mode) == 0;  // after the owner: a change of owner clears set-id bits
}

bool WriteAll(int fd, const std::string& data) {
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

// Writes the file next to its final name, syncs it and renames it over the old
// one, so readers see the old or the new file and never a part of either. On
// failure the temporary file is removed and errno says why.
bool ReplaceFile(int dir_fd, const std::string& name, const std::string& content,
                 const OldFile& old) {
  std::string temp;
  Fd fd(CreateTemp(dir_fd, name, &temp));
  if (fd.get() < 0) return false;
  bool ok = WriteAll(fd.get(), content) && GiveOwnership(fd.get(), old) && fsync(fd.get()) == 0;
  ok = fd.Close() && ok;
  if (ok && InjectedWriteFault()) {
    ok = false;
    errno = g_write_fault_error.load();
  }
  if (ok && renameat(dir_fd, temp.c_str(), dir_fd, name.c_str()) == 0) {
    fsync(dir_fd);
    return true;
  }
  int saved = errno;
  unlinkat(dir_fd, temp.c_str(), 0);
  errno = saved;
  return false;
}

// One change of a profile rewrite: key=value in the section; a null value
// deletes the key, a null key the whole section.
struct ProfileEdit {
  const char* key;
  const char* value;
};

void ApplyEdit(ProfileFile& file, const char* section, const ProfileEdit& edit) {
  long header = FindProfileSection(file, section);
  if (edit.key == nullptr) {
    if (header >= 0) {
      file.lines.erase(file.lines.begin() + header,
                       file.lines.begin() + static_cast<long>(ProfileSectionEnd(file, header)));
    }
  } else if (edit.value == nullptr) {
    long line = header >= 0 ? FindProfileKey(file, header, edit.key) : -1;
    if (line >= 0) file.lines.erase(file.lines.begin() + line);
  } else {
    ProfileLine entry = ParseProfileLine(std::string(edit.key) + "=" + edit.value);
    entry.text = std::string(edit.key) + "=" + edit.value;
    if (header < 0) {
      if (!file.lines.empty() && !TrimBlanks(file.lines.back().text).empty()) {
        file.lines.push_back(ParseProfileLine(""));
      }
      // Appended, not "[" + std::string(section): prepending into a temporary
      // is what GCC 12 at -O2/-O3 takes for an overlapping copy (-Wrestrict).
      std::string header_line = "[";
      header_line += section;
      header_line += ']';
      file.lines.push_back(ParseProfileLine(header_line));
      file.lines.push_back(entry);
    } else if (long line = FindProfileKey(file, header, edit.key); line >= 0) {
      file.lines[static_cast<size_t>(line)] = entry;
    } else {
      // After the section's last non-blank line, so blank separators stay in place.
      size_t at = ProfileSectionEnd(file, header);
      while (at > static_cast<size_t>(header) + 1 && TrimBlanks(file.lines[at - 1].text).empty())
        --at;
      file.lines.insert(file.lines.begin() + static_cast<long>(at), entry);
    }
  }
}

// Applies the edits, in order, to the file as it is and replaces it once: all
// of them reach the file or none does. On failure the last error is set and
// *error_number (when given) receives the system's reason.
bool RewriteProfile(const char* section, const ProfileEdit* edits, size_t count, const char* path,
                    int* error_number) {
  auto fail = [error_number](int system_error) {
    SetLastError(ErrorFromErrno(system_error));
    if (error_number != nullptr) *error_number = system_error;
    return false;
  };
  if (section == nullptr || path == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    if (error_number != nullptr) *error_number = EINVAL;
    return false;
  }
  const std::string file_path = PosixPath(path);
  const std::string name = NameOf(file_path);
  if (name.empty() || name == "." || name == "..") return fail(EISDIR);
  // Every step below works in this folder, even if its path is swapped meanwhile.
  Fd dir(open(DirectoryOf(file_path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) return fail(errno);
  // Writers of the folder take turns, so concurrent updates are not lost.
  while (flock(dir.get(), LOCK_EX) != 0 && errno == EINTR) {
  }
  OldFile old;
  if (int error = ReadOldFile(dir.get(), name, &old); error != 0) return fail(error);
  ProfileFile file;
  ParseProfileContent(old.content, &file);
  for (size_t i = 0; i < count; ++i) ApplyEdit(file, section, edits[i]);
  std::string content;
  for (const ProfileLine& line : file.lines) content += line.text + file.newline;
  if (!ReplaceFile(dir.get(), name, content, old)) return fail(errno);
  return true;
}

}  // namespace

extern "C" BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR path) {
  const ProfileEdit edit{key, value};
  return RewriteProfile(section, &edit, 1, path, nullptr) ? TRUE : FALSE;
}

extern "C" BOOL KavWritePrivateProfileKeys(LPCSTR section, const LPCSTR* keys, const LPCSTR* values,
                                           DWORD count, LPCSTR path, int* error_number) {
  if (error_number != nullptr) *error_number = 0;
  if (keys == nullptr || values == nullptr || count == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    if (error_number != nullptr) *error_number = EINVAL;
    return FALSE;
  }
  std::vector<ProfileEdit> edits;
  for (DWORD i = 0; i < count; ++i) {
    if (keys[i] == nullptr) {  // deleting a whole section is not one of these edits
      SetLastError(ERROR_INVALID_PARAMETER);
      if (error_number != nullptr) *error_number = EINVAL;
      return FALSE;
    }
    edits.push_back({keys[i], values[i]});
  }
  return RewriteProfile(section, edits.data(), edits.size(), path, error_number) ? TRUE : FALSE;
}

extern "C" void KavTestSetProfileWriteFault(int rewrites_before_fault, int error_number) {
  g_write_fault_error = error_number;
  g_rewrites_before_fault = rewrites_before_fault;
}

extern "C" void KavTestSetProfileTempSuffix(const char* suffix) {
  kav::MutexLock hold(&g_temp_suffix_lock);
  g_temp_suffix = suffix != nullptr ? suffix : "";
}
