// Message boxes owned by the tool's active window, so that it waits for them.
#include "Win32MessageBoxes.h"

#include "Win32Text.h"

int Win32MessageBoxes::MessageBox(const char* text, UINT type) {
  std::wstring wide = WideFromBytes(text != nullptr ? text : "");
  return ::MessageBoxW(GetActiveWindow(), wide.c_str(), L"KavSnmpConf", type | MB_SETFOREGROUND);
}
