/*
 * Checks the hexadecimal, SHA-1 and Base64 round-trip routines against fixed results. Two helpers
 * hand their routine a buffer of exactly the size its digits need and return a string, so those
 * tests compare plain values. The round trip runs from a table that also pins the status and
 * length for input that is too large.
 */
#include "mail/digests.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace korvalin {
namespace {

std::string Hex(const std::string& bytes) {
  std::string out(2 * bytes.size(), '?');
  HexadecimalText(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out.data());
  return out;
}

std::string Sha1Of(const std::string& bytes) {
  char out[kSha1HexLength];
  Sha1Text(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out);
  // The length is passed because the digits fill the array, leaving no room for a NUL.
  return std::string(out, sizeof out);
}

TEST(HexadecimalTextTest, UpperCaseHighHalfFirst) {
  EXPECT_EQ(Hex(""), "");
  EXPECT_EQ(Hex("aZ"), "615A");
  EXPECT_EQ(Hex("Az"), "417A");
  EXPECT_EQ(Hex(std::string("\x00\x0f\xf0\xff\x9c", 5)), "000FF0FF9C");
}

TEST(Sha1TextTest, FortyUpperCaseDigits) {
  EXPECT_EQ(Sha1Of(""), "DA39A3EE5E6B4B0D3255BFEF95601890AFD80709");
  EXPECT_EQ(Sha1Of("abc"), "A9993E364706816ABA3E25717850C26C9CD0D89D");
}

struct RoundTripCase {
  std::string input;
  Status status;
  std::string output;
};

TEST(Base64RoundTripTest, SixthByteBecomesNul) {
  const RoundTripCase cases[] = {
      {"", 0, ""},
      {"ABCDE", 0, "ABCDE"},
      {"ABCDEFGH", 0, std::string("ABCDE\0GH", 8)},
      {std::string(375, 'x'), 0, std::string(5, 'x') + '\0' + std::string(369, 'x')},
      // Over 375 bytes the Base64 text would not fit its 500-byte area.
      {std::string(376, 'x'), -2, ""},
      {std::string(499, 'x'), -2, ""},
      {std::string(5000, 'x'), -2, ""},
  };
  for (const RoundTripCase& c : cases) {
    SCOPED_TRACE(c.input.size());
    uint8_t out[kBase64TestArea];
    // The fill and the odd starting length expose stale values: a refused input must set length to
    // 0 to match its empty output.
    std::memset(out, 0xEE, sizeof out);
    size_t length = 12345;
    EXPECT_EQ(Base64RoundTrip(reinterpret_cast<const uint8_t*>(c.input.data()), c.input.size(), out,
                              &length),
              c.status);
    // Ends the test before an oversized length could make the string read past out.
    ASSERT_LE(length, sizeof out);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), length), c.output);
  }
}

}  // namespace
}  // namespace korvalin
