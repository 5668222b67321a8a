// The drawing calls of the Box control. On Windows each one is the system's GDI or USER call of
// the same name. Elsewhere a small layer of our own stands in: it draws into a 32-bit pixel buffer
// (DrawSurface) that plays the device context, and keeps count of the brushes and pens alive so
// that a test can see every one deleted.
//
// The layer follows the Windows rules that the control relies on: rectangles exclude their right
// column and bottom row, a line excludes its end point, selecting an object hands back the one it
// replaces, and an object still selected into a device context cannot be deleted.
#pragma once

#include <cstdint>

namespace korvalin::platform {

// A colour in Windows order 0x00BBGGRR: red in bits 0-7, green in 8-15, blue in 16-23.
using DrawColor = uint32_t;

// A brush or a pen; null when one cannot be made.
typedef struct DrawObjectHandle* DrawObject;

// A device context as the host hands it out.
using DrawContext = void*;

// A rectangle: the pixels x in [left, right), y in [top, bottom).
struct DrawRect {
  int32_t left;
  int32_t top;
  int32_t right;
  int32_t bottom;
};

struct DrawPoint {
  int32_t x;
  int32_t y;
};

// The pen style of a solid line, the only style the control uses.
constexpr int32_t kPenSolid = 0;

// CreateSolidBrush returns a new brush of |color|, or null when it cannot be made. The caller
// deletes it with DeleteObject.
DrawObject CreateSolidBrush(DrawColor color);

// CreatePen returns a new pen of |style|, |width| pixels and |color|, or null. The POSIX layer
// makes solid pens of width 0 or 1 only (both draw one pixel wide) and refuses any other.
DrawObject CreatePen(int32_t style, int32_t width, DrawColor color);

// SetRect stores the four sides into *rect. False for a null rect.
bool SetRect(DrawRect* rect, int32_t left, int32_t top, int32_t right, int32_t bottom);

// FillRect paints the rectangle with |brush|; an empty rectangle paints nothing. False when the
// context, the rectangle or the brush is not valid.
bool FillRect(DrawContext context, const DrawRect* rect, DrawObject brush);

// FrameRect paints a border one pixel wide just inside the rectangle with |brush|: its left and
// right - 1 columns and its top and bottom - 1 rows. An empty rectangle paints nothing.
bool FrameRect(DrawContext context, const DrawRect* rect, DrawObject brush);

// SelectObject makes |object| the context's pen or brush and returns the one it replaces, or
// null when the context or the object is not valid.
DrawObject SelectObject(DrawContext context, DrawObject object);

// MoveToEx makes (x, y) the context's current position; the previous one goes to *previous
// unless it is null.
bool MoveToEx(DrawContext context, int32_t x, int32_t y, DrawPoint* previous);

// LineTo draws with the selected pen from the current position up to, but not including, (x, y),
// which becomes the current position.
bool LineTo(DrawContext context, int32_t x, int32_t y);

// DeleteObject frees a brush or pen. False, and nothing freed, for an object that is not alive
// or is still selected into a device context. Stock objects are never freed.
bool DeleteObject(DrawObject object);

#ifndef _WIN32

// DrawSurface is a device context of the POSIX layer over a caller's pixel buffer: width * height
// colours in Windows order, row by row from the top, x growing to the right. Drawing outside the
// buffer is clipped. A new surface has the stock black pen and the stock white brush selected,
// and its current position at (0, 0). Single-threaded, like the host.
class DrawSurface {
 public:
  // REQUIRES: |pixels| holds width * height values and outlives the surface.
  DrawSurface(DrawColor* pixels, int32_t width, int32_t height);
  ~DrawSurface();
  DrawSurface(const DrawSurface&) = delete;
  DrawSurface& operator=(const DrawSurface&) = delete;

  // context returns the handle to hand to the drawing calls.
  DrawContext context() { return this; }

  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  // Pixel returns the colour at (x, y). REQUIRES: 0 <= x < width, 0 <= y < height.
  DrawColor Pixel(int32_t x, int32_t y) const { return pixels_[y * width_ + x]; }
  DrawPoint position() const { return position_; }
  DrawObject pen() const { return pen_; }
  DrawObject brush() const { return brush_; }

 private:
  friend struct SurfaceAccess;

  DrawColor* pixels_;
  int32_t width_;
  int32_t height_;
  DrawPoint position_ = {0, 0};
  DrawObject pen_;
  DrawObject brush_;
  DrawSurface* next_ = nullptr;  // the list of live surfaces
};

// StockBlackPen and StockWhiteBrush are the objects every surface starts with; they are not
// counted, and DeleteObject leaves them alone.
DrawObject StockBlackPen();
DrawObject StockWhiteBrush();

// LiveDrawObjects returns how many brushes and pens have been made and not yet deleted.
int32_t LiveDrawObjects();

#endif  // !_WIN32

}  // namespace korvalin::platform
