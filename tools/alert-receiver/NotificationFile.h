// The file kav-alert-receiver appends notifications to: one line each, so
// that a reader can take the lines as they come (the drill polls the file).
#pragma once

#include <string>
#include <string_view>

namespace kavalert {

// "SECONDS.MMM BODY\n", where the body's CR and LF become blanks (in JSON
// they can only be whitespace between tokens, so the line stays valid JSON).
std::string NotificationLine(double arrival_seconds, std::string_view body);

class NotificationFile {
 public:
  ~NotificationFile();
  // Opens (creates 0600) the file for appending; false with *error.
  bool Open(const std::string& path, std::string* error);
  // Appends one line in a single write, so lines never interleave; false when
  // the whole line could not be written.
  bool Append(const std::string& line);

 private:
  int fd_ = -1;
};

}  // namespace kavalert
