#include <gtest/gtest.h>

#include <string_view>

#include "base/ascii.h"
#include "base/hex.h"

namespace korvalin {
namespace {

// Each reader's value for the same byte: they agree on "0"-"9" and "A"-"F" and part ways on lower
// case, the letters past "F" and the bytes between the digits and the letters.
TEST(HexReaders, WhereTheRulesDiffer) {
  struct Case {
    char c;
    int strict;
    uint32_t fromA;
    uint32_t aToF;
  } const cases[] = {
      {'0', 0, 0, 0},
      {'9', 9, 9, 9},
      {'A', 10, 10, 10},
      {'F', 15, 15, 15},
      {'a', 10, 'a' - 55u, 'a' - 48u},
      {'f', 15, 'f' - 55u, 'f' - 48u},
      {'G', -1, 16, 'G' - 48u},
      {'Z', -1, 35, 'Z' - 48u},
      {':', -1, 10, 10},
      {'@', -1, 16, 16},
      {' ', -1, uint32_t{' '} - 48u, uint32_t{' '} - 48u},  // wraps below zero
      {'\xE9', -1, 0xE9u - 55u, 0xE9u - 48u},                // taken as 0-255, never negative
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(static_cast<int>(static_cast<unsigned char>(k.c)));
    EXPECT_EQ(HexDigitValue(k.c), k.strict);
    EXPECT_EQ(HexDigitFromA(k.c), k.fromA);
    EXPECT_EQ(HexDigitAToF(k.c), k.aToF);
  }
}

TEST(HexReaders, WordReadsEightDigitsHighFirstAndWraps) {
  EXPECT_EQ(HexWordFromA("0123ABCD"), 0x0123ABCDu);
  EXPECT_EQ(HexWordFromA("FFFFFFFF"), 0xFFFFFFFFu);
  // Lower case is no digit: 'a' counts 42, and the sum wraps like a 32-bit field.
  EXPECT_EQ(HexWordFromA("0000000a"), 42u);
  EXPECT_EQ(HexWordFromA("ZZZZZZZZ"), 35u * 0x11111111u);
}

TEST(Ascii, LowerAndSearchTouchOnlyAsciiLetters) {
  EXPECT_EQ(LowerAscii('A'), 'a');
  EXPECT_EQ(LowerAscii('Z'), 'z');
  EXPECT_EQ(LowerAscii('@'), '@');
  EXPECT_EQ(LowerAscii('['), '[');
  EXPECT_EQ(LowerAscii('\xC9'), '\xC9');
  EXPECT_TRUE(StartsWithNoCaseAscii("Content-Type: x", "content-TYPE"));
  EXPECT_FALSE(StartsWithNoCaseAscii("Content", "content-type"));

  constexpr size_t npos = std::string_view::npos;
  struct Case {
    std::string_view text, needle;
    size_t from, at;
  } const cases[] = {
      {"abcABC", "abc", 1, 3},
      {"xx=?UTF-8?", "=?utf-8?", 0, 2},
      {"\xC9t\xE9", "\xE9", 0, 2},  // bytes past ASCII match only themselves
      {"\xC9t\xE9", "\xC9T", 0, 0},
      {"\xE9", "\xC9", 0, npos},
      {"abc", "", 3, 3},
      {"abc", "", 4, npos},
      {"abc", "abcd", 0, npos},
      {"[a]", "{A}", 0, npos},  // '[' and '{' differ by the case bit but are no letters
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string(k.text) + " / " + std::string(k.needle));
    EXPECT_EQ(FindNoCaseAscii(k.text, k.needle, k.from), k.at);
  }
}

}  // namespace
}  // namespace korvalin
