// KavDisplayPathA: a path as the file functions use it; see display_path.h.
#include "platform/display_path.h"

#include <cstring>

extern "C" DWORD KavDisplayPathA(LPCSTR path, LPSTR buffer, DWORD size) {
  if (buffer == nullptr || size == 0) return 0;
  buffer[0] = '\0';
  if (path == nullptr) return 0;
  DWORD count = 0;
  for (; path[count] != '\0' && count < size - 1; ++count) {
    buffer[count] = path[count] == '\\' ? '/' : path[count];
  }
  buffer[count] = '\0';
  return count;
}
