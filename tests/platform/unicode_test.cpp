// On Linux a path is the bytes given: the host's text reaches the engines unchanged, even bytes
// that are not UTF-8 (a file name of another system's encoding stays openable).
#include "platform/unicode.h"

#include <gtest/gtest.h>

#include <string>

namespace korvalin::platform {
namespace {

TEST(UnicodeTest, HostTextIsThePathOnLinux) {
  for (const std::string& text : {std::string(), std::string("r\xC3\xA9sultats/"),
                                 std::string("r\xE9sultats/"), std::string("a\0b", 3)}) {
    std::string utf8 = "old", ansi = "old";
    EXPECT_TRUE(AnsiToUtf8(text, &utf8));
    EXPECT_EQ(utf8, text);
    EXPECT_TRUE(Utf8ToAnsi(text, &ansi));
    EXPECT_EQ(ansi, text);
  }
}

}  // namespace
}  // namespace korvalin::platform
