// Private profile (INI) files: case-insensitive sections and keys, defaults for
// what is missing, and atomic rewrites that keep every other line.
#include "platform/profile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/handles.h"
#include "platform/testing.h"

namespace {

std::string PosixPath(const char* path) {
  std::string result = path;
  for (char& c : result) {
    if (c == '\\') c = '/';
  }
  return result;
}

std::string Trim(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return "";
  size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

bool SameName(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

struct Line {
  std::string text;  // without the line ending
  enum Kind { kOther, kSection, kKey } kind = kOther;
  std::string name;   // section or key name
  std::string value;  // key lines: the trimmed value
};

Line ParseLine(const std::string& raw) {
  Line line;
  line.text = raw;
  std::string trimmed = Trim(raw);
  if (trimmed.empty() || trimmed[0] == ';') return line;
  if (trimmed[0] == '[') {
    size_t close = trimmed.find(']');
    line.kind = Line::kSection;
    line.name = Trim(trimmed.substr(1, close == std::string::npos ? std::string::npos : close - 1));
    return line;
  }
  size_t equals = trimmed.find('=');
  if (equals == std::string::npos) return line;
  line.kind = Line::kKey;
  line.name = Trim(trimmed.substr(0, equals));
  line.value = Trim(trimmed.substr(equals + 1));
  return line;
}

struct ProfileFile {
  std::vector<Line> lines;
  std::string newline = "\n";
};

void ParseContent(const std::string& content, ProfileFile* file) {
  if (content.find("\r\n") != std::string::npos) file->newline = "\r\n";
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    std::string raw = content.substr(start, end - start);
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    file->lines.push_back(ParseLine(raw));
    start = end + 1;
  }
}

// What is read from a file that cannot be read (a folder, say) counts as empty,
// as an opened stream that yields nothing.
std::string ReadContent(int fd) {
  std::string content;
  char chunk[8192];
  for (;;) {
    ssize_t n = read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    content.append(chunk, static_cast<size_t>(n));
  }
  return content;
}

bool LoadFile(const std::string& path, ProfileFile* file) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  ParseContent(ReadContent(fd), file);
  close(fd);
  return true;
}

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
constexpr int64_t kSettledNs = 1000000000;

int64_t Nanoseconds(const struct timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// ---- Reading a file whole ------------------------------------------------
//
// Readers take only regular files (a FIFO would block, a device never end),
// open them without blocking, and read at most kMaxProfileBytes. A file that
// another program rewrites in place (truncate, then write) shows for a moment
// empty or cut short; such a state is never handed out: a file changed within
// kRewriteWindowNs is read again until two reads agree, and an empty one must
// first have been left alone for a second.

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
  if (stat(path.c_str(), &named) == 0 && !S_ISREG(named.st_mode)) return ERROR_BAD_FILE_TYPE;
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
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
    } else if (!SameVersion(before, after) ||
               static_cast<off_t>(content.size()) != after.st_size) {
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
    int64_t age = snapshot.read_at_ns - ChangedAtNs(snapshot.st);
    // An empty file is what a rewrite in place leaves while it stalls between
    // its truncation and its write; it is believed only once it has been left
    // alone for much longer than any such stall.
    const int64_t window = snapshot.content.empty() ? kSettledNs : kRewriteWindowNs;
    bool settled = age >= window || age <= -window;
    bool confirmed = have_previous && !snapshot.content.empty() &&
                     snapshot.content == previous.content;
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

// Parsed copies of the files read recently, so that a reader asking for several
// keys of an unchanged file (the agent, on every query) does not parse it again.
class ProfileCache {
 public:
  // The parsed file, or nullptr with *error saying why it could not be read.
  std::shared_ptr<const ProfileFile> Load(const std::string& path, DWORD* error) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      std::lock_guard<std::mutex> hold(mutex_);
      auto it = files_.find(path);
      if (it != files_.end() && it->second.trusted && it->second.version == FileVersion::Of(st)) {
        *error = ERROR_SUCCESS;
        return it->second.file;
      }
    }
    ProfileSnapshot snapshot;
    *error = ReadWholeProfile(path, &snapshot);
    if (*error != ERROR_SUCCESS) return nullptr;
    auto file = std::make_shared<ProfileFile>();
    ParseContent(snapshot.content, file.get());
    CachedFile entry;
    entry.version = FileVersion::Of(snapshot.st);
    entry.trusted = snapshot.read_at_ns - ChangedAtNs(snapshot.st) >= kSettledNs;
    entry.file = file;
    std::lock_guard<std::mutex> hold(mutex_);
    if (files_.size() >= kMaxFiles && files_.find(path) == files_.end()) files_.clear();
    files_[path] = std::move(entry);
    return file;
  }

