// kavctl: the administrator's command-line tool for the RAID controllers.
#include <unistd.h>

#include <algorithm>
#include <iostream>

#include "tools/kavctl/Commands.h"
#include "tools/kavctl/JsonErrors.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  const kavctl::ParseResult parsed = kavctl::ParseCommandLine(args);
  if (!parsed.command) {
    std::fprintf(stderr, "kavctl: %s\n", parsed.error.c_str());
    // A monitoring system reads the status of check: a bad command line is
    // UNKNOWN there, not CRITICAL.
    if (std::find(args.begin(), args.end(), "check") != args.end()) {
      std::printf("KAVOR UNKNOWN - bad command line: %s\n", parsed.error.c_str());
      return 3;
    }
    if (kavctl::AsksForJson(args)) {
      kavctl::Io io;
      kavctl::PrintJson(
          io, kavctl::ErrorJson(parsed.error, std::nullopt, std::nullopt, kavctl::kExitUsage));
    }
    return kavctl::kExitUsage;
  }
  kavctl::Io io;
  io.terminal = isatty(STDIN_FILENO) == 1;
  io.out_terminal = isatty(STDOUT_FILENO) == 1;
  io.err_terminal = isatty(STDERR_FILENO) == 1;
  io.read_answer = [] {
    std::string line;
    std::getline(std::cin, line);
    return line;
  };
  return kavctl::RunWithJsonErrors(*parsed.command, io);
}
