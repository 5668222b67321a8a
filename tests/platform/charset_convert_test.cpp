/*
 * Checks text conversion between UTF-8 and mail charsets, UTF-16 and the host code page, plus NFC
 * and case folding, by comparing exact bytes. The calls under test share one contract: the caller
 * lends a buffer with its capacity, and the call reports success as a bool and the written length
 * through a pointer. Results are therefore rebuilt from pointer and length, with no reliance on a
 * terminating zero. The table-driven tests run their rows in a loop under a trace, while the
 * failure cases check that bad input or a short buffer is refused, not cut or patched.
 */
#include "platform/charset_convert.h"

#include <gtest/gtest.h>

#include <string>

namespace korvalin::platform {
namespace {

// ToUtf8 converts through the system and gives the text, or "(failed)".
std::string ToUtf8(std::string_view charset, std::string_view bytes, size_t capacity = 256) {
  // The filler makes a wrong length visible: a count that is too large leaves '#' in the result
  // and breaks the comparison.
  std::string out(capacity, '#');
  size_t length = 0;
  // The marker keeps a refused conversion apart from a successful one that yields no text.
  if (!ConvertToUtf8(charset, bytes, out.data(), capacity, &length)) return "(failed)";
  out.resize(length);
  return out;
}

// Labels appear in mixed case and as aliases, such as latin1 and cp1252, so lookup must accept
// both. Some literals are split because a hex escape takes in every hex digit after it: "\xF3" "d"
// is two bytes, whereas \xF3d would be read as a single value.
TEST(CharsetConvert, EveryCharsetOfMailNamesUnderItsUsualLabels) {
  const struct {
    const char* charset;
    std::string bytes;
    const char* utf8;
  } cases[] = {
      {"utf-8", "\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
      {"UTF8", "\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
      {"iso-8859-1", "\xE9t\xE9", "\xC3\xA9t\xC3\xA9"},
      {"latin1", "\xE9", "\xC3\xA9"},
      {"ISO-8859-2", "\xA3\xF3" "d\xBC", "\xC5\x81\xC3\xB3" "d\xC5\xBA"},
      {"iso-8859-5", "\xB8\xD2\xD0\xDD", "\xD0\x98\xD0\xB2\xD0\xB0\xD0\xBD"},
      {"iso-8859-7", "\xC9\xE1\xF4\xF1\xFC\xF2", "\xCE\x99\xCE\xB1\xCF\x84\xCF\x81\xCF\x8C\xCF\x82"},
      {"iso-8859-9", "\xDD\xFE", "\xC4\xB0\xC5\x9F"},
      {"iso-8859-15", "\xA4", "\xE2\x82\xAC"},
      {"iso-8859-16", "\xDE\xE3", "\xC8\x9A\xC4\x83"},
      {"windows-1250", "\x8Elu\x9D", "\xC5\xBDlu\xC5\xA5"},
      {"Windows-1251", "\xCF\xF0\xE8\xE2\xE5\xF2", "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82"},
      {"windows-1252", "\x80\x9C", "\xE2\x82\xAC\xC5\x93"},
      {"cp1252", "\x80", "\xE2\x82\xAC"},
      {"windows-1253", "\xC1\xF1", "\xCE\x91\xCF\x81"},
      {"windows-1254", "\xF0", "\xC4\x9F"},
      {"windows-1255", "\xF9\xEC\xE5\xED", "\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D"},
      {"windows-1256", "\xD3\xE1\xC7\xE3", "\xD8\xB3\xD9\x84\xD8\xA7\xD9\x85"},
      {"windows-1257", "\xF8", "\xC5\xB3"},
      {"koi8-r", "\xF3\xD0\xC9\xD3\xCF\xCB", "\xD0\xA1\xD0\xBF\xD0\xB8\xD1\x81\xD0\xBE\xD0\xBA"},
      {"KOI8-U", "\xB7\xD6\xC1\xCB", "\xD0\x87\xD0\xB6\xD0\xB0\xD0\xBA"},
      {"Shift_JIS", "\x8E\x91\x97\xBF", "\xE8\xB3\x87\xE6\x96\x99"},
      {"EUC-JP", "\xB8\xA1\xBA\xBA", "\xE6\xA4\x9C\xE6\x9F\xBB"},
      {"ISO-2022-JP", "\x1B$B?GCG=q\x1B(B", "\xE8\xA8\xBA\xE6\x96\xAD\xE6\x9B\xB8"},
      {"gb2312", "\xB1\xA8\xB8\xE6", "\xE6\x8A\xA5\xE5\x91\x8A"},
      {"GBK", "\xB2\xA1\x9Av", "\xE7\x97\x85\xE6\xAD\xB7"},
      {"gb18030", "\xBC\xEC\xD1\xE9", "\xE6\xA3\x80\xE9\xAA\x8C"},
      {"big5", "\xC2\xE5\xB0|", "\xE9\x86\xAB\xE9\x99\xA2"},
      {"euc-kr", "\xBB\xE7\xC1\xF8", "\xEC\x82\xAC\xEC\xA7\x84"},
      {"ks_c_5601-1987", "\xBB\xE7\xC1\xF8", "\xEC\x82\xAC\xEC\xA7\x84"},
      {"ISO-2022-JP", "a\x1B(Jb\x1B$@<j=Q\x1B(Bc", "ab\xE6\x89\x8B\xE8\xA1\x93" "c"},  // JIS X 0201, JIS C 6226
      {"UTF-7", "R+AOk-sultat +IKw- 5", "R\xC3\xA9sultat \xE2\x82\xAC 5"},
      {"unicode-1-1-utf-7", "+AMk-t+AOk-", "\xC3\x89t\xC3\xA9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.charset);
    EXPECT_EQ(ToUtf8(c.charset, c.bytes), c.utf8);
  }
}

// UTF-16 as mailers label it: the byte order mark decides and is dropped; without one the label,
// else the zero half of the units; big-endian on a tie.
TEST(CharsetConvert, Utf16ByItsMarkItsLabelOrItsBytes) {
  const struct {
    const char* charset;
    // Units of ASCII text contain zero bytes, so the rows pass an explicit length; a string built
    // from the bare literal would stop at the first zero. In the row without a mark, 41 00 AC 20
    // has its one zero in the second half of a unit, which points to little-endian.
    std::string bytes;
    const char* utf8;
  } cases[] = {
      {"utf-16", std::string("\xFF\xFE" "A\0\xE9\0", 6), "A\xC3\xA9"},
      {"UTF-16", std::string("\xFE\xFF\0A\0\xE9", 6), "A\xC3\xA9"},
      {"utf-16", std::string("A\0\xAC\x20", 4), "A\xE2\x82\xAC"},    // little-endian by its zeros
      {"utf-16", std::string("\0A\x20\xAC", 4), "A\xE2\x82\xAC"},    // big-endian by its zeros
      {"utf-16", std::string("\x04\x18", 2), "\xD0\x98"},              // a tie: big-endian
      {"utf-16le", std::string("\xFF\xFEZ\0", 4), "Z"},
      {"utf-16le", std::string("\x3D\xD8\x89\xDC", 4), "\xF0\x9F\x92\x89"},  // a surrogate pair
      {"UTF-16BE", std::string("\0Z\0\n", 4), "Z\n"},
      {"utf-16be", std::string("\xFE\xFF", 2), ""},
      {"utf-16", std::string("A\0B", 3), "(failed)"},                // an odd count
      {"utf-16le", std::string("\x3D\xD8" "A\0", 4), "(failed)"},  // a lone surrogate
  };
  for (const auto& c : cases) {
    // The parentheses matter: " " + c.bytes makes a std::string first, while c.charset + " " would
    // try to add two pointers and not compile.
    SCOPED_TRACE(c.charset + (" " + c.bytes));
    EXPECT_EQ(ToUtf8(c.charset, c.bytes), c.utf8);
  }
}

// Text for the host: Windows-1252 on this system, one replacement for what it cannot hold.
TEST(CharsetConvert, HostTextReplacesWhatItsCodePageCannotHold) {
  // Replacement counts characters, not bytes or UTF-16 units: the three-byte ideograph and the
  // four-byte character beyond the BMP become one '?' each.
  const struct {
    const char* utf8;
    const char* host;
  } cases[] = {
      {"\xC3\x89t\xC3\xA9 \xE2\x82\xAC \xE2\x80\x99\xC2\xAB\xC2\xBB", "\xC9t\xE9 \x80 \x92\xAB\xBB"},
      {"\xD0\x98\xD0\xB2 \xE8\xA8\xBA \xF0\x9F\x92\x89", "?? ? ?"},
      {"caf\xE9", "caf?"},              // a byte that is no UTF-8
      {"\xC2\x81", "?"},                // stands for no character of the host
      {"TA=14/8\r\n", "TA=14/8\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.utf8);
    char out[64];
    size_t length = 0;
    // ASSERT leaves the test on failure, because out and length have no meaning to compare then.
    ASSERT_TRUE(Utf8ToHostText(c.utf8, out, sizeof out, &length));
    EXPECT_EQ(std::string(out, length), c.host);
  }
  char small[2];
  size_t length = 0;
  // Three bytes do not fit in two, and the call must fail instead of returning "ab".
  EXPECT_FALSE(Utf8ToHostText("abc", small, sizeof small, &length));
}

TEST(CharsetConvert, UnknownLabelsInvalidBytesAndShortRoomFail) {
  EXPECT_EQ(ToUtf8("x-unknown", "abc"), "(failed)");
  EXPECT_EQ(ToUtf8("", "abc"), "(failed)");
  EXPECT_EQ(ToUtf8("utf-8//IGNORE", "abc"), "(failed)");  // no converter options through a label
  EXPECT_EQ(ToUtf8("us-ascii", "caf\xE9"), "(failed)");
  EXPECT_EQ(ToUtf8("utf-8", "caf\xE9"), "(failed)");
  EXPECT_EQ(ToUtf8("utf-8", "\xED\xA0\x80"), "(failed)");  // a surrogate's encoding
  EXPECT_EQ(ToUtf8("shift_jis", "\x81"), "(failed)");       // a character cut short
  // Two bytes of input grow to four in UTF-8, since é takes two. Capacity 3 fails and capacity 4
  // succeeds, which also shows that no extra byte is needed for a terminator.
  EXPECT_EQ(ToUtf8("iso-8859-1", "\xE9\xE9", 3), "(failed)");
  EXPECT_EQ(ToUtf8("iso-8859-1", "\xE9\xE9", 4), "\xC3\xA9\xC3\xA9");
}

TEST(CharsetConvert, FromUtf8NamesTheFirstCharacterItCannotHold) {
  char out[64];
  size_t length = 0;
  size_t problem = 0;
  ASSERT_TRUE(ConvertFromUtf8("windows-1252", "\xC3\xA9t\xC3\xA9 \xE2\x82\xAC", out, sizeof out, &length, &problem));
  EXPECT_EQ(std::string(out, length), "\xE9t\xE9 \x80");
  EXPECT_FALSE(ConvertFromUtf8("windows-1252", "ab\xCE\xA9" "c", out, sizeof out, &length, &problem));
  // The problem is a byte offset into the UTF-8 input: "ab" fills offsets 0 and 1, so the omega,
  // valid but absent from windows-1252, starts at 2. Malformed input is located in the same way
  // below.
  EXPECT_EQ(problem, 2u);
  EXPECT_FALSE(ConvertFromUtf8("windows-1252", "abc\xFF", out, sizeof out, &length, &problem));
  EXPECT_EQ(problem, 3u);
  EXPECT_FALSE(ConvertFromUtf8("x-unknown", "abc", out, sizeof out, &length, &problem));
  EXPECT_EQ(problem, 3u);
}

TEST(CharsetConvert, NfcComposesAndKeepsWhatIsComposed) {
  // The second row needs reordering as well as composing. ê splits into e and circumflex, the dot
  // below sorts ahead of the circumflex, and the sequence then composes to the single character
  // U+1EC7, written E1 BB 87.
  const std::pair<std::string, std::string> cases[] = {
      {"cre\xCC\x80me", "cr\xC3\xA8me"},                     // e + grave
      {"Vi\xC3\xAA\xCC\xA3t", "Vi\xE1\xBB\x87t"},            // ê + dot below
      {"\xF0\x9D\x84\x9E", "\xF0\x9D\x84\x9E"},             // beyond the BMP
      {"r\xC3\xA9sultat", "r\xC3\xA9sultat"},
      {"ascii", "ascii"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) {
    SCOPED_TRACE(in);
    char buffer[64];
    size_t length = 0;
    ASSERT_TRUE(NormalizeNfc(in, buffer, sizeof buffer, &length));
    EXPECT_EQ(std::string(buffer, length), out);
  }
  char small[2];
  size_t length = 0;
  // The input is already composed and needs four bytes, so this fails for room; the next call
  // fails for its invalid byte.
  EXPECT_FALSE(NormalizeNfc("\xC3\xA9\xC3\xA9", small, sizeof small, &length));
  EXPECT_FALSE(NormalizeNfc("\xFF", small, sizeof small, &length));
}

TEST(CharsetConvert, CaseFoldingMakesNamesOfOneFolderEqual) {
  auto fold = [](std::string_view s) {
    char out[64];
    size_t length = 0;
    // EXPECT is required here: ASSERT returns without a value, which a lambda returning a string
    // cannot do.
    EXPECT_TRUE(FoldCaseUtf8(s, out, sizeof out, &length));
    return std::string(out, length);
  };
  // Both sides are folded, so the test does not depend on which case the folded form uses.
  EXPECT_EQ(fold("\xC3\x89T\xC3\x89.TXT"), fold("\xC3\xA9t\xC3\xA9.txt"));
  EXPECT_EQ(fold("\xD0\xA1\xD0\x9F\xD0\x98\xD0\xA1\xD0\x9E\xD0\x9A"), fold("\xD1\x81\xD0\xBF\xD0\xB8\xD1\x81\xD0\xBE\xD0\xBA"));
  // Guards against a fold that makes unrelated names equal.
  EXPECT_NE(fold("a.txt"), fold("b.txt"));
}

TEST(CharsetConvert, Utf16BothWaysStrictly) {
  // One character of each UTF-8 length, 1 + 2 + 3 + 4 = 10 bytes, becomes five UTF-16 units
  // because U+1D11E needs the pair D834 DD1E.
  const std::string text = "a\xC3\xA9\xE2\x82\xAC\xF0\x9D\x84\x9E";
  char16_t units[8];
  size_t count = 0;
  ASSERT_TRUE(Utf8ToUtf16(text, units, 8, &count));
  EXPECT_EQ(std::u16string(units, count), u"a\u00E9\u20AC\U0001D11E");
  char back[16];
  size_t length = 0;
  // Uses the units and count from the first conversion, so it must run before the later calls that
  // reuse them.
  ASSERT_TRUE(Utf16ToUtf8(units, count, back, sizeof back, &length));
  EXPECT_EQ(std::string(back, length), text);
  const char16_t lone[] = {u'a', 0xD834};
  EXPECT_FALSE(Utf16ToUtf8(lone, 2, back, sizeof back, &length));
  // Capacity is in units, not bytes. Three characters leave one unit free, and half a pair must
  // not be written.
  EXPECT_FALSE(Utf8ToUtf16(text, units, 4, &count));  // no room for the surrogate pair
  // C0 AF is an overlong form of '/', 2F, which strict UTF-8 forbids.
  EXPECT_FALSE(Utf8ToUtf16("\xC0\xAF", units, 8, &count));
  EXPECT_TRUE(IsValidUtf8(text));
  EXPECT_FALSE(IsValidUtf8("\xF4\x90\x80\x80"));  // past U+10FFFF
}

}  // namespace
}  // namespace korvalin::platform
