// The record of sent events as kavsnmpd reads it back from disk: any bytes
// give marks that format and parse again to themselves.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "host/EventStateFile.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kavhost::SavedEventMarks marks, again;
  std::string problems;
  kavhost::ParseEventMarks(std::string(reinterpret_cast<const char*>(data), size), &marks,
                           &problems);
  if (!kavhost::ParseEventMarks(kavhost::FormatEventMarks(marks), &again, &problems) ||
      again != marks)
    abort();
  return 0;
}
