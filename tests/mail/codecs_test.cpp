#include "mail/codecs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "tests/mail/corpus.h"
#include "tests/support/temp_dir.h"

namespace korvalin {
namespace {

using testing::FromHex;
using testing::ToHex;
using testing::Unescape;

const uint8_t* Bytes(const std::string& s) { return reinterpret_cast<const uint8_t*>(s.data()); }

struct FindCase {
  std::string needle;
  std::string text;
  int32_t start;
  int32_t expected;
};

TEST(FindNoCaseTest, FoldsAsciiLettersOnly) {
  const FindCase cases[] = {
      {"boundary=", "Content-Type: multipart/mixed; boundary=x", 0, 31},
      {"boundary=", "CONTENT-TYPE: MULTIPART/MIXED; BOUNDARY=x", 0, 31},
      {"boundary=", "; Boundary=x", 0, 2},
      {"boundary=", "; boundary =x", 0, -1},
      {"\xc9t\xe9", "\xe9t\xc9", 0, -1},          // É and é are different bytes
      {"\xc9T\xe9", "x\xc9t\xe9", 0, 1},          // only the ASCII letter folds
      {"abc", "xxABCxxabc", 3, 7},
      {"abc", "xxABC", 2, 2},                     // the last candidate position
      {"abc", "xxABC", 3, -1},                    // start beyond length - needle
      {"abc", "ab", 0, -1},                       // text shorter than the needle
      {"", "abc", 1, 1},                          // empty needle matches at start
      {"", "abc", 3, 3},
      {"", "abc", 4, -1},
      {"--b", "x--B--b", -5, 1},                  // a negative start counts as 0
      {"\n\n", "a\r\n\n\nb", 0, 2},
  };
  for (const FindCase& c : cases) {
    SCOPED_TRACE(c.needle + " in " + c.text);
    EXPECT_EQ(FindNoCase(c.needle, c.text, c.start), c.expected);
  }
}

TEST(FindInHeaderTest, HeaderEndsAtLfLfBeforeCrLfCrLf) {
  const FindCase cases[] = {
      {"Content-Type:", "A: 1\r\nContent-Type: x\r\n\r\nbody", 0, 6},
      {"Content-Type:", "A: 1\r\n\r\nContent-Type: x", 0, -1},
      // A CR LF text with a bare LF LF only in its body: that LF LF ends the header, so the
      // needle in the body before it counts as inside.
      {"Content-Type:", "A: 1\r\n\r\nContent-Type: x\n\nmore", 0, 8},
      {"Content-Type:", "A: 1\r\n\r\nx\n\nContent-Type: x", 0, -1},
      {"X-Y", "X-Y: 1\n\nbody", 0, 0},
      {"body", "X-Y: 1\n\nbody", 0, -1},
      // A match that begins exactly at the header end is inside.
      {"\n\nbody", "X-Y: 1\n\nbody", 0, 6},
      {"\r\n\r\nbody", "X-Y: 1\r\n\r\nbody", 0, 6},
      {"\n\nb", "X-Y: 1\n\n\n\nb", 0, -1},        // the second blank line is past the end
      {"body", "X-Y: 1\r\nno blank line body", 0, 22},  // no blank line: all header
      // The header block is the one that begins at start.
      {"X-Z", "A: 1\n\nX-Z: 2\n\nbody", 6, 6},
      {"body", "A: 1\n\nX-Z: 2\n\nbody", 6, -1},
      {"x", "abc", 4, -1},
  };
  for (const FindCase& c : cases) {
    SCOPED_TRACE(c.needle + " in " + c.text);
    EXPECT_EQ(FindInHeader(c.needle, c.text, c.start), c.expected);
  }
}

TEST(FindBodyStartTest, FirstKindOfBlankLineInOrder) {
  const std::pair<std::string, int32_t> cases[] = {
      {"A: 1\r\n\r\nbody", 8},
      {"A: 1\n\nbody\r\n\r\nmore", 14},   // CR LF CR LF anywhere comes first
      {"A: 1\r\rbody", 6},
      {"A: 1\n\nbody", 6},
      {"A: 1\nB: 2\nno blank line", 0},
      {"", 0},
      {"\r\n\r\n", 4},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(FindBodyStart(text), expected);
  }
}

std::string Encode(const std::string& data, size_t capacity, Status* status, size_t* needed) {
  std::vector<uint8_t> out(capacity + 4, '#');
  *status = Base64Encode(Bytes(data), data.size(), out.data(), capacity, needed);
  return std::string(out.begin(), out.end());
}

TEST(Base64EncodeTest, PadsAndNulOnlyWhenRoomRemains) {
  Status status;
  size_t needed = 0;
  EXPECT_EQ(Encode("abc", 4, &status, &needed), "YWJj####");  // exactly 4: no NUL
  EXPECT_EQ(status, 0);
  EXPECT_EQ(needed, 4u);
  EXPECT_EQ(Encode("abc", 5, &status, &needed), std::string("YWJj\0####", 9));
  EXPECT_EQ(Encode("ab", 8, &status, &needed).substr(0, 5), std::string("YWI=\0", 5));
  EXPECT_EQ(Encode("a", 8, &status, &needed).substr(0, 5), std::string("YQ==\0", 5));
  // Too small: -2, the needed length still reported, nothing written.
  EXPECT_EQ(Encode("abcd", 7, &status, &needed), std::string(11, '#'));
  EXPECT_EQ(status, -2);
  EXPECT_EQ(needed, 8u);
  EXPECT_EQ(Encode("", 0, &status, &needed), "####");
  EXPECT_EQ(status, 0);
  EXPECT_EQ(needed, 0u);
}

struct DecodeResult {
  Status status;
  std::string bytes;
  int32_t bad;
  Base64DecodeState state;
};

DecodeResult Decode(const std::string& text, size_t capacity = 1000) {
  DecodeResult r;
  std::vector<uint8_t> out(capacity);
  size_t produced = capacity;
  r.bad = -1;
  r.status = Base64Decode(Bytes(text), text.size(), out.data(), &produced, &r.state, &r.bad);
  r.bytes.assign(out.begin(), out.begin() + static_cast<long>(r.status == 0 ? produced : 0));
  return r;
}

TEST(Base64DecodeTest, CountsBadCharactersAndPads) {
  struct Case {
    std::string input;
    std::string bytes;
    int32_t bad;
    int32_t pendingPads;
  } cases[] = {
      {"YW\r\nJj", "abc", 0, 0},
      {"YW=Jj", "abc", 1, 0},          // a pad before a symbol turns bad
      {"YW==Jj", "abc", 2, 0},
      {"YQ==", "a", 0, 2},             // pads at the end are not bad
      {"Y Q\t=\n=", "a", 0, 2},
      {"YW*J-j!", "abc", 3, 0},        // bad characters are skipped
      {"Y", "", 0, 0},                 // an incomplete group is dropped
      {"YWJjZ", "abc", 0, 0},
      {std::string("YW\0Jj", 5), "abc", 1, 0},
      {"\xff\x80YWJj", "abc", 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const DecodeResult r = Decode(c.input);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.bytes, c.bytes);
    EXPECT_EQ(r.bad, c.bad);
    EXPECT_EQ(r.state.errorTotal, c.bad);
    EXPECT_EQ(r.state.pendingPads, c.pendingPads);
  }
}

TEST(Base64DecodeTest, StateCarriesAcrossCalls) {
  const std::string text = "Zm9v=YmFy*";
  Base64DecodeState state;
  state.reserved = 0x5A;
  uint8_t out[16];
  std::string joined;
  for (size_t split = 0; split <= text.size(); ++split) {
    SCOPED_TRACE(split);
    state = Base64DecodeState{};
    state.reserved = 0x5A;
    joined.clear();
    for (const std::string& piece : {text.substr(0, split), text.substr(split)}) {
      size_t produced = sizeof out;
      int32_t bad = 0;
      ASSERT_EQ(Base64Decode(Bytes(piece), piece.size(), out, &produced, &state, &bad), 0);
      joined.append(reinterpret_cast<char*>(out), produced);
    }
    EXPECT_EQ(joined, "foobar");
    EXPECT_EQ(state.errorTotal, 2);  // the pad before "Y" and the "*"
    EXPECT_EQ(state.phase, 0);
    EXPECT_EQ(state.reserved, 0x5A);
  }
}

TEST(Base64DecodeTest, StopsAtTheCapacityWithoutWritingPastIt) {
  for (size_t capacity = 0; capacity < 6; ++capacity) {
    SCOPED_TRACE(capacity);
    std::vector<uint8_t> out(capacity + 8, '#');
    size_t produced = capacity;
    Base64DecodeState state;
    int32_t bad = 77;
    const std::string text = "Zm9vYmFy*";
    EXPECT_EQ(Base64Decode(Bytes(text), text.size(), out.data(), &produced, &state, &bad), -2);
    EXPECT_EQ(produced, capacity);  // not stored
    EXPECT_EQ(bad, 77);
    EXPECT_EQ(state.phase, 0);
    EXPECT_EQ(state.errorTotal, 0);
    EXPECT_EQ(std::string(out.begin(), out.begin() + static_cast<long>(capacity)),
              std::string("foobar").substr(0, capacity));
    EXPECT_EQ(std::string(out.begin() + static_cast<long>(capacity), out.end()), std::string(8, '#'));
  }
  // Exactly enough room succeeds.
  EXPECT_EQ(Decode("Zm9vYmFy", 6).bytes, "foobar");
}

// RFC 4648 vectors in both directions; the rows with bad input follow other decoders' lenient
// rules, and ours differ where noted.
TEST(Base64CorpusTest, AgreesWithTheRfcVectorsAndPinsOurRules) {
  KORVALIN_REQUIRE_CORPUS(path, "base64.tsv");
  // Our results for the inputs on which our rules differ: symbols after pads are decoded (the
  // pads then count as bad), and an incomplete group is dropped instead of failing.
  const std::map<std::string, std::pair<std::string, int32_t>> ours = {
      {"ab==a", {"69b6", 2}},  {"ab===", {"69", 0}},     {"abc=a", {"69b71a", 1}},
      {"abc==", {"69b7", 0}},  {"ab=c=", {"69b7", 1}},   {"ab=ab==", {"69b69b", 1}},
      {"abcd=", {"69b71d", 0}}, {"abcd====", {"69b71d", 0}},
      {"ab:(){:|:&};:==", {"69", 11}}, {std::string("a\0b==", 5), {"69", 1}},
      {"a", {"", 0}}, {"a=", {"", 0}}, {"a==", {"", 0}}, {"a===", {"", 0}}, {"aaaaa", {"69a69a", 0}},
      {"A\tB\nC ??DE", {"001083", 2}},
  };
  int both = 0;
  for (const auto& row : testing::ReadTsv(path)) {
    ASSERT_GE(row.size(), 4u);
    if (row[0] != "base64") continue;
    const std::string encoded = Unescape(row[2]);
    SCOPED_TRACE(row[2] + " " + row[3]);
    const DecodeResult r = Decode(encoded);
    EXPECT_EQ(r.status, 0);
    const auto it = ours.find(encoded);
    if (it != ours.end()) {
      EXPECT_EQ(ToHex(r.bytes), it->second.first);
      EXPECT_EQ(r.bad, it->second.second);
      continue;
    }
    EXPECT_EQ(ToHex(r.bytes), row[1]);
    EXPECT_EQ(r.bad, 0);
    if (row[3] == "both") {
      ++both;
      const std::string data = FromHex(row[1]);
      std::vector<uint8_t> out(Base64EncodedLength(data.size()) + 1);
      size_t needed = 0;
      ASSERT_EQ(Base64Encode(Bytes(data), data.size(), out.data(), out.size(), &needed), 0);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data()), needed), encoded);
    }
  }
  EXPECT_EQ(both, 10);
}

