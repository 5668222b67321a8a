/*
 * Checks the lookup of charset labels and the conversion of text to UTF-8 in a buffer the caller
 * provides. The conversion returns the number of bytes it wrote and stops before a character that
 * does not fit whole. Text in UTF-8 or in an unknown charset is copied byte for byte.
 */
#include "base/charsets.h"

#include <gtest/gtest.h>

#include <string>

namespace korvalin {
namespace {

std::string Convert(Charset from, const std::string& text, size_t capacity = 64) {
  std::string out(capacity, '#');
  // The returned length cuts off the '#' filler, so a count that is too high shows up as stray '#'
  // characters.
  out.resize(ToUtf8(from, text, out.data(), capacity));
  return out;
}

TEST(Charsets, LabelsIgnoreCase) {
  EXPECT_EQ(CharsetByName("UTF-8"), Charset::Utf8);
  EXPECT_EQ(CharsetByName("utf8"), Charset::Utf8);
  EXPECT_EQ(CharsetByName("ISO-8859-1"), Charset::Latin1);
  EXPECT_EQ(CharsetByName("us-ascii"), Charset::Latin1);
  EXPECT_EQ(CharsetByName("iso-8859-15"), Charset::Latin9);
  EXPECT_EQ(CharsetByName("Windows-1252"), Charset::Windows1252);
  EXPECT_EQ(CharsetByName("koi8-r"), Charset::Unknown);
  EXPECT_EQ(CharsetByName(""), Charset::Unknown);
}

TEST(Charsets, SingleByteSetsBecomeUtf8) {
  struct Case {
    Charset from;
    std::string in;
    std::string out;
  } cases[] = {
      {Charset::Latin1, "caf\xe9", "caf\xc3\xa9"},
      {Charset::Latin1, "\x80\xa4", "\xc2\x80\xc2\xa4"},
      {Charset::Latin9, "\xa4\xbd", "\xe2\x82\xac\xc5\x93"},       // euro sign, oe
      {Charset::Windows1252, "\x80\x9c\xe9", "\xe2\x82\xac\xc5\x93\xc3\xa9"},
      {Charset::Windows1252, "\x81", "\xc2\x81"},                  // undefined: its Latin-1 letter
      {Charset::Utf8, "\xc3\xa9", "\xc3\xa9"},                      // copied
      {Charset::Unknown, "\xe9", "\xe9"},                           // copied
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(Convert(c.from, c.in), c.out);
  }
}

TEST(Charsets, NeverCutsACharacterNorWritesPastTheRoom) {
  EXPECT_EQ(Convert(Charset::Latin1, "a\xe9", 2), "a");               // é needs two bytes
  EXPECT_EQ(Convert(Charset::Windows1252, "ab\x80", 4), "ab");        // the euro sign needs three
  EXPECT_EQ(Convert(Charset::Latin1, "abc", 0), "");
  char out[4] = {'#', '#', '#', '#'};
  // The euro sign takes three bytes in UTF-8 and fills the room of 3 exactly; out[3] lies just
  // past it.
  EXPECT_EQ(ToUtf8(Charset::Latin9, "\xa4", out, 3), 3u);
  EXPECT_EQ(out[3], '#');
}

}  // namespace
}  // namespace korvalin
