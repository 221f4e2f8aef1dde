// The JSON error document of a failed command; see JsonErrors.h.
#include "tools/kavctl/JsonErrors.h"

#include <cstdio>
#include <regex>

namespace kavctl {
namespace {

// A stream that passes what is written on to another one and keeps a
// record of it: whether anything was written, and the error lines.
struct Tee {
  FILE* target = nullptr;
  bool wrote = false;
  std::string text;  // standard error only; null for standard output
  bool keep = false;
};

ssize_t TeeWrite(void* cookie, const char* data, size_t size) {
  auto* tee = static_cast<Tee*>(cookie);
  if (size == 0) return 0;
  tee->wrote = true;
  if (tee->keep) tee->text.append(data, size);
  const size_t written = std::fwrite(data, 1, size, tee->target);
  std::fflush(tee->target);
  return static_cast<ssize_t>(written);
}

FILE* OpenTee(Tee* tee) {
  cookie_io_functions_t functions{};
  functions.write = TeeWrite;
  FILE* stream = fopencookie(tee, "w", functions);
  if (stream != nullptr) std::setvbuf(stream, nullptr, _IONBF, 0);
  return stream;
}

// The last "kavctl: ..." line without its prefix.
std::string LastMessage(const std::string& text) {
  std::string last;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    // The note on a terminal while waiting is no error.
    if (line.rfind("kavctl: ", 0) == 0 && line.rfind("kavctl: waiting for ", 0) != 0)
      last = line.substr(8);
    start = end + 1;
  }
  return last;
}

}  // namespace

Json ErrorJson(const std::string& message, std::optional<int> controller, std::optional<int> port,
               int exit_status) {
  std::string text = message.rfind("kavctl: ", 0) == 0 ? message.substr(8) : message;
  while (!text.empty() && text.back() == '\n') text.pop_back();
  std::smatch match;
  // The message names the controller it is about where it knows it.
  if (std::regex_search(text, match, std::regex("controller #([0-9]+) \\(port ([0-9]+)\\)"))) {
    if (!controller) controller = std::stoi(match[1]);
    if (!port) port = std::stoi(match[2]);
  } else if (std::regex_search(text, match, std::regex("controller on port ([0-9]+)"))) {
    if (!port) port = std::stoi(match[1]);
  }
  if (text.empty()) text = "failed with exit status " + std::to_string(exit_status);
  Json j;
  j["error"] = text;
  j["controller"] = controller ? Json(*controller) : Json(nullptr);
  j["port"] = port ? Json(*port) : Json(nullptr);
  j["exit_status"] = exit_status;
  return j;
}

bool AsksForJson(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    if (arg == "--") return false;
    if (arg == "--json") return true;
    // -j, alone or among other short flags (-jy).
    if (arg.size() >= 2 && arg[0] == '-' && arg[1] != '-' &&
        arg.find_first_not_of("hjynq", 1) == std::string::npos &&
        arg.find('j') != std::string::npos) {
      return true;
    }
  }
  return false;
}

// --quiet: a change done prints nothing on standard output; what it was
// asked to show (--dry-run, --json) and every error still appear.
int RunQuietly(const ParsedCommand& command, Io& io) {
  if (!command.quiet || command.spec == nullptr || !command.spec->changes_state ||
      command.dry_run || command.json || command.help || command.version) {
    return RunCommandLine(command, io);
  }
  FILE* nowhere = std::fopen("/dev/null", "w");
  if (nowhere == nullptr) return RunCommandLine(command, io);
  FILE* const real_out = io.out;
  io.out = nowhere;
  const int status = RunCommandLine(command, io);
  io.out = real_out;
  std::fclose(nowhere);
  return status;
}

int RunWithJsonErrors(const ParsedCommand& command, Io& io) {
  // check speaks a monitoring plugin's language, not JSON.
  const bool check = command.spec != nullptr && std::string(command.spec->name) == "check";
  if (!command.json || command.help || command.version || check) return RunQuietly(command, io);
  Tee out_tee{io.out, false, "", false};
  Tee err_tee{io.err, false, "", true};
  FILE* out = OpenTee(&out_tee);
  FILE* err = OpenTee(&err_tee);
  if (out == nullptr || err == nullptr) {
    if (out != nullptr) std::fclose(out);
    if (err != nullptr) std::fclose(err);
    return RunQuietly(command, io);
  }
  FILE* const real_out = io.out;
  FILE* const real_err = io.err;
  io.out = out;
  io.err = err;
  const int status = RunQuietly(command, io);
  io.out = real_out;
  io.err = real_err;
  std::fclose(out);
  std::fclose(err);
  if (status != kExitDone && !out_tee.wrote) {
    PrintJson(io, ErrorJson(LastMessage(err_tee.text), command.controller, command.port, status));
  }
  return status;
}

}  // namespace kavctl
