// A whole number from an environment variable, checked against its range,
// for the settings that tests and administrators give the programs that way.
#pragma once

#include <cerrno>
#include <cstdlib>

namespace kav {

struct EnvNumber {
  const char* text = nullptr;  // the variable's value; null when unset or empty
  bool valid = false;          // text is a whole number from min to max, nothing after it
  long value = 0;              // the number, when valid
};

inline EnvNumber ReadEnvNumber(const char* name, long min, long max) {
  EnvNumber number;
  const char* text = std::getenv(name);
  if (text == nullptr || *text == '\0') return number;
  number.text = text;
  char* end = nullptr;
  errno = 0;
  const long value = std::strtol(text, &end, 10);
  if (errno != 0 || *end != '\0' || value < min || value > max) return number;
  number.valid = true;
  number.value = value;
  return number;
}

}  // namespace kav
