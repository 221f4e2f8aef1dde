// kav-window-text TITLE [SECONDS]: prints what a top-level window shows, for
// the tests under Wine. Waits up to SECONDS (default 10) for a window titled
// TITLE, then prints "window", TAB, "visible" or "hidden", and one line per
// child control: its identifier, its text in UTF-8 and, for check boxes and
// radio buttons, "checked" when checked.
// Exit status 1 when no such window appeared.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

std::string Utf8(const wchar_t* text, int length) {
  if (length <= 0) return std::string();
  int bytes = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<size_t>(bytes > 0 ? bytes : 0), '\0');
  if (bytes > 0)
    WideCharToMultiByte(CP_UTF8, 0, text, length, result.data(), bytes, nullptr, nullptr);
  return result;
}

BOOL CALLBACK PrintControl(HWND control, LPARAM) {
  // WM_GETTEXT rather than GetWindowTextW, which does not ask the controls of
  // another program (an edit's text is the edit's own).
  wchar_t text[512] = {};
  DWORD_PTR copied = 0;
  if (SendMessageTimeoutW(control, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text),
                          SMTO_ABORTIFHUNG, 5000, &copied) == 0) {
    copied = 0;
  }
  const int length = static_cast<int>(copied);
  std::string line = std::to_string(GetDlgCtrlID(control) & 0xFFFF) + "\t" + Utf8(text, length);
  wchar_t kind[32];
  if (GetClassNameW(control, kind, 32) > 0 && lstrcmpiW(kind, L"Button") == 0) {
    LONG_PTR style = GetWindowLongPtrW(control, GWL_STYLE) & BS_TYPEMASK;
    const bool checkable = style == BS_AUTORADIOBUTTON || style == BS_RADIOBUTTON ||
                           style == BS_AUTOCHECKBOX || style == BS_CHECKBOX;
    if (checkable && SendMessageW(control, BM_GETCHECK, 0, 0) == BST_CHECKED) line += "\tchecked";
  }
  std::printf("%s\n", line.c_str());
  return TRUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: kav-window-text TITLE [SECONDS]\n");
    return 2;
  }
  const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
  HWND window = nullptr;
  for (int waited = 0; window == nullptr && waited <= seconds * 10; ++waited) {
    window = FindWindowA(nullptr, argv[1]);
    if (window == nullptr) Sleep(100);
  }
  if (window == nullptr) {
    std::fprintf(stderr, "kav-window-text: no window \"%s\"\n", argv[1]);
    return 1;
  }
  std::printf("window\t%s\n", IsWindowVisible(window) ? "visible" : "hidden");
  EnumChildWindows(window, PrintControl, 0);
  std::fflush(stdout);
  return 0;
}