 private:
  static constexpr size_t kMaxFiles = 32;
  std::mutex mutex_;
  std::map<std::string, CachedFile> files_;
};

ProfileCache& Cache() {
  static ProfileCache* cache = new ProfileCache;  // outlives readers in exiting threads
  return *cache;
}

// Index of the section's header line, or -1.
long FindSection(const ProfileFile& file, const char* section) {
  for (size_t i = 0; i < file.lines.size(); ++i) {
    if (file.lines[i].kind == Line::kSection && SameName(file.lines[i].name, section)) return static_cast<long>(i);
  }
  return -1;
}

// One past the section's last line (the next header or the end).
size_t SectionEnd(const ProfileFile& file, long header) {
  size_t i = static_cast<size_t>(header) + 1;
  while (i < file.lines.size() && file.lines[i].kind != Line::kSection) ++i;
  return i;
}

long FindKey(const ProfileFile& file, long header, const char* key) {
  size_t end = SectionEnd(file, header);
  for (size_t i = static_cast<size_t>(header) + 1; i < end; ++i) {
    if (file.lines[i].kind == Line::kKey && SameName(file.lines[i].name, key)) return static_cast<long>(i);
  }
  return -1;
}

std::string Unquote(const std::string& value) {
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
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
  std::shared_ptr<const ProfileFile> loaded = Cache().Load(PosixPath(path), error);
  if (!loaded) return std::nullopt;
  const ProfileFile& file = *loaded;
  long header = FindSection(file, section);
  if (header < 0) return std::nullopt;
  long line = FindKey(file, header, key);
  if (line < 0) return std::nullopt;
  return Unquote(file.lines[static_cast<size_t>(line)].value);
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
// one, so readers see the old or the new file and never a part of either.
bool ReplaceFile(const std::string& path, const std::string& dir, const std::string& content) {
  struct stat old {};
  mode_t mode = stat(path.c_str(), &old) == 0 ? (old.st_mode & 07777) : 0644;
  std::string temp = path + ".tmpXXXXXX";
  std::vector<char> name(temp.begin(), temp.end());
  name.push_back('\0');
  int fd = mkstemp(name.data());
  if (fd < 0) return false;
  bool ok = WriteAll(fd, content) && fchmod(fd, mode) == 0 && fsync(fd) == 0;
  ok = (close(fd) == 0) && ok;
  if (ok && rename(name.data(), path.c_str()) == 0) {
    int dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir_fd >= 0) {
      fsync(dir_fd);
      close(dir_fd);
    }
    return true;
  }
  int saved = errno;
  unlink(name.data());
  errno = saved;
  return false;
}

std::string DirectoryOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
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
    default:
      return ERROR_GEN_FAILURE;
  }
}

// One change of a profile rewrite: key=value in the section; a null value
// deletes the key, a null key the whole section.
struct ProfileEdit {
  const char* key;
  const char* value;
};

