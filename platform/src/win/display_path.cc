// Paths in messages on Windows: shown exactly as the system's code built them.
#include "platform/display_path.h"

#include <cstring>

extern "C" DWORD KavDisplayPathA(LPCSTR path, LPSTR buffer, DWORD size) {
  if (buffer == nullptr || size == 0) return 0;
  buffer[0] = '\0';
  if (path == nullptr) return 0;
  const size_t length = strnlen(path, size - 1);
  std::memcpy(buffer, path, length);
  buffer[length] = '\0';
  return static_cast<DWORD>(length);
}
