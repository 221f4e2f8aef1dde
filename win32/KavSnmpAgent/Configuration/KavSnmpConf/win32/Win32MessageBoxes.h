// The tool's message boxes as the system's MessageBoxW.
#pragma once

#include "WinUi.h"

class Win32MessageBoxes : public MessageBoxes {
 public:
  int MessageBox(const char* text, UINT type) override;
};
