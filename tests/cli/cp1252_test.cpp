// The Windows-1252 codec of the command's text edge against the system's own converter.
#include <iconv.h>

#include <gtest/gtest.h>

#include <string>

#include "base/cp1252.h"

namespace korvalin::testing {
namespace {

// SystemUtf8 converts one Windows-1252 byte with iconv; empty when iconv has no character.
std::string SystemUtf8(unsigned char byte) {
  iconv_t cd = iconv_open("UTF-8", "WINDOWS-1252");
  if (cd == reinterpret_cast<iconv_t>(-1)) return {};
  char in[1] = {static_cast<char>(byte)};
  char out[8];
  char* inPtr = in;
  char* outPtr = out;
  size_t inLeft = 1, outLeft = sizeof out;
  const size_t done = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
  iconv_close(cd);
  return done == static_cast<size_t>(-1) ? std::string() : std::string(out, sizeof out - outLeft);
}

TEST(Cp1252Test, EveryByteAgreesWithTheSystemAndComesBack) {
  const iconv_t probe = iconv_open("UTF-8", "WINDOWS-1252");
  if (probe == reinterpret_cast<iconv_t>(-1)) GTEST_SKIP() << "no WINDOWS-1252 converter in iconv";
  iconv_close(probe);
  for (int b = 0; b < 256; ++b) {
    SCOPED_TRACE(b);
    const std::string byte(1, static_cast<char>(b));
    std::string utf8;
    Utf8FromCp1252(byte, &utf8);
    const std::string system = SystemUtf8(static_cast<unsigned char>(b));
    if (system.empty()) {
      // The five unassigned bytes stand for the C1 controls of the same number.
      EXPECT_TRUE(b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D);
      std::string control;
      AppendUtf8(static_cast<uint32_t>(b), &control);
      EXPECT_EQ(utf8, control);
    } else {
      EXPECT_EQ(utf8, system);
    }
    std::string back;
    Cp1252Problem problem;
    ASSERT_TRUE(Cp1252FromUtf8(utf8, &back, &problem));
    EXPECT_EQ(back, byte);
  }
}

TEST(Cp1252Test, RefusalsSayWhereAndWhy) {
  struct Case {
    std::string utf8;
    Cp1252Problem::Kind kind;
    size_t offset;
    uint32_t codePoint;
  };
  const Case cases[] = {
      {"ab\xE2\x98\x83", Cp1252Problem::Kind::kNotInCp1252, 2, 0x2603},
      {"\xF0\x9F\x98\x80", Cp1252Problem::Kind::kNotInCp1252, 0, 0x1F600},
      {"a\xC3", Cp1252Problem::Kind::kInvalidUtf8, 1, 0},          // cut short
      {"a\xC0\xAF", Cp1252Problem::Kind::kInvalidUtf8, 1, 0},      // overlong '/'
      {"\xED\xA0\x80", Cp1252Problem::Kind::kInvalidUtf8, 0, 0},   // a surrogate
      {"\xF4\x90\x80\x80", Cp1252Problem::Kind::kInvalidUtf8, 0, 0},  // above U+10FFFF
      {"\xC3\xA9\x80", Cp1252Problem::Kind::kInvalidUtf8, 2, 0},   // a lone continuation
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.utf8);
    std::string out;
    Cp1252Problem problem;
    EXPECT_FALSE(Cp1252FromUtf8(c.utf8, &out, &problem));
    EXPECT_EQ(problem.kind, c.kind);
    EXPECT_EQ(problem.offset, c.offset);
    EXPECT_EQ(problem.codePoint, c.codePoint);
  }
}

}  // namespace
}  // namespace korvalin::testing