TEST(Base64CorpusTest, DecodesARealAttachment) {
  KORVALIN_REQUIRE_CORPUS(b64, "codec/mimekit-photo.b64");
  KORVALIN_REQUIRE_CORPUS(jpg, "codec/mimekit-photo.jpg");
  const std::string text = testing::ReadFile(b64);
  const DecodeResult r = Decode(text, text.size() + 100);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.bad, 0);
  EXPECT_TRUE(r.bytes == testing::ReadFile(jpg));
}

std::string Qp(const std::string& text) {
  std::vector<uint8_t> out(text.size() + 1, '#');
  size_t produced = 99;
  DecodeQuotedPrintable(Bytes(text), text.size(), out.data(), out.size(), &produced);
  EXPECT_EQ(out[produced], 0);
  return std::string(reinterpret_cast<char*>(out.data()), produced);
}

TEST(QuotedPrintableTest, OurRules) {
  const std::pair<std::string, std::string> cases[] = {
      {"caf=E9", "caf\xe9"},
      {"=E9=\r\nx", "\xe9x"},            // soft line break
      {"a_b", "a_b"},                     // "_" stays
      {"=e9", "Y"},                       // lower-case hex is not hex: 16 * 53 + 9 = 0x359
      {"=ab", "B"},
      {"=\nAB", "\xaa" "B"},              // "=" LF takes LF and the next byte as a pair
      {"==41", "A"},                      // a second "=" starts the escape afresh
      {"=4", ""},                         // an open escape at the end gives nothing
      {"x=", "x"},
      {"=\r", ""},
      {"=\rX", ""},                       // any pair that begins with CR is a soft break
      {std::string("=00z", 4), std::string("\0z", 2)},
      {"trailing  \r\nnext", "trailing  \r\nnext"},
      {"", ""},
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(input);
    EXPECT_EQ(Qp(input), expected);
  }
}

