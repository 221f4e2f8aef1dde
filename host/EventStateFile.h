// kavsnmpd's record of how far each controller's events were sent as traps,
// kept across restarts in KAV_STATE_DIR/kavsnmpd-events (default
// /var/lib/kavor), so that the events logged while kavsnmpd was stopped can be
// sent when it starts again.
//
// One line per controller, keyed by its serial number:
//
//   SERIAL SLOTS POINTER NEWEST
//
// SLOTS is the size of its event ring, POINTER the event pointer up to which
// its events were handed out, NEWEST the newest record handed out then (64
// hex digits, all zero when none was). Lines starting with # are comments.
//
// The folder and the file are reached without following links, the file is
// rewritten whole through a new file renamed over it, and a folder others may
// write to, or a file of another account, is not used.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>

namespace kavhost {

inline constexpr size_t kEventRecordBytes = 32;
using EventRecord = std::array<uint8_t, kEventRecordBytes>;

struct SavedEventMark {
  uint32_t slots = 0;
  uint32_t pointer = 0;
  EventRecord newest{};

  bool operator==(const SavedEventMark&) const = default;
};

using SavedEventMarks = std::map<std::string, SavedEventMark>;

// A serial number that can key a line: 1 to 16 printable characters, no
// blank and no '#'.
bool UsableSerial(const std::string& serial);

// Reads the lines of `text` into *marks. Lines that do not parse are left
// out and described in *problems (one "line N: reason" per line, joined by
// "; "); true when there were none.
bool ParseEventMarks(const std::string& text, SavedEventMarks* marks, std::string* problems);
std::string FormatEventMarks(const SavedEventMarks& marks);

class EventStateFile {
 public:
  EventStateFile() = default;
  EventStateFile(const EventStateFile&) = delete;
  EventStateFile& operator=(const EventStateFile&) = delete;
  ~EventStateFile();

  // Opens `folder` (made, mode 0750, when it does not exist; its parent must).
  // False with *error naming the folder and the reason.
  bool Open(const std::string& folder, std::string* error);
  // False only when a file is there that cannot be used (*error says why);
  // no file is an empty record.
  bool Load(SavedEventMarks* marks, std::string* error);
  bool Save(const SavedEventMarks& marks, std::string* error);
  const std::string& path() const { return path_; }

 private:
  int folder_fd_ = -1;
  std::string folder_;
  std::string path_;
};

// KAV_STATE_DIR, else /var/lib/kavor.
std::string StateDirectory();

}  // namespace kavhost
