#include "mail/header_words.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/mail/corpus.h"

namespace korvalin {
namespace {

using testing::ToHex;

struct Decoded {
  std::string text;
  CharsetHint hint;
};

Decoded Decode(const std::string& text, size_t capacity) {
  std::vector<char> out(capacity + 8, '#');
  size_t length = 9999;
  Decoded d;
  d.hint = DecodeHeaderWords(text, out.data(), capacity, &length);
  EXPECT_LE(length + (capacity > 0 ? 1 : 0), capacity);
  if (capacity > 0) {
    EXPECT_EQ(out[length], '\0');
  }
  EXPECT_EQ(std::string(out.begin() + static_cast<long>(capacity), out.end()), std::string(8, '#'));
  d.text.assign(out.data(), length);
  return d;
}

Decoded Decode(const std::string& text) { return Decode(text, text.size() + 100); }

struct Case {
  std::string input;
  std::string text;
  CharsetHint hint;
};

TEST(DecodeHeaderWordsTest, EdgeCases) {
  const std::string longText(300, 'x');
  const Case cases[] = {
      {"plain text, no words", "plain text, no words", CharsetHint::None},
      {"", "", CharsetHint::None},
      {"=?ISO-8859-1?Q?Caf=E9?=", "Caf\xe9", CharsetHint::Latin1},
      {"=?iso-8859-15?Q?x?=", "x", CharsetHint::Latin1},
      {"=?windows-1252?Q?x?=", "x", CharsetHint::None},
      {"=?utf-8?Q?a?= =?windows-1252?Q?b?=", "a b", CharsetHint::Utf8},  // kept from before
      // Two words, blank kept between them; the hint is the last recognised one.
      {"=?iso-8859-1?Q?caf=E9?= =?UTF-8?B?w6k=?=", "caf\xe9 \xc3\xa9", CharsetHint::Utf8},
      {"=?utf-8?Q?a_b?=", "a_b", CharsetHint::Utf8},          // underscores stay
      {"=?utf-8?b?w6k=?=", "w6k", CharsetHint::Utf8},         // lower-case b is quoted-printable
      {"=?utf-8?B?w6k=?=", "\xc3\xa9", CharsetHint::Utf8},
      {"=?utf-8?Q?=c3=a9?=", "\x33\x19", CharsetHint::Utf8},  // lower-case hex is not hex
      {"Re: =?utf-8?Q?x?=, and =?utf-8?Q?y?= end", "Re: x, and y end", CharsetHint::Utf8},
      {"Sm=?utf-8?Q?=C3=B6?=rg", "Sm\xc3\xb6rg", CharsetHint::Utf8},  // found inside a word
      {longText + "=?utf-8?Q?=C3=A9?= tail", longText + "\xc3\xa9 tail", CharsetHint::Utf8},
      {"a =?utf-8?Q?no end", "a =?utf-8?Q?no end", CharsetHint::Utf8},  // charset noted first
      {"a =?utf-8 no question mark", "a =?utf-8 no question mark", CharsetHint::None},
      {"=?utf-8?Q?x?= then =?bad", "x then =?bad", CharsetHint::Utf8},
      {"=?utf-8?Qx?=", "=?utf-8?Qx?=", CharsetHint::Utf8},  // the "?" of "?=" is the third one
      {"=?utf-8?B?*?=", "", CharsetHint::Utf8},              // bad Base64 skipped
      {"=?utf-8?Q?a=00b?= after", "a", CharsetHint::Utf8},   // a decoded NUL ends the text
      {"=?utf-8?Q?a=00b?= =?iso-8859-1?Q?c?=", "a", CharsetHint::Latin1},
      {"=?" + std::string(150, 'y') + "utf-8?Q?z?=", "z", CharsetHint::None},  // name cut to 100
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const Decoded d = Decode(c.input);
    EXPECT_EQ(ToHex(d.text), ToHex(c.text));
    EXPECT_EQ(d.hint, c.hint);
  }
}

TEST(DecodeHeaderWordsTest, ResultIsCutToTheArea) {
  const std::string input = "ab =?utf-8?B?Zm9vYmFy?= cd =?utf-8?Q?=41=42?= ef";
  const std::string full = "ab foobar cd AB ef";
  ASSERT_EQ(Decode(input).text, full);
  for (size_t capacity = 0; capacity <= full.size() + 1; ++capacity) {
    SCOPED_TRACE(capacity);
    const Decoded d = Decode(input, capacity);
    EXPECT_EQ(d.text, full.substr(0, capacity == 0 ? 0 : capacity - 1));
    EXPECT_EQ(d.hint, CharsetHint::Utf8);
  }
}

TEST(DecodeHeaderWordsTest, TextEndsAtItsNul) {
  EXPECT_EQ(Decode(std::string("ab\0=?utf-8?Q?x?=", 16)).text, "ab");
}

// Inputs of the RFC 2047 corpus on which our rules give other bytes, with our results. The
// differences are deliberate: blanks (and folding) between adjacent words are kept, "_" is not a
// blank, lower-case b and lower-case hexadecimal are quoted-printable text, words are found
// anywhere (also inside quotes and with empty text), and no charset conversion is done.
TEST(DecodeHeaderWordsCorpusTest, AgreesWhereOurRulesDo) {
  KORVALIN_REQUIRE_CORPUS(path, "rfc2047.tsv");
  const std::map<std::string, std::string> ours = {
#include "tests/mail/rfc2047_ours.inc"
  };
  int agreed = 0;
  size_t rows = 0;
  for (const auto& row : testing::ReadTsv(path)) {
    ASSERT_GE(row.size(), 3u);
    ++rows;
    const std::string input = testing::Unescape(row[0]);
    SCOPED_TRACE(row[0]);
    const std::string decoded = ToHex(Decode(input).text);
    const auto it = ours.find(row[0]);
    if (it != ours.end()) {
      EXPECT_EQ(decoded, it->second) << "corpus: " << row[1];
      continue;
    }
    EXPECT_EQ(decoded, row[1]);
    ++agreed;
  }
  EXPECT_EQ(rows, 91u);
  EXPECT_EQ(static_cast<size_t>(agreed) + ours.size(), rows);
}

}  // namespace
}  // namespace korvalin