TEST(QuotedPrintableTest, CutsAtTheCapacity) {
  const std::string input = "ab=43de=\r\nf";
  for (size_t capacity = 0; capacity <= 8; ++capacity) {
    SCOPED_TRACE(capacity);
    std::vector<uint8_t> out(capacity + 4, '#');
    size_t produced = 99;
    DecodeQuotedPrintable(Bytes(input), input.size(), out.data(), capacity, &produced);
    const std::string full = "abCdef";
    const size_t expected = capacity == 0 ? 0 : std::min(capacity - 1, full.size());
    EXPECT_EQ(produced, expected);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data()), produced), full.substr(0, expected));
    if (capacity > 0) {
      EXPECT_EQ(out[produced], 0);
    }
    EXPECT_EQ(std::string(out.begin() + static_cast<long>(capacity), out.end()), "####");
  }
}

TEST(QuotedPrintableCorpusTest, AgreesWithTheRfcWhereOurRulesDo) {
  KORVALIN_REQUIRE_CORPUS(path, "qp.tsv");
  // Our results where the rules differ on purpose: trailing blanks are kept, lower-case and
  // malformed escapes go through HexPairValue, "=" LF is not a soft break, "=" at the end and
  // "==" give nothing.
  const std::map<std::string, std::string> ours = {
      {"trailing blanks   \r\nnext", "trailing blanks   \r\nnext"},
      {"soft break with padding=  \r\nnext", "soft break with padding\xf0\r\nnext"},
      {"=3d", "\x64"},
      {"= ", ""},
      {"==", ""},
      {"=\nAB", "\xaa" "B"},
      {"=ab", "B"},
      {"=AX", "\xc8"},
      {"=XA", "\x8a"},
      {"=A", ""},
      {"123==four", "123\x9fur"},
  };
  int agreed = 0;
  for (const auto& row : testing::ReadTsv(path)) {
    ASSERT_GE(row.size(), 2u);
    const std::string encoded = Unescape(row[0]);
    SCOPED_TRACE(row[0]);
    const std::string decoded = Qp(encoded);
    const auto it = ours.find(encoded);
    if (it != ours.end()) {
      EXPECT_EQ(ToHex(decoded), ToHex(it->second));
      continue;
    }
    // Soft breaks written with a bare LF are pairs for us, so rows using them are compared in
    // their CR LF form.
    if (encoded.find("=\n") != std::string::npos) {
      std::string crlf;
      for (char c : encoded) {
        if (c == '\n') crlf += '\r';
        crlf += c;
      }
      EXPECT_EQ(ToHex(Qp(crlf)), row[1]);
      ++agreed;
      continue;
    }
    EXPECT_EQ(ToHex(decoded), row[1]);
    ++agreed;
  }
  EXPECT_GE(agreed, 15);
}

