// The shell behind the notification icon: the system's own calls.
#pragma once

#include "TrayShell.h"

class Win32TrayShell : public TrayShell {
 public:
  DWORD GetVersion() override;
  BOOL Shell_NotifyIconA(DWORD message, NOTIFYICONDATAA* data) override;
};
