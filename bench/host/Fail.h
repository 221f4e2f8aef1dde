// How a benchmark gives up: a line on standard error naming the program and
// why, and exit status 1.
#pragma once

#include <errno.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace kavbench {

[[noreturn]] inline void Fail(const std::string& why) {
  fprintf(stderr, "%s: %s\n", program_invocation_short_name, why.c_str());
  exit(1);
}

}  // namespace kavbench