std::string WithCrLf(const std::string& lf) {
  std::string out;
  for (char c : lf) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

TEST(QuotedPrintableCorpusTest, DecodesARealTextInItsCrLfForm) {
  KORVALIN_REQUIRE_CORPUS(qp, "codec/mimekit-wikipedia.qp");
  KORVALIN_REQUIRE_CORPUS(txt, "codec/mimekit-wikipedia.txt");
  EXPECT_EQ(Qp(WithCrLf(testing::ReadFile(qp))), WithCrLf(testing::ReadFile(txt)));
}

TEST(HexPairValueTest, UpperCaseLettersOnly) {
  struct Case {
    char first, second;
    uint8_t value;
  } cases[] = {
      {'0', '0', 0x00}, {'9', 'F', 0x9F}, {'F', 'F', 0xFF}, {'A', '0', 0xA0},
      {'e', '9', 0x59},  // 16 * 53 + 9, modulo 256
      {'G', '0', 0x70},  // 16 * 23
      {' ', ' ', 0xF0},  // 16 * -16 - 16, modulo 256
      {'\n', 'A', 0xAA},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string({c.first, c.second}));
    EXPECT_EQ(HexPairValue(static_cast<uint8_t>(c.first), static_cast<uint8_t>(c.second)), c.value);
  }
}

