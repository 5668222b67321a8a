// The Box control painted with the real GDI of Windows into the host double's DIB section, whose
// pixels are compared one by one with the box that should be there.
#include <cstdio>
#include <cstring>
#include <string>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "tests/windows/check.h"

namespace {

using korvalin::platform::DrawColor;
using korvalin::windows_tests::CallResult;
using korvalin::windows_tests::HostDouble;
using korvalin::testing::HostWindow;
using Kind = korvalin::testing::HostDouble::Registration::Kind;

constexpr DrawColor kBlack = 0x00000000;
// Red 0x12, green 0x34, blue 0x56, as the host keeps it (0x00RRGGBB) and as GDI wants it.
constexpr int32_t kColour = 0x00123456;
constexpr DrawColor kColourWindowsOrder = 0x00563412;
constexpr DrawColor kRedWindowsOrder = 0x000000FF;

const ControlRecord* BoxRecord(korvalin::testing::HostDouble& host) {
  for (const auto& r : host.registrations()) {
    if (r.kind == Kind::kControl) return r.control;
  }
  return nullptr;
}

void Paint(const ControlRecord* box, ControlInstance instance) {
  const HostOperation paint = box->callbacks->entries[kControlCallbackPaint];
  if (paint != nullptr) reinterpret_cast<ControlCallback>(paint)(instance);
}

// Expected is what the box of side |side| at (left, top) leaves at (x, y): a black frame, a
// black diagonal from the top-left corner that stops before the bottom-right one, the fill
// inside, and the window's background elsewhere.
DrawColor Expected(int32_t x, int32_t y, int32_t left, int32_t top, int32_t side, DrawColor fill) {
  const int32_t dx = x - left;
  const int32_t dy = y - top;
  if (dx < 0 || dy < 0 || dx >= side || dy >= side) return HostDouble::kWindowBackground;
  if (dx == 0 || dy == 0 || dx == side - 1 || dy == side - 1) return kBlack;
  if (dx == dy) return kBlack;
  return fill;
}

// WriteBmp keeps what was painted as a picture for a person to look at.
void WriteBmp(const HostWindow& window, const std::string& path) {
  const int32_t w = window.width();
  const int32_t h = window.height();
  BITMAPFILEHEADER file = {};
  BITMAPINFOHEADER info = {};
  info.biSize = sizeof info;
  info.biWidth = w;
  info.biHeight = -h;
  info.biPlanes = 1;
  info.biBitCount = 32;
  info.biCompression = BI_RGB;
  file.bfType = 0x4D42;
  file.bfOffBits = sizeof file + sizeof info;
  file.bfSize = file.bfOffBits + static_cast<DWORD>(w * h * 4);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  std::fwrite(&file, sizeof file, 1, f);
  std::fwrite(&info, sizeof info, 1, f);
  for (int32_t y = 0; y < h; ++y) {
    for (int32_t x = 0; x < w; ++x) {
      const DrawColor c = window.Pixel(x, y);
      const uint32_t bgra = ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF);
      std::fwrite(&bgra, sizeof bgra, 1, f);
    }
  }
  std::fclose(f);
}

}  // namespace

KORVALIN_SCENARIO("box: painted with GDI into a DIB section, pixel for pixel") {
  auto& host = t.host();
  const ControlRecord* box = BoxRecord(host);
  if (!CHECK(box != nullptr && box->callbacks != nullptr)) return;
  const ControlInstance instance = host.NewControlInstance(box);
  std::memcpy(host.InstanceData(instance), &kColour, sizeof kColour);
  // 30 wide, 20 high: the box is drawn square, 20 by 20, keeping its top-left corner.
  const int32_t left = 6, top = 4, side = 20;
  host.SetBounds(instance, HostRect{.top = 4, .left = 6, .bottom = 24, .right = 36});
  host.SetInRuntime(true);
  const int gdiBefore = static_cast<int>(GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS));

  struct Round {
    const char* what;
    DrawColor fill;
  } rounds[] = {{"colour", kColourWindowsOrder}, {"after MakeRed", kRedWindowsOrder}};
  for (const Round& round : rounds) {
    if (round.fill == kRedWindowsOrder) {
      const CallResult red = host.CallControlMethod(instance, "MakeRed", {});
      CHECK_CALLED(red);
    }
    Paint(box, instance);
    const HostWindow* window = host.Window(instance);
    if (!CHECK(window != nullptr)) return;
    WriteBmp(*window, t.Folder(std::string("picture ") + round.what) + "box.bmp");
    int wrong = 0;
    std::string first;
    for (int32_t y = 0; y < window->height(); ++y) {
      for (int32_t x = 0; x < window->width(); ++x) {
        const DrawColor want = Expected(x, y, left, top, side, round.fill);
        const DrawColor got = window->Pixel(x, y);
        if (got != want && wrong++ == 0) {
          char text[96];
          std::snprintf(text, sizeof text, "(%ld, %ld) is %06lX, not %06lX", static_cast<long>(x),
                        static_cast<long>(y), static_cast<unsigned long>(got),
                        static_cast<unsigned long>(want));
          first = text;
        }
      }
    }
    t.Check(wrong == 0, "every pixel as expected", __FILE__, __LINE__,
            std::string(round.what) + ": " + std::to_string(wrong) + " wrong, first " + first);
  }
  // While the application runs, the host is told the width that was drawn.
  bool widthSet = false;
  for (const auto& p : host.posSets()) {
    widthSet = widthSet || (p.selector == kPosSelectorWidth && p.value == side);
  }
  CHECK(widthSet);
  // Every brush and pen made for painting was deleted.
  CHECK_EQ(static_cast<int>(GetGuiResources(GetCurrentProcess(), GR_GDIOBJECTS)), gdiBefore);
}
