// KavSnmpConf.exe, the tray tool on Windows: CKavSnmpConfApp on the system's
// dialogs, notification icons and message boxes.
#include <windows.h>

#include "CKavSnmpConfApp.h"
#include "ControllerTable.h"
#include "Win32DialogWindow.h"
#include "Win32MessageBoxes.h"
#include "Win32Resources.h"
#include "Win32TrayShell.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  Win32MessageBoxes boxes;
  Win32TrayShell shell;
  Win32Resources resources;
  Win32DialogRunner runner(TheControllerTable());
  CKavSnmpConfApp app(
      AppServices{boxes, shell, resources, runner, TheControllerTable(), SocketsAvailable});
  app.InitInstance();
  return 0;
}