void ApplyEdit(ProfileFile& file, const char* section, const ProfileEdit& edit) {
  long header = FindSection(file, section);
  if (edit.key == nullptr) {
    if (header >= 0) {
      file.lines.erase(file.lines.begin() + header, file.lines.begin() + static_cast<long>(SectionEnd(file, header)));
    }
  } else if (edit.value == nullptr) {
    long line = header >= 0 ? FindKey(file, header, edit.key) : -1;
    if (line >= 0) file.lines.erase(file.lines.begin() + line);
  } else {
    Line entry = ParseLine(std::string(edit.key) + "=" + edit.value);
    entry.text = std::string(edit.key) + "=" + edit.value;
    if (header < 0) {
      if (!file.lines.empty() && !Trim(file.lines.back().text).empty()) file.lines.push_back(ParseLine(""));
      file.lines.push_back(ParseLine("[" + std::string(section) + "]"));
      file.lines.push_back(entry);
    } else if (long line = FindKey(file, header, edit.key); line >= 0) {
      file.lines[static_cast<size_t>(line)] = entry;
    } else {
      // After the section's last non-blank line, so blank separators stay in place.
      size_t at = SectionEnd(file, header);
      while (at > static_cast<size_t>(header) + 1 && Trim(file.lines[at - 1].text).empty()) --at;
      file.lines.insert(file.lines.begin() + static_cast<long>(at), entry);
    }
  }
}

// Test hook: after this many more rewrites the next one fails (negative: never).
std::atomic<int> g_rewrites_before_fault{-1};
std::atomic<int> g_write_fault_error{0};

bool InjectedWriteFault() {
  int left = g_rewrites_before_fault.load();
  while (left >= 0) {
    if (g_rewrites_before_fault.compare_exchange_weak(left, left - 1)) return left == 0;
  }
  return false;
}

// Applies the edits, in order, to the file as it is and replaces it once: all
// of them reach the file or none does. On failure the last error is set and
// *error_number (when given) receives the system's reason.
bool RewriteProfile(const char* section, const ProfileEdit* edits, size_t count, const char* path,
                    int* error_number) {
  auto fail = [error_number](DWORD last_error, int system_error) {
    SetLastError(last_error);
    if (error_number != nullptr) *error_number = system_error;
    return false;
  };
  if (section == nullptr || path == nullptr) return fail(ERROR_INVALID_PARAMETER, EINVAL);
  const std::string file_path = PosixPath(path);
  const std::string dir = DirectoryOf(file_path);
  int dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) {
    int saved = errno;
    return fail(ErrorFromErrno(saved), saved);
  }
  // Writers of the folder take turns, so concurrent updates are not lost.
  while (flock(dir_fd, LOCK_EX) != 0 && errno == EINTR) {
  }
  ProfileFile file;
  LoadFile(file_path, &file);
  for (size_t i = 0; i < count; ++i) ApplyEdit(file, section, edits[i]);
  std::string content;
  for (const Line& line : file.lines) content += line.text + file.newline;
  bool ok;
  if (InjectedWriteFault()) {
    ok = false;
    errno = g_write_fault_error.load();
  } else {
    ok = ReplaceFile(file_path, dir, content);
  }
  int saved = errno;
  close(dir_fd);
  if (!ok) return fail(ErrorFromErrno(saved), saved);
  return true;
}

}  // namespace

extern "C" UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT default_value, LPCSTR path) {
  DWORD error = ERROR_SUCCESS;
  std::optional<std::string> value = ReadValue(section, key, path, &error);
  SetLastError(error);
  if (!value || value->empty()) return static_cast<UINT>(default_value);
  const char* p = value->c_str();
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  uint32_t number = 0;  // wraps like the 32-bit result it becomes
  while (*p >= '0' && *p <= '9') number = number * 10u + static_cast<uint32_t>(*p++ - '0');
  return negative ? 0u - number : number;
}

extern "C" DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR default_value,
                                          LPSTR buffer, DWORD size, LPCSTR path) {
  if (buffer == nullptr || size == 0) return 0;
  buffer[0] = '\0';
  if (section == nullptr || key == nullptr) return 0;  // enumeration is not supported
  DWORD error = ERROR_SUCCESS;
  std::optional<std::string> value = ReadValue(section, key, path, &error);
  SetLastError(error);
  std::string text = value ? *value : Trim(default_value != nullptr ? default_value : "");
  size_t count = text.size() < size - 1 ? text.size() : size - 1;
  memcpy(buffer, text.data(), count);
  buffer[count] = '\0';
  return static_cast<DWORD>(count);
}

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
