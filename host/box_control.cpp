#include "host/box_control.h"

#include <cstring>

#include "host/host_operations.h"
#include "platform/drawing.h"

namespace korvalin::host {
namespace {

namespace draw = korvalin::platform;

// Where the colour sits in the instance data; the property record gives the host the same offset.
constexpr uint32_t kColourOffset = 0;
constexpr int32_t kRed = 0x00FF0000;
constexpr draw::DrawColor kBlack = 0x00000000;

void BoxInit(ControlInstance instance);
void BoxPaint(ControlInstance instance);
void MakeRed(ControlInstance instance);
int32_t ColorComponent(ControlInstance instance, int32_t v);

const PropertyRecord kBoxProperties[] = {
    {.group = "Appearance",
     .name = "BackColor",
     .type = "Color",
     .flags = 1,
     .getter = -1,
     .setter = -1,
     .param = kColourOffset,
     .unused = {}},
};

const MethodRecord kBoxMethods[] = {
    {AsHostOperation(&MakeRed), nullptr, "MakeRed"},
    {AsHostOperation(&ColorComponent), nullptr, "ColorComponent(v as integer) as integer"},
};

// Not const: the host writes the reserved word by which it later finds the handler.
EventRecord gBoxEvents[] = {
    {.declaration = "Action(Red As Integer)", .reserved = 0},
};

ControlCallbacks MakeCallbacks() {
  ControlCallbacks callbacks = {};
  callbacks.entries[kControlCallbackInit] = AsHostOperation(&BoxInit);
  callbacks.entries[kControlCallbackPaint] = AsHostOperation(&BoxPaint);
  return callbacks;
}

const ControlCallbacks kBoxCallbacks = MakeCallbacks();

ControlRecord gBoxRecord = {
    .version = 6,
    .name = "Box",
    .instanceDataSize = 4,
    .flags = 0,
    .toolbarPicture = 128,
    .toolbarPicturePressed = 129,
    .defaultWidth = 32,
    .defaultHeight = 32,
    .properties = kBoxProperties,
    .propertyCount = 1,
    .methods = kBoxMethods,
    .methodCount = 2,
    .events = gBoxEvents,
    .eventCount = 1,
    .callbacks = &kBoxCallbacks,
    .reserved = 0,
    .trailing = {},
};

// The colour's bytes inside |instance|, at the offset the host chose when it took the record.
uint8_t* ColourBytes(ControlInstance instance) {
  return reinterpret_cast<uint8_t*>(instance) + gBoxRecord.reserved + kColourOffset;
}

// The colour is read and written through memcpy: the host promises no alignment.
int32_t ReadColour(ControlInstance instance) {
  int32_t colour;
  std::memcpy(&colour, ColourBytes(instance), sizeof colour);
  return colour;
}

void WriteColour(ControlInstance instance, int32_t colour) {
  std::memcpy(ColourBytes(instance), &colour, sizeof colour);
}

// ToWindowsOrder turns 0x00RRGGBB into 0x00BBGGRR; any byte above the blue is dropped.
draw::DrawColor ToWindowsOrder(int32_t colour) {
  const uint32_t c = static_cast<uint32_t>(colour);
  return ((c >> 16) & 0xFF) | (c & 0xFF00) | ((c & 0xFF) << 16);
}

bool InRuntime() {
  auto f = HostFunction<REALinRuntimeFunction>(HostOp::kREALinRuntime);
  return f != nullptr && f();
}

void SetControlSize(ControlInstance instance, int32_t selector, int32_t value) {
  auto f = HostFunction<ctlPosSetterFunction>(HostOp::kCtlPosSetter);
  if (f != nullptr) f(instance, selector, value);
}

draw::DrawContext DeviceContext(ControlInstance instance) {
  auto graphicsOf = HostFunction<REALGetControlGraphicsFunction>(HostOp::kREALGetControlGraphics);
  auto dcOf = HostFunction<REALGraphicsDCFunction>(HostOp::kREALGraphicsDC);
  if (graphicsOf == nullptr || dcOf == nullptr) return nullptr;
  HostGraphics graphics = graphicsOf(instance);
  return graphics != nullptr ? dcOf(graphics) : nullptr;
}

void BoxInit(ControlInstance) {}

// The box is drawn square, keeping its top-left corner; while the application runs the host is
// told the new size as well, so that the control's bounds match what is drawn.
void BoxPaint(ControlInstance instance) {
  if (instance == nullptr) return;
  HostRect bounds = {};
  auto getBounds = HostFunction<GetControlBoundsFunction>(HostOp::kGetControlBounds);
  if (getBounds != nullptr) getBounds(instance, &bounds);

  // The host's bounds are 16-bit; sizes and sides are worked out in 16 bits as the host does.
  const int16_t height = static_cast<int16_t>(bounds.bottom - bounds.top);
  const int16_t width = static_cast<int16_t>(bounds.right - bounds.left);
  if (width < height) {
    bounds.bottom = static_cast<int16_t>(bounds.top + width);
    if (InRuntime()) SetControlSize(instance, kPosSelectorHeight, width);
  } else if (height < width) {
    bounds.right = static_cast<int16_t>(bounds.left + height);
    if (InRuntime()) SetControlSize(instance, kPosSelectorWidth, height);
  }

  const draw::DrawContext dc = DeviceContext(instance);
  const draw::DrawObject fill = draw::CreateSolidBrush(ToWindowsOrder(ReadColour(instance)));
  const draw::DrawObject frame = draw::CreateSolidBrush(kBlack);
  const draw::DrawObject pen = draw::CreatePen(draw::kPenSolid, 1, kBlack);

  draw::DrawRect rect;
  draw::SetRect(&rect, bounds.left, bounds.top, bounds.right, bounds.bottom);
  draw::FillRect(dc, &rect, fill);
  draw::FrameRect(dc, &rect, frame);

  // The previous pen goes back before the pen is deleted: a selected pen cannot be.
  const draw::DrawObject previous = draw::SelectObject(dc, pen);
  draw::MoveToEx(dc, rect.left, rect.top, nullptr);
  draw::LineTo(dc, rect.right - 1, rect.bottom - 1);
  if (previous != nullptr) draw::SelectObject(dc, previous);

  draw::DeleteObject(fill);
  draw::DeleteObject(frame);
  draw::DeleteObject(pen);
}

void MakeRed(ControlInstance instance) {
  if (instance == nullptr) return;
  WriteColour(instance, kRed);
  auto getEvent = HostFunction<GetEventInstanceFunction>(HostOp::kGetEventInstance);
  if (getEvent == nullptr) return;
  const EventHandler action = getEvent(instance, gBoxEvents[0].reserved);
  if (action != nullptr) action(instance, ReadColour(instance) >> 16);
}

// Component 0 is the colour shifted by 16 with its sign kept and no mask: a colour with a high
// byte set answers that byte too.
int32_t ColorComponent(ControlInstance instance, int32_t v) {
  if (instance == nullptr) return 0;
  const int32_t colour = ReadColour(instance);
  if (v == 0) return colour >> 16;
  if (v == 1) return (colour >> 8) & 0xFF;
  return colour & 0xFF;
}

}  // namespace

ControlRecord* BoxControlRecord() { return &gBoxRecord; }

}  // namespace korvalin::host
