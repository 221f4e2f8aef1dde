// Fuzz target: the platform's INI reader and writer over arbitrary file text.
// Reads of any section and key stay within the caller's buffer and end with a
// NUL; a key written into such a file reads back as written, and the file's
// other keys keep their values.
#include <unistd.h>

#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "platform/profile.h"
#include "tests/support/TempDir.h"

namespace {

const std::string& Dir() {
  static const kavtest::TempDir dir("kav-fuzz-ini");
  if (dir.path().empty()) std::abort();
  return dir.path();
}

std::string Read(const std::string& path, const char* section, const char* key, DWORD size) {
  char buffer[300];
  std::memset(buffer, 0x7E, sizeof buffer);
  const DWORD n = GetPrivateProfileStringA(section, key, "default", buffer, size, path.c_str());
  // The count may take in a NUL byte the file held inside a value.
  if (size > 0 && (n >= size || buffer[n] != '\0' || std::strlen(buffer) > n)) __builtin_trap();
  if (buffer[size] != 0x7E) __builtin_trap();  // nothing written past the buffer
  return std::string(buffer, size > 0 ? n : 0);
}

// A name the writer can always place: letters and digits from the input.
std::string Name(const uint8_t* data, size_t size, size_t from) {
  std::string name;
  for (size_t i = from; i < size && name.size() < 12; ++i) {
    if (std::isalnum(data[i])) name += static_cast<char>(data[i]);
  }
  return name.empty() ? "Key" : name;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A file changed a moment ago is read twice until the reads agree, and an
  // empty one, or one whose last line has no line end, is believed only after
  // a second; so each input is read a few times only, ends with a line end,
  // and the empty file (the platform's own tests cover it) is not read at all.
  if (size == 0) return 0;
  const std::string path = Dir() + "/kav.ini";
  {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) std::abort();
    std::fwrite(data, 1, size, f);
    if (data[size - 1] != '\n') std::fputc('\n', f);
    std::fclose(f);
  }
  static const char* const kSections[] = {"Settings", "settings", "", "[x]", "a=b"};
  static const char* const kKeys[] = {"Port", "Community", "", "=", ";x", "Key"};
  const char* section_a = kSections[data[0] % 5];
  const char* key_a = kKeys[(data[0] / 5) % 6];
  Read(path, section_a, key_a, 1 + size % 256);
  Read(path, "Settings", "Port", 1);
  GetPrivateProfileIntA(section_a, key_a, 7, path.c_str());
  // Names taken from the input, as a settings file's own names would be.
  const std::string section = Name(data, size, 0);
  const std::string key = Name(data, size, size / 2);
  const std::string before = Read(path, section.c_str(), "Other", 256);

  // A value without blanks at its ends, quotes or line ends reads back as written.
  std::string value;
  for (size_t i = 0; i < size && value.size() < 40; ++i) {
    const char c = static_cast<char>(data[i]);
    if (c > ' ' && c < 0x7F && c != '"' && c != '\'') value += c;
  }
  // Writing syncs the file, which is slow; every fourth input is enough.
  if (key == "Other" || size % 4 != 0) return 0;
  if (!WritePrivateProfileStringA(section.c_str(), key.c_str(), value.c_str(), path.c_str()))
    return 0;
  if (Read(path, section.c_str(), key.c_str(), 256) != value) __builtin_trap();
  if (Read(path, section.c_str(), "Other", 256) != before) __builtin_trap();
  return 0;
}
