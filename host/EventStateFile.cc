// The record of sent events on disk; see EventStateFile.h.
#include "host/EventStateFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>

namespace kavhost {
namespace {

constexpr char kFileName[] = "kavsnmpd-events";
// Far more than four controllers' lines; a bigger file is not ours.
constexpr size_t kMaxFileSize = 64 * 1024;
constexpr uint32_t kMaxSlots = 4096;

std::string Reason() { return strerror(errno); }

bool ParseNumber(const std::string& word, uint32_t most, uint32_t* value) {
  if (word.empty() || word.size() > 10 || word.find_first_not_of("0123456789") != std::string::npos)
    return false;
  const unsigned long parsed = std::stoul(word);
  if (parsed > most) return false;
  *value = static_cast<uint32_t>(parsed);
  return true;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ParseRecord(const std::string& word, EventRecord* record) {
  if (word.size() != 2 * kEventRecordBytes) return false;
  for (size_t i = 0; i < kEventRecordBytes; ++i) {
    const int high = HexDigit(word[2 * i]);
    const int low = HexDigit(word[2 * i + 1]);
    if (high < 0 || low < 0) return false;
    (*record)[i] = static_cast<uint8_t>(high << 4 | low);
  }
  return true;
}

// Why a line is not a mark, or empty when *serial and *mark hold it.
std::string ParseLine(const std::string& line, std::string* serial, SavedEventMark* mark) {
  std::istringstream words(line);
  std::string slots, pointer, newest, extra;
  if (!(words >> *serial >> slots >> pointer >> newest))
    return "expected SERIAL SLOTS POINTER NEWEST";
  if (words >> extra) return "more than four fields";
  if (!UsableSerial(*serial)) return "not a serial number";
  if (!ParseNumber(slots, kMaxSlots, &mark->slots) || mark->slots == 0) return "bad ring size";
  if (!ParseNumber(pointer, 255, &mark->pointer)) return "bad event pointer";
  if (!ParseRecord(newest, &mark->newest)) return "bad record (64 hex digits)";
  return "";
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool UsableSerial(const std::string& serial) {
  if (serial.empty() || serial.size() > 16) return false;
  for (unsigned char c : serial) {
    if (c <= ' ' || c >= 0x7f || c == '#') return false;
  }
  return true;
}

bool ParseEventMarks(const std::string& text, SavedEventMarks* marks, std::string* problems) {
  marks->clear();
  problems->clear();
  std::istringstream lines(text);
  std::string line;
  for (int number = 1; std::getline(lines, line); ++number) {
    const size_t start = line.find_first_not_of(" \t\r");
    if (start == std::string::npos || line[start] == '#') continue;
    std::string serial;
    SavedEventMark mark;
    const std::string reason = ParseLine(line, &serial, &mark);
    if (reason.empty()) {
      (*marks)[serial] = mark;
      continue;
    }
    if (!problems->empty()) *problems += "; ";
    *problems += "line " + std::to_string(number) + ": " + reason;
  }
  return problems->empty();
}

std::string FormatEventMarks(const SavedEventMarks& marks) {
  std::string text =
      "# kavsnmpd: how far each controller's events were sent as traps\n"
      "# serial, event ring size, event pointer, newest record sent (hex)\n";
  for (const auto& [serial, mark] : marks) {
    char hex[2 * kEventRecordBytes + 1] = {};
    for (size_t i = 0; i < kEventRecordBytes; ++i) snprintf(hex + 2 * i, 3, "%02x", mark.newest[i]);
    text += serial + " " + std::to_string(mark.slots) + " " + std::to_string(mark.pointer) + " " +
            hex + "\n";
  }
  return text;
}

std::string StateDirectory() {
  const char* folder = getenv("KAV_STATE_DIR");
  return folder != nullptr && *folder != '\0' ? folder : "/var/lib/kavor";
}

EventStateFile::~EventStateFile() {
  if (folder_fd_ >= 0) close(folder_fd_);
}

bool EventStateFile::Open(const std::string& folder, std::string* error) {
  folder_ = folder;
  path_ = folder + "/" + kFileName;
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT) {
    if (mkdir(folder.c_str(), 0750) != 0 && errno != EEXIST) {
      *error = "cannot make the state folder " + folder + ": " + Reason();
      return false;
    }
    fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
  if (fd < 0) {
    *error = "cannot open the state folder " + folder + ": " +
             (errno == ELOOP || errno == ENOTDIR ? "it is a link or not a folder" : Reason());
    return false;
  }
  struct stat about {};
  if (fstat(fd, &about) != 0 || (about.st_uid != geteuid() && about.st_uid != 0) ||
      (about.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    close(fd);
    *error = "the state folder " + folder +
             " is not kept by this account or root alone (others may write to it); it is not used";
    return false;
  }
  folder_fd_ = fd;
  return true;
}

bool EventStateFile::Load(SavedEventMarks* marks, std::string* error) {
  marks->clear();
  const int fd = openat(folder_fd_, kFileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return true;
    *error =
        "cannot read " + path_ + ": " + (errno == ELOOP ? std::string("it is a link") : Reason());
    return false;
  }
  struct stat about {};
  std::string text;
  bool usable = fstat(fd, &about) == 0 && S_ISREG(about.st_mode) && about.st_uid == geteuid() &&
                static_cast<size_t>(about.st_size) <= kMaxFileSize;
  if (usable) {
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0 && text.size() <= kMaxFileSize) {
      text.append(buffer, static_cast<size_t>(n));
    }
    usable = n == 0;
  }
  close(fd);
  if (!usable) {
    *error = path_ + " is not a file of this account that can be read (or is larger than " +
             std::to_string(kMaxFileSize / 1024) + " KiB); it is not used";
    return false;
  }
  std::string problems;
  if (!ParseEventMarks(text, marks, &problems)) {
    *error = path_ + ": " + problems + " (those lines are left out)";
    return false;
  }
  return true;
}

bool EventStateFile::Save(const SavedEventMarks& marks, std::string* error) {
  std::random_device random;
  const std::string temporary =
      std::string(".") + kFileName + "." + std::to_string(random() % 1000000);
  const int fd = openat(folder_fd_, temporary.c_str(),
                        O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0640);
  if (fd < 0) {
    *error = "cannot write in the state folder " + folder_ + ": " + Reason();
    return false;
  }
  const bool written = WriteAll(fd, FormatEventMarks(marks)) && fsync(fd) == 0;
  const int saved_errno = errno;
  close(fd);
  if (!written || renameat(folder_fd_, temporary.c_str(), folder_fd_, kFileName) != 0) {
    errno = written ? errno : saved_errno;
    *error = "cannot write " + path_ + ": " + Reason();
    unlinkat(folder_fd_, temporary.c_str(), 0);
    return false;
  }
  fsync(folder_fd_);
  return true;
}

}  // namespace kavhost
