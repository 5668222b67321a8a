// Mail bodies as text: the room their conversion takes is refused, not wrapped, when it would
// not fit a size_t.
#include "mail/body_text.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace korvalin {
namespace {

// Three bytes of UTF-8 for each byte, and 16 more: for these sizes the sum wraps to a few bytes
// (with a 32-bit size_t at 1.4 GB of body). Such a body is refused for want of memory before a
// byte of it is read, so that the view may reach past the few bytes that are there.
TEST(ConvertBodyTextTest, ABodyWhoseRoomWouldWrapIsRefused) {
  const char text[] = "abc";
  for (const size_t size : {SIZE_MAX / 3 + 1, (SIZE_MAX - 16) / 3 + 1}) {
    for (const TextOutput output : {TextOutput::kUtf8, TextOutput::kHost}) {
      SCOPED_TRACE(size);
      uint8_t* out = nullptr;
      size_t length = 0;
      EXPECT_FALSE(ConvertBodyText(std::string_view(text, size), "utf-8", true, output, &out, &length));
      EXPECT_EQ(out, nullptr);
    }
  }
  // A body of an ordinary size converts as before, a stray byte mended.
  uint8_t* out = nullptr;
  size_t length = 0;
  ASSERT_TRUE(ConvertBodyText("caf\xC3\xA9 \xFF", "utf-8", true, TextOutput::kUtf8, &out, &length));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out), length), "caf\xC3\xA9 \xEF\xBF\xBD");
  delete[] out;
}

}  // namespace
}  // namespace korvalin
