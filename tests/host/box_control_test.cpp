// The Box control through the built plug-in: its record, what it draws read back pixel by pixel
// from the drawing layer, and its two methods. Every paint test also writes the window it drew
// into as a PNG file under the build folder's artifacts/ directory.
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/drawing.h"
#include "tests/host/plugin_fixture.h"

namespace korvalin::testing {
namespace {

using platform::DrawColor;
using platform::DrawSurface;
using Kind = HostDouble::Registration::Kind;

constexpr DrawColor kBlack = 0x00000000;
// Red 18, green 52, blue 86, as the host keeps it and as Windows wants it.
constexpr int32_t kColour = 0x00123456;
constexpr DrawColor kColourWindowsOrder = 0x00563412;

// WritePng stores the surface as an RGB image, each pixel a kScale x kScale block so that the
// small box can be seen. False when the file cannot be written.
bool WritePng(const DrawSurface& surface, const std::string& path) {
  constexpr int32_t kScale = 4;
  const int32_t width = surface.width() * kScale;
  const int32_t height = surface.height() * kScale;
  std::vector<png_byte> rgb(static_cast<size_t>(width) * height * 3);
  for (int32_t y = 0; y < height; ++y) {
    for (int32_t x = 0; x < width; ++x) {
      const DrawColor c = surface.Pixel(x / kScale, y / kScale);
      png_byte* p = &rgb[(static_cast<size_t>(y) * width + x) * 3];
      p[0] = static_cast<png_byte>(c & 0xFF);
      p[1] = static_cast<png_byte>((c >> 8) & 0xFF);
      p[2] = static_cast<png_byte>((c >> 16) & 0xFF);
    }
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(width);
  image.height = static_cast<png_uint_32>(height);
  image.format = PNG_FORMAT_RGB;
  return png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr) != 0;
}

std::string ArtifactPath(const std::string& name) {
  const std::filesystem::path dir = KORVALIN_ARTIFACTS_DIR;
  std::error_code ignored;
  std::filesystem::create_directories(dir, ignored);
  return (dir / ("box_" + name + ".png")).string();
}

::testing::AssertionResult SameRect(const HostRect& got, const HostRect& want) {
  if (got.top == want.top && got.left == want.left && got.bottom == want.bottom &&
      got.right == want.right) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure()
         << "bounds top " << got.top << " left " << got.left << " bottom " << got.bottom
         << " right " << got.right << ", want " << want.top << " " << want.left << " "
         << want.bottom << " " << want.right;
}

// What the application's "Action" handler saw.
struct ActionLog {
  int calls = 0;
  ControlInstance instance = nullptr;
  int32_t value = 0;
  int32_t colourDuringCall = 0;
};
ActionLog gAction;

int32_t ColourAt(ControlInstance instance) {
  int32_t colour;
  std::memcpy(&colour, reinterpret_cast<const uint8_t*>(instance) + HostDouble::kInstanceDataOffset,
              sizeof colour);
  return colour;
}

void RecordAction(ControlInstance instance, int32_t value) {
  ++gAction.calls;
  gAction.instance = instance;
  gAction.value = value;
  gAction.colourDuringCall = ColourAt(instance);
}

void WrongAction(ControlInstance, int32_t) { ADD_FAILURE() << "handler found by the wrong word"; }

class BoxTest : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    for (const auto& r : host_.registrations()) {
      if (r.kind == Kind::kControl) box_ = r.control;
    }
    ASSERT_NE(box_, nullptr);
    instance_ = host_.NewControlInstance(box_);
    gAction = {};
  }

  void SetColour(ControlInstance instance, int32_t colour) {
    std::memcpy(host_.InstanceData(instance), &colour, sizeof colour);
  }

  ControlCallback Callback(int index) const {
    return reinterpret_cast<ControlCallback>(box_->callbacks->entries[index]);
  }

  ControlRecord* box_ = nullptr;
  ControlInstance instance_ = nullptr;
};

