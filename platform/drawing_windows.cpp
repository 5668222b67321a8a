// Drawing on Windows: GDI and USER.
#include "platform/drawing.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace korvalin::platform {
namespace {

// CreatePen hands its style to GDI unconverted, so the two constants must stay equal.
static_assert(kPenSolid == PS_SOLID);

HDC ToDc(DrawContext context) { return static_cast<HDC>(context); }
// A DrawObject here is the GDI handle itself, only cast: null stays null both ways, and nothing
// may dereference it.
HGDIOBJ ToGdi(DrawObject object) { return reinterpret_cast<HGDIOBJ>(object); }
DrawObject FromGdi(HGDIOBJ object) { return reinterpret_cast<DrawObject>(object); }

// Copied side by side: LONG and int32_t are distinct types of the same width, so no value changes.
RECT ToRect(const DrawRect& r) {
  RECT w;
  w.left = r.left;
  w.top = r.top;
  w.right = r.right;
  w.bottom = r.bottom;
  return w;
}

}  // namespace

// The leading :: reaches the system's function; without it the name would resolve to this one,
// which would call itself without end.
DrawObject CreateSolidBrush(DrawColor color) {
  return FromGdi(::CreateSolidBrush(static_cast<COLORREF>(color)));
}

DrawObject CreatePen(int32_t style, int32_t width, DrawColor color) {
  return FromGdi(::CreatePen(style, width, static_cast<COLORREF>(color)));
}

bool SetRect(DrawRect* rect, int32_t left, int32_t top, int32_t right, int32_t bottom) {
  if (rect == nullptr) return false;
  // Filled locally first, so that a failed call leaves *rect as it was.
  RECT w;
  if (!::SetRect(&w, left, top, right, bottom)) return false;
  rect->left = w.left;
  rect->top = w.top;
  rect->right = w.right;
  rect->bottom = w.bottom;
  return true;
}

bool FillRect(DrawContext context, const DrawRect* rect, DrawObject brush) {
  if (rect == nullptr) return false;
  const RECT w = ToRect(*rect);
  return ::FillRect(ToDc(context), &w, reinterpret_cast<HBRUSH>(brush)) != 0;
}

bool FrameRect(DrawContext context, const DrawRect* rect, DrawObject brush) {
  if (rect == nullptr) return false;
  const RECT w = ToRect(*rect);
  return ::FrameRect(ToDc(context), &w, reinterpret_cast<HBRUSH>(brush)) != 0;
}

// Keep the returned object and select it back before deleting |object|, which cannot be deleted
// while selected.
DrawObject SelectObject(DrawContext context, DrawObject object) {
  return FromGdi(::SelectObject(ToDc(context), ToGdi(object)));
}

bool MoveToEx(DrawContext context, int32_t x, int32_t y, DrawPoint* previous) {
  // GDI writes the old position here even when the caller wants none; *previous changes only on
  // success.
  POINT p;
  if (!::MoveToEx(ToDc(context), x, y, &p)) return false;
  if (previous != nullptr) {
    previous->x = p.x;
    previous->y = p.y;
  }
  return true;
}

bool LineTo(DrawContext context, int32_t x, int32_t y) {
  return ::LineTo(ToDc(context), x, y) != 0;
}

bool DeleteObject(DrawObject object) { return ::DeleteObject(ToGdi(object)) != 0; }

}  // namespace korvalin::platform
