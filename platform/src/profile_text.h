// The text of private profile (INI) files: lines, sections and keys as the
// profile readers (profile.cc) and the profile writer (profile_write.cc) both
// see them.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

#include "platform/profile.h"

namespace kav::platform {

struct ProfileLine {
  std::string text;  // without the line ending
  enum Kind { kOther, kSection, kKey } kind = kOther;
  std::string name;   // section or key name
  std::string value;  // key lines: the trimmed value
};

struct ProfileFile {
  std::vector<ProfileLine> lines;
  std::string newline = "\n";
};

// Without the blanks (spaces, tabs, line ends) at either end.
std::string TrimBlanks(const std::string& text);
// Backslashes taken as '/'.
std::string PosixPath(const char* path);

ProfileLine ParseProfileLine(const std::string& raw);
void ParseProfileContent(const std::string& content, ProfileFile* file);

// Index of the section's header line, or -1.
long FindProfileSection(const ProfileFile& file, const char* section);
// One past the section's last line (the next header or the end).
size_t ProfileSectionEnd(const ProfileFile& file, long header);
// Index of the key's line in the section that starts at `header`, or -1.
long FindProfileKey(const ProfileFile& file, long header, const char* key);

// The value as the readers give it: without matching quotes around it.
std::string UnquoteProfileValue(const std::string& value);

// Nanoseconds since the epoch.
int64_t Nanoseconds(const struct timespec& t);

}  // namespace kav::platform