TEST_F(BoxTest, RecordListsBackColorTwoMethodsActionAndTwoCallbacks) {
  ASSERT_EQ(box_->propertyCount, 1u);
  ASSERT_NE(box_->properties, nullptr);
  const PropertyRecord& p = box_->properties[0];
  EXPECT_STREQ(p.group, "Appearance");
  EXPECT_STREQ(p.name, "BackColor");
  EXPECT_STREQ(p.type, "Color");
  EXPECT_EQ(p.flags, 1u);
  EXPECT_EQ(p.getter, -1);
  EXPECT_EQ(p.setter, -1);
  EXPECT_EQ(p.param, 0u);
  for (uint32_t word : p.unused) EXPECT_EQ(word, 0u);

  ASSERT_EQ(box_->methodCount, 2u);
  ASSERT_NE(box_->methods, nullptr);
  EXPECT_STREQ(box_->methods[0].declaration, "MakeRed");
  EXPECT_STREQ(box_->methods[1].declaration, "ColorComponent(v as integer) as integer");
  for (uint32_t i = 0; i < 2; ++i) {
    EXPECT_NE(box_->methods[i].handler, nullptr);
    EXPECT_EQ(box_->methods[i].setter, nullptr);
  }

  ASSERT_EQ(box_->eventCount, 1u);
  ASSERT_NE(box_->events, nullptr);
  EXPECT_STREQ(box_->events[0].declaration, "Action(Red As Integer)");

  ASSERT_NE(box_->callbacks, nullptr);
  for (int i = 0; i < kControlCallbackCount; ++i) {
    SCOPED_TRACE(i);
    const bool present = i == kControlCallbackInit || i == kControlCallbackPaint;
    EXPECT_EQ(box_->callbacks->entries[i] != nullptr, present);
  }
}

TEST_F(BoxTest, InitLeavesTheInstanceAlone) {
  SetColour(instance_, kColour);
  Callback(kControlCallbackInit)(instance_);
  EXPECT_EQ(ColourAt(instance_), kColour);
  EXPECT_EQ(host_.Window(instance_), nullptr);
  EXPECT_TRUE(host_.posSets().empty());
}

struct PaintCase {
  const char* name;
  HostRect bounds;  // top, left, bottom, right
  bool running;
  int32_t colour;
  DrawColor fill;         // the colour in Windows order
  int32_t side;           // of the square drawn at the bounds' top-left corner
  int32_t sizeSelector;   // the ctlPosSetter call expected, 0 for none
  HostRect boundsAfter;
};

constexpr PaintCase kPaintCases[] = {
    {"wide_design", {6, 4, 26, 44}, false, kColour, kColourWindowsOrder, 20, 0, {6, 4, 26, 44}},
    {"wide_running", {6, 4, 26, 44}, true, kColour, kColourWindowsOrder, 20, kPosSelectorWidth,
     {6, 4, 26, 24}},
    {"tall_design", {5, 8, 45, 28}, false, kColour, kColourWindowsOrder, 20, 0, {5, 8, 45, 28}},
    {"tall_running", {5, 8, 45, 28}, true, kColour, kColourWindowsOrder, 20, kPosSelectorHeight,
     {5, 8, 25, 28}},
    // The byte above the blue is not part of the Windows colour.
    {"square_running", {3, 3, 27, 27}, true, static_cast<int32_t>(0x7F00FF80), 0x0080FF00, 24, 0,
     {3, 3, 27, 27}},
};

// ExpectedPixel is the box as it must look: black frame, black diagonal from the top-left corner,
// the colour inside, and the window untouched around it.
DrawColor ExpectedPixel(const PaintCase& c, int32_t x, int32_t y) {
  const int32_t left = c.bounds.left, top = c.bounds.top;
  const int32_t right = left + c.side, bottom = top + c.side;
  if (x < left || x >= right || y < top || y >= bottom) return HostDouble::kWindowBackground;
  if (x == left || x == right - 1 || y == top || y == bottom - 1) return kBlack;
  if (x - left == y - top) return kBlack;
  return c.fill;
}

TEST_F(BoxTest, PaintDrawsAFramedSquareWithItsDiagonal) {
  for (const PaintCase& c : kPaintCases) {
    SCOPED_TRACE(c.name);
    ControlInstance instance = host_.NewControlInstance(box_);
    SetColour(instance, c.colour);
    host_.SetBounds(instance, c.bounds);
    host_.SetInRuntime(c.running);
    const size_t setsBefore = host_.posSets().size();
    const int32_t liveBefore = platform::LiveDrawObjects();

    Callback(kControlCallbackPaint)(instance);

    const DrawSurface* window = host_.Window(instance);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(WritePng(*window, ArtifactPath(c.name)));
    int mismatches = 0;
    for (int32_t y = 0; y < window->height(); ++y) {
      for (int32_t x = 0; x < window->width(); ++x) {
        const DrawColor want = ExpectedPixel(c, x, y);
        if (window->Pixel(x, y) != want && ++mismatches <= 5) {
          ADD_FAILURE() << "pixel (" << x << ", " << y << ") is 0x" << std::hex
                        << window->Pixel(x, y) << ", want 0x" << want;
        }
      }
    }
    EXPECT_EQ(mismatches, 0);

    // The diagonal ends one pixel short of the right and bottom edges: LineTo stops before its
    // end point, which is left as the current position, and the pen is given back.
    const platform::DrawPoint end = window->position();
    EXPECT_EQ(end.x, c.bounds.left + c.side - 1);
    EXPECT_EQ(end.y, c.bounds.top + c.side - 1);
    EXPECT_EQ(window->pen(), platform::StockBlackPen());
    EXPECT_EQ(platform::LiveDrawObjects(), liveBefore) << "a brush or pen was not deleted";

    const auto& sets = host_.posSets();
    if (c.sizeSelector == 0) {
      EXPECT_EQ(sets.size(), setsBefore);
    } else {
      ASSERT_EQ(sets.size(), setsBefore + 1);
      EXPECT_EQ(sets.back().instance, instance);
      EXPECT_EQ(sets.back().selector, c.sizeSelector);
      EXPECT_EQ(sets.back().value, c.side);
    }
    EXPECT_TRUE(SameRect(host_.Bounds(instance), c.boundsAfter));
  }
}

