// The notification icon through shell32; the icon's mouse events reach the
// dialog as its callback message.
#include "Win32TrayShell.h"

DWORD Win32TrayShell::GetVersion() { return ::GetVersion(); }

BOOL Win32TrayShell::Shell_NotifyIconA(DWORD message, NOTIFYICONDATAA* data) {
  if (data == nullptr) return FALSE;
  return ::Shell_NotifyIconA(message, data);
}
