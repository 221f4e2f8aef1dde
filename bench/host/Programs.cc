// The programs a benchmark drives: this build's or another build folder's.
#include "bench/host/Programs.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "tests/integration/support/Processes.h"

namespace kavbench {
namespace {

// A function-local static, set by ChoosePrograms and read by ProgramsFolder, ProgramPath and
// LibraryPath.
std::string& Folder() {
  static std::string folder;
  return folder;
}

}  // namespace

bool ChoosePrograms(int* argc, char** argv, std::string* error) {
  const char* from_env = getenv("KAV_BENCH_PROGRAMS");
  std::string folder = from_env != nullptr ? from_env : "";
  for (int i = 1; i < *argc; ++i) {
    if (strcmp(argv[i], "--programs") != 0) continue;
    if (i + 1 >= *argc) {
      *error = "--programs needs a build folder";
      return false;
    }
    folder = argv[i + 1];
    // Shifts two places down and copies the terminating null too: with argc 4 and {prog,
    // --programs, DIR, x}, argv becomes {prog, x, null} and argc becomes 2.
    for (int j = i + 2; j <= *argc; ++j) argv[j - 2] = argv[j];  // argv[argc] is null
    *argc -= 2;
    break;
  }
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // An empty folder means this build's own programs, so nothing is checked.
  if (!folder.empty() && access((folder + "/bin/kavsnmpd").c_str(), X_OK) != 0) {
    *error = "no programs in " + folder + " (it has no bin/kavsnmpd)";
    return false;
  }
  Folder() = folder;
  return true;
}

const std::string& ProgramsFolder() { return Folder(); }

std::string ProgramPath(const std::string& name) {
  // With folder /b, ProgramPath("kavsim") gives /b/bin/kavsim; with no folder it gives
  // kavit::BinDir() + "/kavsim".
  return (Folder().empty() ? kavit::BinDir() : Folder() + "/bin") + "/" + name;
}

std::string LibraryPath(const std::string& name) {
  return (Folder().empty() ? kavit::LibDir() : Folder() + "/lib") + "/" + name;
}

}  // namespace kavbench
