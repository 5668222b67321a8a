// The host double's window on Windows: a DIB section that GDI paints and the tests read.
#include "tests/support/host_double.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace korvalin::testing {
namespace {

// A DIB section's 32-bit pixel holds blue in its low byte (0x00RRGGBB); DrawColor holds red there.
uint32_t SwapRedBlue(uint32_t c) {
  return (c & 0x0000FF00u) | ((c & 0xFFu) << 16) | ((c >> 16) & 0xFFu);
}

}  // namespace

HostWindow::HostWindow(int32_t width, int32_t height, platform::DrawColor background)
    : width_(width), height_(height) {
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  info.bmiHeader.biHeight = -height;  // top-down: row 0 is the top row
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  HDC dc = CreateCompatibleDC(nullptr);
  if (dc == nullptr) return;
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap == nullptr || bits == nullptr) {
    if (bitmap != nullptr) DeleteObject(bitmap);
    DeleteDC(dc);
    return;
  }
  previous_ = SelectObject(dc, bitmap);
  dc_ = dc;
  bitmap_ = bitmap;
  bits_ = static_cast<uint32_t*>(bits);
  GdiFlush();
  const uint32_t fill = SwapRedBlue(background);
  for (size_t i = 0; i < static_cast<size_t>(width) * static_cast<size_t>(height); ++i) {
    bits_[i] = fill;
  }
}

HostWindow::~HostWindow() {
  if (dc_ == nullptr) return;
  SelectObject(static_cast<HDC>(dc_), static_cast<HGDIOBJ>(previous_));
  DeleteObject(static_cast<HGDIOBJ>(bitmap_));
  DeleteDC(static_cast<HDC>(dc_));
}

platform::DrawColor HostWindow::Pixel(int32_t x, int32_t y) const {
  GdiFlush();  // GDI may batch drawing calls; the bits are current only after a flush
  return SwapRedBlue(bits_[static_cast<size_t>(y) * static_cast<size_t>(width_) + x] &
                     0x00FFFFFFu);
}

}  // namespace korvalin::testing