TEST_F(BoxTest, FillHoldsRedGreenBlueInWindowsOrder) {
  SetColour(instance_, kColour);
  host_.SetBounds(instance_, {0, 0, 10, 10});
  Callback(kControlCallbackPaint)(instance_);
  const DrawSurface* window = host_.Window(instance_);
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(WritePng(*window, ArtifactPath("colour")));
  const DrawColor inside = window->Pixel(2, 5);
  EXPECT_EQ(inside & 0xFF, 18u);
  EXPECT_EQ((inside >> 8) & 0xFF, 52u);
  EXPECT_EQ((inside >> 16) & 0xFF, 86u);
  EXPECT_EQ(inside >> 24, 0u);
}

// With no device context the calls draw nothing, yet every object is deleted and the box is
// still made square.
TEST_F(BoxTest, PaintWithoutADeviceContextDrawsNothingAndLeaksNothing) {
  host_.Withhold("REALGraphicsDC");
  host_.SetBounds(instance_, {0, 0, 20, 40});
  host_.SetInRuntime(true);
  const int32_t liveBefore = platform::LiveDrawObjects();
  Callback(kControlCallbackPaint)(instance_);
  EXPECT_EQ(platform::LiveDrawObjects(), liveBefore);
  EXPECT_TRUE(SameRect(host_.Bounds(instance_), {0, 0, 20, 20}));
}

TEST_F(BoxTest, MakeRedWithoutAHandlerOnlyChangesTheColour) {
  // A handler of another instance is not this instance's.
  ControlInstance other = host_.NewControlInstance(box_);
  host_.SetEventHandler(other, box_->events[0].reserved, &RecordAction);
  SetColour(instance_, kColour);
  const CallResult r = host_.CallControlMethod(instance_, "MakeRed", {});
  ASSERT_TRUE(r.called) << r.error;
  EXPECT_EQ(ColourAt(instance_), 0x00FF0000);
  EXPECT_EQ(gAction.calls, 0);
}

TEST_F(BoxTest, MakeRedRaisesActionWithTheRedComponent) {
  // The handler is found by the word the host wrote into the event record, not the 0 registered.
  const uint32_t word = box_->events[0].reserved;
  ASSERT_NE(word, 0u);
  host_.SetEventHandler(instance_, word, &RecordAction);
  host_.SetEventHandler(instance_, 0, &WrongAction);
  SetColour(instance_, kColour);
  const CallResult r = host_.CallControlMethod(instance_, "MakeRed", {});
  ASSERT_TRUE(r.called) << r.error;
  EXPECT_EQ(gAction.calls, 1);
  EXPECT_EQ(gAction.instance, instance_);
  EXPECT_EQ(gAction.value, 255);
  EXPECT_EQ(gAction.colourDuringCall, 0x00FF0000);
  EXPECT_EQ(ColourAt(instance_), 0x00FF0000);
}

TEST_F(BoxTest, ColorComponentAnswersRedGreenOrBlue) {
  struct Case {
    int32_t colour;
    int32_t v;
    int32_t want;
  };
  // A high byte set in the colour shows in component 0: the shift keeps the sign, no mask.
  constexpr int32_t kHighByte = static_cast<int32_t>(0xFF123456);
  const Case kCases[] = {
      {kColour, 0, 18},     {kColour, 1, 52},     {kColour, 2, 86},     {kColour, 7, 86},
      {kColour, -1, 86},    {kHighByte, 0, -238}, {kHighByte, 1, 52},   {kHighByte, 2, 86},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(::testing::Message() << "colour 0x" << std::hex << c.colour << " v " << std::dec
                                      << c.v);
    SetColour(instance_, c.colour);
    const CallResult r =
        host_.CallControlMethod(instance_, "ColorComponent", {HostArg::Integer(c.v)});
    ASSERT_TRUE(r.called) << r.error;
    ASSERT_TRUE(r.hasResult);
    EXPECT_EQ(r.result, c.want);
  }
}

