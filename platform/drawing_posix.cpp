// Drawing on POSIX: our own layer over a pixel buffer.
#include "platform/drawing.h"

#include <cstddef>
#include <new>

struct korvalin::platform::DrawObjectHandle {
  enum class Kind { kBrush, kPen };
  Kind kind;
  DrawColor color;
  bool stock;
  int32_t selections;  // how many surfaces have it selected
  DrawObjectHandle* next;  // the list of live objects
};

namespace korvalin::platform {
namespace {

using Kind = DrawObjectHandle::Kind;

// The layer's whole state. The host calls on one thread, so nothing here is locked.
DrawObjectHandle gStockBlackPen = {Kind::kPen, 0x00000000, true, 0, nullptr};
DrawObjectHandle gStockWhiteBrush = {Kind::kBrush, 0x00FFFFFF, true, 0, nullptr};
DrawObjectHandle* gLiveObjects = nullptr;
int32_t gLiveCount = 0;
DrawSurface* gSurfaces = nullptr;

// IsValid tells whether |object| is a stock object or one made and not yet deleted, so that a
// stale or foreign handle is refused instead of being followed.
bool IsValid(DrawObject object) {
  if (object == nullptr) return false;
  if (object == &gStockBlackPen || object == &gStockWhiteBrush) return true;
  for (const DrawObjectHandle* o = gLiveObjects; o != nullptr; o = o->next) {
    if (o == object) return true;
  }
  return false;
}

DrawObject Make(Kind kind, DrawColor color) {
  auto* object = new (std::nothrow) DrawObjectHandle{kind, color & 0x00FFFFFF, false, 0,
                                                    gLiveObjects};
  if (object == nullptr) return nullptr;
  gLiveObjects = object;
  ++gLiveCount;
  return object;
}

// Select moves one selection from |from| to |to| (either may be null).
void Select(DrawObject* slot, DrawObject to) {
  if (*slot != nullptr) --(*slot)->selections;
  *slot = to;
  if (to != nullptr) ++to->selections;
}

}  // namespace

// SurfaceAccess is the layer's way into a surface's state.
struct SurfaceAccess {
  // Find returns the live surface behind |context|, or null for anything else.
  static DrawSurface* Find(DrawContext context) {
    if (context == nullptr) return nullptr;
    for (DrawSurface* s = gSurfaces; s != nullptr; s = s->next_) {
      if (s->context() == context) return s;
    }
    return nullptr;
  }

  static void Plot(DrawSurface* s, int64_t x, int64_t y, DrawColor color) {
    if (x < 0 || y < 0 || x >= s->width_ || y >= s->height_) return;
    s->pixels_[static_cast<size_t>(y) * static_cast<size_t>(s->width_) + static_cast<size_t>(x)] =
        color;
  }

  // Fill paints [left, right) x [top, bottom), clipped to the surface.
  static void Fill(DrawSurface* s, int64_t left, int64_t top, int64_t right, int64_t bottom,
                   DrawColor color) {
    if (left < 0) left = 0;
    if (top < 0) top = 0;
    if (right > s->width_) right = s->width_;
    if (bottom > s->height_) bottom = s->height_;
    for (int64_t y = top; y < bottom; ++y) {
      for (int64_t x = left; x < right; ++x) Plot(s, x, y, color);
    }
  }

  static DrawObject* Slot(DrawSurface* s, Kind kind) {
    return kind == Kind::kPen ? &s->pen_ : &s->brush_;
  }

  static DrawPoint& Position(DrawSurface* s) { return s->position_; }

  static void Link(DrawSurface* s) {
    s->next_ = gSurfaces;
    gSurfaces = s;
  }