TEST(FoldUtf8Test, FoldsTheListedPairs) {
  const std::pair<std::string, std::string> cases[] = {
      {"\xc3\xa9", "\xe9"},
      {"\xc3\x89", "\x89"},              // not listed: the lead goes, 89 stays
      {"\xc5\x93", "\x9c"},
      {"\xc3\xa6", "\x9c"},
      {"\xc3\x9f\xc3\xa0\xc3\xa5\xc3\xa7\xc3\xaf\xc3\xb1\xc3\xb6\xc3\xb8\xc3\xbc",
       "\xdf\xe0\xe5\xe7\xef\xf1\xf6\xf8\xfc"},
      {"\xc3\xb0\xc3\xb7\xc3\xbd", "\xb0\xb7\xbd"},  // gaps of the table
      {"\xc2\xb0\xc2\xb5\xc2\xa0", "\xb0\xb5\xa0"},
      {"x\xc3", "x"},                    // a lead at the end is dropped
      {"\xc3\xc3\xa9", "\xe9"},          // the second byte is a lead in turn
      {"\xc5\xc2\xb0z", "\xb0z"},
      {"plain \xe9 text", "plain \xe9 text"},
      {std::string("ab\0\xc3\xa9", 5), "ab"},  // the text ends at its NUL
  };
  for (const auto& [input, expected] : cases) {
    SCOPED_TRACE(ToHex(input));
    std::vector<uint8_t> out(input.size() + 1, '#');
    const size_t n = FoldUtf8(Bytes(input), input.size(), out.data());
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out.data()), n), expected);
    EXPECT_EQ(out[n], 0);
    // In place, the same.
    std::string inPlace = input + '#';
    const size_t m = FoldUtf8(reinterpret_cast<uint8_t*>(inPlace.data()), input.size(),
                              reinterpret_cast<uint8_t*>(inPlace.data()));
    EXPECT_EQ(inPlace.substr(0, m), expected);
  }
}

}  // namespace
}  // namespace korvalin