// The drawing layer keeps the Windows rules that the pixels above depend on.
class DrawingLayerTest : public ::testing::Test {
 protected:
  static constexpr int32_t kSize = 8;
  static constexpr DrawColor kPaper = 0x00FFFFFF;
  std::vector<DrawColor> pixels_ = std::vector<DrawColor>(kSize * kSize, kPaper);
  DrawSurface surface_{pixels_.data(), kSize, kSize};

  // Row returns the row y as a text: '#' for a painted pixel, '.' for paper.
  std::string Row(int32_t y) const {
    std::string row;
    for (int32_t x = 0; x < kSize; ++x) row += surface_.Pixel(x, y) == kPaper ? '.' : '#';
    return row;
  }
};

TEST_F(DrawingLayerTest, RectanglesAndLinesStopBeforeTheirFarEdge) {
  using namespace platform;
  const DrawObject brush = CreateSolidBrush(0x000000FF);
  const DrawObject pen = CreatePen(kPenSolid, 1, 0x00FF0000);
  ASSERT_NE(brush, nullptr);
  ASSERT_NE(pen, nullptr);
  DrawRect r;
  ASSERT_TRUE(SetRect(&r, 1, 1, 4, 3));
  EXPECT_TRUE(FillRect(surface_.context(), &r, brush));
  EXPECT_EQ(Row(0), "........");
  EXPECT_EQ(Row(1), ".###....");
  EXPECT_EQ(Row(2), ".###....");
  EXPECT_EQ(Row(3), "........");
  EXPECT_EQ(surface_.Pixel(1, 1), 0x000000FFu);

  pixels_.assign(pixels_.size(), kPaper);
  ASSERT_TRUE(SetRect(&r, 2, 1, 7, 5));
  EXPECT_TRUE(FrameRect(surface_.context(), &r, brush));
  EXPECT_EQ(Row(1), "..#####.");
  EXPECT_EQ(Row(2), "..#...#.");
  EXPECT_EQ(Row(4), "..#####.");
  EXPECT_EQ(Row(5), "........");

  pixels_.assign(pixels_.size(), kPaper);
  const DrawObject previous = SelectObject(surface_.context(), pen);
  EXPECT_EQ(previous, StockBlackPen());
  // Begun off the surface: only the part inside is drawn, and not the end point.
  EXPECT_TRUE(MoveToEx(surface_.context(), -2, -2, nullptr));
  EXPECT_TRUE(LineTo(surface_.context(), 3, 3));
  EXPECT_TRUE(LineTo(surface_.context(), 7, 3));
  EXPECT_EQ(Row(0), "#.......");
  EXPECT_EQ(Row(1), ".#......");
  EXPECT_EQ(Row(2), "..#.....");
  EXPECT_EQ(Row(3), "...####.");
  EXPECT_EQ(surface_.Pixel(0, 0), 0x00FF0000u);
  EXPECT_EQ(surface_.position().x, 7);
  EXPECT_EQ(surface_.position().y, 3);

  EXPECT_EQ(SelectObject(surface_.context(), previous), pen);
  EXPECT_TRUE(DeleteObject(pen));
  EXPECT_TRUE(DeleteObject(brush));
}

TEST_F(DrawingLayerTest, CountsObjectsAndRefusesWhatCannotBeDeleted) {
  using namespace platform;
  const int32_t before = LiveDrawObjects();
  const DrawObject pen = CreatePen(kPenSolid, 1, 0);
  ASSERT_NE(pen, nullptr);
  EXPECT_EQ(CreatePen(kPenSolid, 2, 0), nullptr) << "only one-pixel pens are drawn";
  EXPECT_EQ(LiveDrawObjects(), before + 1);

  (void)SelectObject(surface_.context(), pen);
  EXPECT_FALSE(DeleteObject(pen)) << "a selected pen must not be deleted";
  EXPECT_EQ(LiveDrawObjects(), before + 1);
  (void)SelectObject(surface_.context(), StockBlackPen());
  EXPECT_TRUE(DeleteObject(pen));
  EXPECT_EQ(LiveDrawObjects(), before);
  EXPECT_FALSE(DeleteObject(pen)) << "deleted twice";

  // A context the layer never made is refused, not written through.
  int notASurface = 0;
  DrawRect r = {0, 0, 2, 2};
  EXPECT_FALSE(FillRect(&notASurface, &r, StockWhiteBrush()));
  EXPECT_EQ(notASurface, 0);
}

}  // namespace
}  // namespace korvalin::testing
