// kavsnmpd's private state folder, and the removal of those that killed
// kavsnmpds left behind.
//
// Whether a folder's kavsnmpd lives is told by an flock on the folder rather
// than by a PID written into it: the lock goes with the process however it
// ends, and a PID may be reused. The maker locks its folder right after
// mkdtemp; a cleaner that gets the lock first removes the (empty) folder, and
// the maker, finding its folder locked or gone, makes another.
#include "host/StateFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>

namespace kavhost {
namespace {

constexpr char kPrefix[] = "kavsnmpd-";
constexpr size_t kPrefixLength = sizeof kPrefix - 1;
// Net-SNMP makes no folders of its own in it; this bounds a made-up tree.
constexpr int kMaxDepth = 16;

bool IsStateFolderName(const char* name) {
  if (strncmp(name, kPrefix, kPrefixLength) != 0) return false;
  const char* suffix = name + kPrefixLength;
  if (strlen(suffix) != 6) return false;
  for (const char* c = suffix; *c != '\0'; ++c) {
    if (!isalnum(static_cast<unsigned char>(*c))) return false;
  }
  return true;
}

std::vector<std::string> Names(int dir_fd) {
  std::vector<std::string> names;
  int copy = fcntl(dir_fd, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return names;
  DIR* dir = fdopendir(copy);
  if (dir == nullptr) {
    close(copy);
    return names;
  }
  rewinddir(dir);
  while (dirent* entry = readdir(dir)) {
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0)
      names.push_back(entry->d_name);
  }
  closedir(dir);
  return names;
}

// Empties the folder open at dir_fd, going down into sub-folders by
// descriptor and removing links as names: nothing outside is touched.
void RemoveContents(int dir_fd, int depth) {
  for (const std::string& name : Names(dir_fd)) {
    struct stat st {};
    if (fstatat(dir_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (depth >= kMaxDepth) continue;
      int sub = openat(dir_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (sub < 0) continue;
      RemoveContents(sub, depth + 1);
      close(sub);
      unlinkat(dir_fd, name.c_str(), AT_REMOVEDIR);
    } else {
      unlinkat(dir_fd, name.c_str(), 0);
    }
  }
}

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

StateFolder::~StateFolder() { Remove(); }

bool StateFolder::Create(const std::string& parent, std::string* error) {
  Remove();
  const std::string pattern = parent + "/" + kPrefix + "XXXXXX";
  for (int attempt = 0; attempt < 8; ++attempt) {
    std::string path = pattern;
    if (mkdtemp(path.data()) == nullptr) {
      *error = "cannot create a private state directory " + pattern + ": " + strerror(errno);
      return false;
    }
    int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
      if (errno == ENOENT) continue;  // a cleaner was quicker
      *error = "cannot open the private state directory " + path + ": " + strerror(errno);
      rmdir(path.c_str());
      return false;
    }
    // Locked by a cleaner, or already removed by one: take another.
    struct stat held {
    }, named{};
    if (flock(fd, LOCK_EX | LOCK_NB) != 0 || fstat(fd, &held) != 0 ||
        lstat(path.c_str(), &named) != 0 || !SameFile(held, named)) {
      close(fd);
      continue;
    }
    fd_ = fd;
    path_ = path;
    return true;
  }
  *error = "cannot create a private state directory " + pattern + ": taken away every time";
  return false;
}

void StateFolder::Remove() {
  if (fd_ < 0) return;
  RemoveContents(fd_, 0);
  struct stat held {
  }, named{};
  if (fstat(fd_, &held) == 0 && lstat(path_.c_str(), &named) == 0 && SameFile(held, named)) {
    rmdir(path_.c_str());
  }
  close(fd_);
  fd_ = -1;
  path_.clear();
}

std::vector<std::string> RemoveStaleStateFolders(const std::string& parent) {
  std::vector<std::string> removed;
  int parent_fd = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parent_fd < 0) return removed;
  const uid_t self = geteuid();
  for (const std::string& name : Names(parent_fd)) {
    if (!IsStateFolderName(name.c_str())) continue;
    struct stat named {};
    if (fstatat(parent_fd, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISDIR(named.st_mode) || named.st_uid != self) {
      continue;
    }
    int fd = openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat held {};
    // Held by a live kavsnmpd when the lock is refused.
    if (fstat(fd, &held) == 0 && SameFile(held, named) && held.st_uid == self &&
        flock(fd, LOCK_EX | LOCK_NB) == 0) {
      RemoveContents(fd, 0);
      struct stat again {};
      if (fstatat(parent_fd, name.c_str(), &again, AT_SYMLINK_NOFOLLOW) == 0 &&
          SameFile(again, held) && unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR) == 0) {
        removed.push_back(parent + "/" + name);
      }
    }
    close(fd);
  }
  close(parent_fd);
  return removed;
}

}  // namespace kavhost
