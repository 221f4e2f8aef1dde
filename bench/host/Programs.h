// Which build's programs a benchmark drives: this build's by default, or
// those of another build folder (its bin/ and lib/), named with
// `--programs DIR` or KAV_BENCH_PROGRAMS=DIR. An older commit's build can so
// be measured by the same benchmark program, in the same session, as the
// current one.
#pragma once

#include <string>

namespace kavbench {

// Takes the folder from `--programs DIR` anywhere in argv (removed from it),
// else from KAV_BENCH_PROGRAMS. False, with *error set, when the folder
// named has no bin/kavsnmpd.
bool ChoosePrograms(int* argc, char** argv, std::string* error);

// The build folder whose programs run, "" for this build's own.
const std::string& ProgramsFolder();
// bin/NAME and lib/NAME of the programs in use.
std::string ProgramPath(const std::string& name);
std::string LibraryPath(const std::string& name);

}  // namespace kavbench