  static void Unlink(DrawSurface* s) {
    for (DrawSurface** p = &gSurfaces; *p != nullptr; p = &(*p)->next_) {
      if (*p == s) {
        *p = s->next_;
        return;
      }
    }
  }
};

DrawSurface::DrawSurface(DrawColor* pixels, int32_t width, int32_t height)
    : pixels_(pixels),
      width_(pixels != nullptr && width > 0 && height > 0 ? width : 0),
      height_(pixels != nullptr && width > 0 && height > 0 ? height : 0),
      pen_(nullptr),
      brush_(nullptr) {
  Select(&pen_, &gStockBlackPen);
  Select(&brush_, &gStockWhiteBrush);
  SurfaceAccess::Link(this);
}

DrawSurface::~DrawSurface() {
  SurfaceAccess::Unlink(this);
  Select(&pen_, nullptr);
  Select(&brush_, nullptr);
}

DrawObject StockBlackPen() { return &gStockBlackPen; }
DrawObject StockWhiteBrush() { return &gStockWhiteBrush; }
int32_t LiveDrawObjects() { return gLiveCount; }

DrawObject CreateSolidBrush(DrawColor color) { return Make(Kind::kBrush, color); }

DrawObject CreatePen(int32_t style, int32_t width, DrawColor color) {
  if (style != kPenSolid || width < 0 || width > 1) return nullptr;
  return Make(Kind::kPen, color);
}

bool SetRect(DrawRect* rect, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  if (rect == nullptr) return false;
  *rect = {left, top, right, bottom};
  return true;
}

bool FillRect(DrawContext context, const DrawRect* rect, DrawObject brush) {
  DrawSurface* s = SurfaceAccess::Find(context);
  if (s == nullptr || rect == nullptr || !IsValid(brush) || brush->kind != Kind::kBrush) {
    return false;
  }
  SurfaceAccess::Fill(s, rect->left, rect->top, rect->right, rect->bottom, brush->color);
  return true;
}

bool FrameRect(DrawContext context, const DrawRect* rect, DrawObject brush) {
  DrawSurface* s = SurfaceAccess::Find(context);
  if (s == nullptr || rect == nullptr || !IsValid(brush) || brush->kind != Kind::kBrush) {
    return false;
  }
  const int64_t left = rect->left, top = rect->top, right = rect->right, bottom = rect->bottom;
  if (right <= left || bottom <= top) return true;
  const DrawColor c = brush->color;
  SurfaceAccess::Fill(s, left, top, right, top + 1, c);
  SurfaceAccess::Fill(s, left, bottom - 1, right, bottom, c);
  SurfaceAccess::Fill(s, left, top, left + 1, bottom, c);
  SurfaceAccess::Fill(s, right - 1, top, right, bottom, c);
  return true;
}

DrawObject SelectObject(DrawContext context, DrawObject object) {
  DrawSurface* s = SurfaceAccess::Find(context);
  if (s == nullptr || !IsValid(object)) return nullptr;
  DrawObject* slot = SurfaceAccess::Slot(s, object->kind);
  const DrawObject previous = *slot;
  Select(slot, object);
  return previous;
}

bool MoveToEx(DrawContext context, int32_t x, int32_t y, DrawPoint* previous) {
  DrawSurface* s = SurfaceAccess::Find(context);
  if (s == nullptr) return false;
  DrawPoint& position = SurfaceAccess::Position(s);
  if (previous != nullptr) *previous = position;
  position = {x, y};
  return true;
}

bool LineTo(DrawContext context, int32_t x, int32_t y) {
  DrawSurface* s = SurfaceAccess::Find(context);
  if (s == nullptr) return false;
  DrawPoint& position = SurfaceAccess::Position(s);
  // Bresenham's line in 64-bit steps, so that no pair of 32-bit ends overflows; the end point
  // itself is left for the next line to draw.
  int64_t x0 = position.x, y0 = position.y;
  const int64_t x1 = x, y1 = y;
  const int64_t dx = x1 > x0 ? x1 - x0 : x0 - x1;
  const int64_t dy = y1 > y0 ? y0 - y1 : y1 - y0;  // -|dy|
  const int64_t sx = x0 < x1 ? 1 : -1;
  const int64_t sy = y0 < y1 ? 1 : -1;
  const DrawColor c = s->pen()->color;
  int64_t error = dx + dy;
  // A line wholly beyond one side of the surface only moves the position.
  const bool outside = (x0 < 0 && x1 < 0) || (y0 < 0 && y1 < 0) ||
                       (x0 >= s->width() && x1 >= s->width()) ||
                       (y0 >= s->height() && y1 >= s->height());
  while (!outside && (x0 != x1 || y0 != y1)) {
    SurfaceAccess::Plot(s, x0, y0, c);
    const int64_t twice = 2 * error;
    if (twice >= dy) {
      error += dy;
      x0 += sx;
    }
    if (twice <= dx) {
      error += dx;
      y0 += sy;
    }
  }
  position = {x, y};
  return true;
}

bool DeleteObject(DrawObject object) {
  if (object == &gStockBlackPen || object == &gStockWhiteBrush) return true;
  if (!IsValid(object) || object->selections > 0) return false;
  for (DrawObjectHandle** p = &gLiveObjects; *p != nullptr; p = &(*p)->next) {
    if (*p == object) {
      *p = object->next;
      break;
    }
  }
  --gLiveCount;
  delete object;
  return true;
}

}  // namespace korvalin::platform
