// The plain conversions of the signer: the normalisation a signature is computed over, Base64,
// hexadecimal text, and taking a signed text apart.
#include <openssl/evp.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "signature/card_signer.h"
#include "signature/signature_block.h"

namespace korvalin {
namespace {

std::string Normalized(const std::string& source) {
  // The normalised text is at most as long as the source, and the extra character holds the
  // closing NUL.
  std::vector<char> out(source.size() + 1, '#');
  // An arbitrary start value, so a length that was never written does not pass for a real one,
  // least of all for the zero of an empty text.
  size_t n = 12345;
  EXPECT_EQ(NormalizeForDigest(source.data(), source.size(), out.data(), &n), 0);
  EXPECT_EQ(out[n], '\0');
  // Built from the length and not from the NUL, so that a NUL inside the text survives the
  // comparison.
  return std::string(out.data(), n);
}

TEST(NormalizeForDigestTest, Rules) {
  struct Case {
    const char* what;
    std::string source;
    std::string normalised;
  };
  // The two ends follow different rules: leading blanks include LF, while trailing ones are only
  // spaces and CRs. "x\r\n" still becomes "x", because the LF after a CR is dropped first and the
  // CR is then trimmed. In "abc\n \r" the trimming removes the CR and the space and stops at the
  // LF.
  const Case cases[] = {
      {"leading and trailing blanks", "  \r\nHello \r\n", "Hello"},
      {"CR LF becomes CR", "a\r\nb", "a\rb"},
      {"a lone LF stays LF", "a\nb", "a\nb"},
      {"LF after LF stays, LF after CR goes", "a\n\r\nb", "a\n\rb"},
      {"CR CR LF", "a\r\r\nb", "a\r\rb"},
      {"e circumflex becomes FF", "t\xEAte", "t\xFFte"},
      {"the five kept letters", "\xE9\xE8\xE0\xE7\xF9", "\xE9\xE8\xE0\xE7\xF9"},
      {"other high bytes", "\x80\xC9\xFF\x7F", "\xFF\xFF\xFF\x7F"},
      {"a final LF stops the trimming", "abc\n ", "abc\n"},
      {"space after a kept LF, then CR", "abc\n \r", "abc\n"},
      {"spaces and CRs mixed at the end", "a \r \r", "a"},
      {"CR LF at the end", "x\r\n", "x"},
      {"only blanks", " \r\n \n\r", ""},
      {"empty", "", ""},
      {"blanks inside stay", "a  \r\n  b", "a  \r  b"},
      {"a NUL inside the length stays", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Normalized(c.source), c.normalised);
  }
}

TEST(ToBase64Test, KnownAnswers) {
  // One, two and three bytes cover both paddings and the full group, and six bytes make two
  // groups.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}};
  for (const auto& [bytes, text] : cases) {
    SCOPED_TRACE(bytes);
    char out[16];
    size_t n = 99;
    ASSERT_EQ(ToBase64(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), out,
                       sizeof out, &n),
              0);
    EXPECT_EQ(n, text.size());
    EXPECT_EQ(std::string(out), text);
  }
}

// A 128-byte signature gives 172 characters, as libcrypto encodes it, with one "=" of padding.
TEST(ToBase64Test, SignatureOf128Bytes) {
  std::vector<uint8_t> bytes(128);
  // Since 37 is odd, the 128 bytes all differ, so a misplaced or repeated group shows up in the
  // comparison.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 37 + 11);
  char out[500];
  size_t n = 0;
  ASSERT_EQ(ToBase64(bytes.data(), bytes.size(), out, sizeof out, &n), 0);
  ASSERT_EQ(n, 172u);
  unsigned char expected[200];
  // EVP_EncodeBlock puts no line breaks in its output and adds a NUL that its result does not
  // count, so it writes 173 bytes here.
  ASSERT_EQ(EVP_EncodeBlock(expected, bytes.data(), 128), 172);
  EXPECT_EQ(std::string(out, n), std::string(reinterpret_cast<char*>(expected), 172));
  // 128 is 42 * 3 + 2: the two bytes left over give three characters and a single "=".
  EXPECT_EQ(out[171], '=');
  EXPECT_NE(out[170], '=');
}

// The NUL is written only when the text is shorter than the capacity; a capacity below the text
// length writes nothing and answers -2.
TEST(ToBase64Test, CapacityRule) {
  const uint8_t bytes[] = {1, 2, 3, 4, 5};  // 8 characters
  struct Case {
    size_t capacity;
    Status status;
    std::string area;  // the 10-byte area afterwards, '#' where untouched
  };
  // The capacities step around the 8 characters of the text. At 9 the NUL just fits, at 8 the text
  // is complete but has no NUL, and at 7 the area stays untouched. The explicit length of 10 keeps
  // the embedded NUL in the expected strings.
  const Case cases[] = {
      {10, 0, std::string("AQIDBAU=\0#", 10)},
      {9, 0, std::string("AQIDBAU=\0#", 10)},
      {8, 0, "AQIDBAU=##"},
      {7, -2, "##########"},
      {0, -2, "##########"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.capacity);
    char area[10];
    std::fill(std::begin(area), std::end(area), '#');
    size_t n = 0;
    EXPECT_EQ(ToBase64(bytes, sizeof bytes, area, c.capacity, &n), c.status);
    // The length is reported even when the text is refused, so a caller can learn from a failed
    // attempt how much room is needed.
    EXPECT_EQ(n, 8u);
    EXPECT_EQ(std::string(area, sizeof area), c.area);
  }
}

TEST(HexTextTest, ToHexAndBack) {
  const uint8_t bytes[] = {0x00, 0x41, 0x7A, 0xFF, 0x9C};
  char text[11];
  ToHexText(bytes, sizeof bytes, text);
  EXPECT_STREQ(text, "00417AFF9C");
  // Zero bytes still write the NUL, which clears the digits left by the call above.
  ToHexText(bytes, 0, text);
  EXPECT_STREQ(text, "");

  std::vector<uint8_t> all(256);
  for (size_t i = 0; i < all.size(); ++i) all[i] = static_cast<uint8_t>(i);
  std::vector<char> hex(2 * all.size() + 1);
  ToHexText(all.data(), all.size(), hex.data());
  // The last byte starts as 0xEE so that the zero found there at the end must have been written by
  // the conversion.
  std::vector<uint8_t> back(all.size() + 1, 0xEE);
  size_t n = 0;
  FromHexText(hex.data(), back.data(), &n);
  ASSERT_EQ(n, all.size());
  EXPECT_EQ(std::vector<uint8_t>(back.begin(), back.begin() + 256), all);
  EXPECT_EQ(back[256], 0);
}

TEST(HexTextTest, FromHexOddAndEmpty) {
  struct Case {
    const char* text;
    std::vector<uint8_t> bytes;
  };
  const Case cases[] = {
      {"417A", {0x41, 0x7A}},
      {"417", {0x41}},  // the last, unpaired character is ignored
      {"4", {}},
      {"", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The longest case writes two bytes and a NUL, which leaves one of the four to show that
    // nothing follows.
    uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
    size_t n = 99;
    FromHexText(c.text, out, &n);
    ASSERT_EQ(n, c.bytes.size());
    EXPECT_EQ(std::vector<uint8_t>(out, out + n), c.bytes);
    EXPECT_EQ(out[n], 0) << "the bytes end with a NUL";
    EXPECT_EQ(out[n + 1], 0xEE) << "nothing written after it";
  }
}

TEST(SplitSignedTextTest, TakesTheLastBlockApart) {
  // The CR LF in front of the first marker belongs to the block, so the text handed back ends just
  // before it.
  const std::string block = "\r\n-KorSign-\r\nM0N0V001:12345\r\nQUJD\r\n-finSign-\r\n";
  SignedTextParts parts;
  const std::string signedText = "Bonjour" + block;
  ASSERT_EQ(SplitSignedText(signedText, &parts), 0);
  EXPECT_EQ(parts.text, "Bonjour");
  EXPECT_EQ(parts.holder, "12345");
  EXPECT_EQ(parts.signature, "QUJD");
  // A text that itself ends like a block is signed as it is: the last block is the signature.
  const std::string twice = "A" + block + block;
  // The search must run from the end: taking the first block would cut the text to "A" and lose a
  // part that was signed.
  ASSERT_EQ(SplitSignedText(twice, &parts), 0);
  EXPECT_EQ(parts.text, "A" + block);

  // In turn: no block, bytes after the end marker, an empty signature, a different tag before the
  // holder, and no line end between the holder and the signature.
  const std::string bad[] = {
      "Bonjour",
      "Bonjour" + block + "\r\n",
      "Bonjour\r\n-KorSign-\r\nM0N0V001:12345\r\n\r\n-finSign-\r\n",
      "Bonjour\r\n-KorSign-\r\nXXXXV001:12345\r\nQUJD\r\n-finSign-\r\n",
      "Bonjour\r\n-KorSign-\r\nM0N0V001:12345QUJD\r\n-finSign-\r\n",
  };
  for (const std::string& text : bad) {
    SCOPED_TRACE(text);
    EXPECT_EQ(SplitSignedText(text, &parts), -4);
  }
}

}  // namespace
}  // namespace korvalin
