// Icon 132 and bitmap 155 from the program's resources; the bitmap is read
// back into a pixel surface for the banner's drawing.
#include "Win32Resources.h"

#include <vector>

#include "Dib.h"
#include "Resource.h"

HICON Win32Resources::LoadIcon(int id) {
  if (id != IDR_MAINFRAME) return nullptr;
  // Shared: it lives as long as the program, as the provider promises.
  return ::LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id));
}

std::unique_ptr<PixelSurface> Win32Resources::LoadBitmap(int id) {
  if (id != IDB_BANNER) return nullptr;
  HBITMAP bitmap = static_cast<HBITMAP>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id),
                                                   IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
  if (bitmap == nullptr) return nullptr;
  BITMAP shape{};
  std::unique_ptr<PixelSurface> surface;
  if (GetObjectW(bitmap, sizeof(shape), &shape) == sizeof(shape) && shape.bmWidth > 0 &&
      shape.bmHeight > 0) {
    const int width = shape.bmWidth;
    const int height = shape.bmHeight;
    BITMAPINFO info = TopDownDib32(width, height);
    std::vector<DWORD> pixels(static_cast<size_t>(width) * height);
    HDC screen = GetDC(nullptr);
    const int rows = GetDIBits(screen, bitmap, 0, height, pixels.data(), &info, DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    if (rows == height) {
      surface = std::make_unique<PixelSurface>(width, height);
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
          DWORD p = pixels[static_cast<size_t>(y) * width + x];  // 0x00RRGGBB
          surface->SetPixel(x, y, RGB((p >> 16) & 0xFF, (p >> 8) & 0xFF, p & 0xFF));
        }
      }
    }
  }
  DeleteObject(bitmap);
  return surface;
}
