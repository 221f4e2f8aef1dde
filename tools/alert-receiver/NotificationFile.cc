// Notification lines and their file; see NotificationFile.h.
#include "tools/alert-receiver/NotificationFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kavalert {

std::string NotificationLine(double arrival_seconds, std::string_view body) {
  char stamp[32];
  snprintf(stamp, sizeof stamp, "%.3f ", arrival_seconds);
  std::string line = stamp;
  line.reserve(line.size() + body.size() + 1);
  for (char c : body) line += (c == '\n' || c == '\r') ? ' ' : c;
  line += '\n';
  return line;
}

NotificationFile::~NotificationFile() {
  if (fd_ >= 0) close(fd_);
}

bool NotificationFile::Open(const std::string& path, std::string* error) {
  fd_ = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd_ < 0) {
    *error = "cannot open " + path + ": " + strerror(errno);
    return false;
  }
  return true;
}

bool NotificationFile::Append(const std::string& line) {
  // O_APPEND writes of a regular file go in whole; a short write (a full
  // disk) is reported rather than retried, so no line is left half-written
  // behind a later one.
  ssize_t written;
  do {
    written = write(fd_, line.data(), line.size());
  } while (written < 0 && errno == EINTR);
  return written == static_cast<ssize_t>(line.size());
}

}  // namespace kavalert
