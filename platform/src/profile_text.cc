// Parsing private profile text; see profile_text.h.
#include "profile_text.h"

#include <strings.h>

#include <ctime>

namespace kav::platform {

std::string TrimBlanks(const std::string& text) {
  size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return "";
  size_t end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

std::string PosixPath(const char* path) {
  std::string result = path;
  for (char& c : result) {
    if (c == '\\') c = '/';
  }
  return result;
}

ProfileLine ParseProfileLine(const std::string& raw) {
  ProfileLine line;
  line.text = raw;
  std::string trimmed = TrimBlanks(raw);
  // Blank lines and ';' comments stay kOther and keep their text, so rewrites reproduce them
  // unchanged.
  if (trimmed.empty() || trimmed[0] == ';') return line;
  if (trimmed[0] == '[') {
    size_t close = trimmed.find(']');
    line.kind = ProfileLine::kSection;
    line.name =
        TrimBlanks(trimmed.substr(1, close == std::string::npos ? std::string::npos : close - 1));
    return line;
  }
  // Only the first '=' splits, so "a=b=c" gives name "a" and value "b=c".
  size_t equals = trimmed.find('=');
  if (equals == std::string::npos) return line;
  line.kind = ProfileLine::kKey;
  line.name = TrimBlanks(trimmed.substr(0, equals));
  line.value = TrimBlanks(trimmed.substr(equals + 1));
  return line;
}

void ParseProfileContent(const std::string& content, ProfileFile* file) {
  // One "\r\n" anywhere makes the whole file be written back with "\r\n" line endings.
  if (content.find("\r\n") != std::string::npos) file->newline = "\r\n";
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    std::string raw = content.substr(start, end - start);
    // A lone '\r' before each '\n' is dropped, so names and values never end in it.
    if (!raw.empty() && raw.back() == '\r') raw.pop_back();
    file->lines.push_back(ParseProfileLine(raw));
    // Content ending in '\n' adds no empty last line: "a\n" gives start 2, equal to its size, so
    // the loop stops with one line.
    start = end + 1;
  }
}

namespace {

// strcasecmp makes section and key lookups ignore ASCII case.
bool SameName(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

}  // namespace

long FindProfileSection(const ProfileFile& file, const char* section) {
  for (size_t i = 0; i < file.lines.size(); ++i) {
    if (file.lines[i].kind == ProfileLine::kSection && SameName(file.lines[i].name, section)) {
      return static_cast<long>(i);
    }
  }
  return -1;
}

// header must be an index of a line, as FindProfileSection returns when it finds one.
size_t ProfileSectionEnd(const ProfileFile& file, long header) {
  size_t i = static_cast<size_t>(header) + 1;
  while (i < file.lines.size() && file.lines[i].kind != ProfileLine::kSection) ++i;
  return i;
}

long FindProfileKey(const ProfileFile& file, long header, const char* key) {
  size_t end = ProfileSectionEnd(file, header);
  // The search stops at the next header, and the first of duplicate keys wins.
  for (size_t i = static_cast<size_t>(header) + 1; i < end; ++i) {
    if (file.lines[i].kind == ProfileLine::kKey && SameName(file.lines[i].name, key)) {
      return static_cast<long>(i);
    }
  }
  return -1;
}

std::string UnquoteProfileValue(const std::string& value) {
  // "'x'" gives x; a lone quote, size 1, is returned as it is.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

int64_t Nanoseconds(const struct timespec& t) {
  // {2 s, 5 ns} gives 2000000005.
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace kav::platform
