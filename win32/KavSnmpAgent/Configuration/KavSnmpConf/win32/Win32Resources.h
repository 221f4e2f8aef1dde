// The tool's pictures from its own resources (KavSnmpConf.rc).
#pragma once

#include "DialogHost.h"

class Win32Resources : public ResourceProvider {
 public:
  HICON LoadIcon(int id) override;
  std::unique_ptr<PixelSurface> LoadBitmap(int id) override;
};
