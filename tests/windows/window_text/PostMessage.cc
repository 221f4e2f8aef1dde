// kav-post-message TITLE MESSAGE: posts MESSAGE (wParam and lParam 0) to the
// top-level window titled TITLE, as another program hides the tray tool's
// window with message 32869. Exit status 1 when there is no such window or
// the post fails.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: kav-post-message TITLE MESSAGE\n");
    return 2;
  }
  HWND window = FindWindowA(nullptr, argv[1]);
  if (window == nullptr) {
    std::fprintf(stderr, "kav-post-message: no window \"%s\"\n", argv[1]);
    return 1;
  }
  const UINT message = static_cast<UINT>(std::strtoul(argv[2], nullptr, 10));
  if (!PostMessageA(window, message, 0, 0)) {
    std::fprintf(stderr, "kav-post-message: error %lu\n", GetLastError());
    return 1;
  }
  return 0;
}
