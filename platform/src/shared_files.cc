// Opening files in folders that other accounts may write to, and the group
// of the accounts that drive controllers.
#include "platform/shared_files.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

namespace kav::platform {
namespace {

// The group the package makes for the accounts that drive controllers.
constexpr const char* kDriversGroup = "kavor";

// Why an existing file is not to be used; empty when it may be.
std::string Refusal(const struct stat& st, SharedFileOwner owner) {
  const uid_t self = geteuid();
  if (!S_ISREG(st.st_mode)) return "is not a regular file";
  // A second name could be a hard link to a file elsewhere.
  if (st.st_nlink != 1) return "has more than one name (a hard link)";
  const bool ours_or_root = st.st_uid == self || st.st_uid == 0;
  if (owner == SharedFileOwner::kOursOrRoot && !ours_or_root) {
    return "belongs to another account (uid " + std::to_string(st.st_uid) + ")";
  }
  if ((st.st_mode & S_IWOTH) != 0 && !ours_or_root) {
    return "was left writable for everyone by another account (uid " + std::to_string(st.st_uid) +
           ")";
  }
  return "";
}

}  // namespace

int OpenSharedFile(const std::string& path, mode_t mode, SharedFileOwner owner,
                   std::string* refusal) {
  refusal->clear();
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd >= 0) {
      fchmod(fd, mode);  // past the umask
      return fd;
    }
    if (errno != EEXIST) return -1;
    // Not blocking: a FIFO or a device in its place must not hold us up.
    fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
      if (errno == ENOENT) continue;  // removed in between: create it after all
      if (errno == ELOOP) {
        *refusal = "is a symbolic link";
        errno = EPERM;
      }
      return -1;
    }
    struct stat st {};
    if (fstat(fd, &st) != 0) {
      const int error = errno;
      close(fd);
      errno = error;
      return -1;
    }
    *refusal = Refusal(st, owner);
    if (refusal->empty() && st.st_uid == geteuid() && (st.st_mode & 07777 & ~mode) != 0 &&
        fchmod(fd, mode) != 0) {
      char octal[16];
      snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode));
      *refusal = std::string("is open to more than mode ") + octal + " and cannot be narrowed";
    }
    if (refusal->empty()) {
      const int flags = fcntl(fd, F_GETFL);
      if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
      return fd;
    }
    close(fd);
    errno = EPERM;
    return -1;
  }
  return -1;
}

bool DriversGroup(gid_t* gid) {
  group entry{};
  group* found = nullptr;
  std::vector<char> buffer(4096);
  while (getgrnam_r(kDriversGroup, &entry, buffer.data(), buffer.size(), &found) == ERANGE &&
         buffer.size() < (1u << 20)) {
    buffer.resize(buffer.size() * 2);
  }
  if (found == nullptr) return false;
  *gid = found->gr_gid;
  return true;
}

}  // namespace kav::platform
