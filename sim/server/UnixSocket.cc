// Listening and connecting on unix stream sockets.
#include "sim/server/UnixSocket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kavsim {
namespace {

bool Address(const std::string& path, sockaddr_un* a) {
  std::memset(a, 0, sizeof *a);
  if (path.empty() || path.size() >= sizeof a->sun_path) return false;
  a->sun_family = AF_UNIX;
  std::memcpy(a->sun_path, path.c_str(), path.size() + 1);
  return true;
}

// Gives the socket file bound at path its mode and group. It is opened as a
// name (O_PATH) without following links, and only a socket of ours is
// changed: a link or another file put in its place is refused (and *ours
// tells the caller the name is not ours to remove).
bool Restrict(const std::string& path, const SocketAccess& access, bool* ours, std::string* error) {
  *ours = false;
  int fd = open(path.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    *error = "cannot restrict " + path + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  bool ok = fstat(fd, &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == geteuid();
  *ours = ok;
  if (!ok) {
    *error = "cannot restrict " + path + ": not the socket just made";
  } else {
    // A group we may not give (neither root nor a member) leaves our own.
    if (access.group != static_cast<gid_t>(-1) && access.group != st.st_gid) {
      (void)!fchownat(fd, "", static_cast<uid_t>(-1), access.group, AT_EMPTY_PATH);
    }
    // After the chown, which may clear mode bits; chmod of the descriptor's
    // /proc name changes that very file (fchmod does not take O_PATH).
    const std::string by_descriptor = "/proc/self/fd/" + std::to_string(fd);
    ok = chmod(by_descriptor.c_str(), access.mode) == 0;
    if (!ok) {
      char octal[16];
      snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(access.mode));
      *error = "cannot restrict " + path + " to mode " + octal + ": " + std::strerror(errno);
    }
  }
  close(fd);
  return ok;
}

}  // namespace

int ConnectUnix(const std::string& path) {
  sockaddr_un a;
  if (!Address(path, &a)) return -1;
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  while (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    if (errno == EINTR) continue;
    close(fd);
    return -1;
  }
  return fd;
}

int ListenUnix(const std::string& path, std::string* error, const SocketAccess* access) {
  sockaddr_un a;
  if (!Address(path, &a)) {
    *error = "socket path too long: " + path;
    return -1;
  }
  int probe = ConnectUnix(path);
  if (probe >= 0) {
    close(probe);
    *error = path + " is already served by another process";
    return -1;
  }
  unlink(path.c_str());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    *error = "cannot listen on " + path + ": " + std::strerror(errno);
    close(fd);
    return -1;
  }
  // Not listening yet: a connection attempt is refused until the mode is set.
  bool ours = true;
  if (access != nullptr && !Restrict(path, *access, &ours, error)) {
    close(fd);
    if (ours) unlink(path.c_str());
    return -1;
  }
  if (listen(fd, 16) != 0) {
    *error = "cannot listen on " + path + ": " + std::strerror(errno);
    close(fd);
    unlink(path.c_str());
    return -1;
  }
  return fd;
}

}  // namespace kavsim
