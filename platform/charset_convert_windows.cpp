// The Windows side of the character set converter: MultiByteToWideChar and WideCharToMultiByte
// for charsets, NormalizeString and LCMapStringW for NFC and case.
#if !defined(_WIN32_WINNT) || _WIN32_WINNT < 0x0600
#undef _WIN32_WINNT
#undef WINVER
// Set before windows.h is included, because that header declares NormalizeString only for a target
// of 0x0600 or later.
#define _WIN32_WINNT 0x0600
#define WINVER 0x0600
#endif
#include <windows.h>

#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "platform/charset_convert.h"
#include "platform/charset_convert_system.h"

namespace korvalin::platform {
namespace charset_system {
namespace {

// The Windows code page of a charset label; 0 when Windows has none for it.
UINT CodePageOf(std::string_view label) {
  // Labels match without regard to ASCII case, so "SJIS" and "x-sjis" both reach 932. Several
  // narrower sets share a wider code page: "gb2312" takes 936, the same as "gbk", and
  // "iso-8859-11" takes 874.
  static constexpr struct {
    const char* label;
    UINT codePage;
  } kCodePages[] = {
      {"utf-8", CP_UTF8}, {"utf8", CP_UTF8}, {"us-ascii", 20127}, {"ascii", 20127},
      {"iso-8859-1", 28591}, {"latin1", 28591}, {"iso-8859-2", 28592}, {"iso-8859-3", 28593},
      {"iso-8859-4", 28594}, {"iso-8859-5", 28595}, {"iso-8859-6", 28596}, {"iso-8859-7", 28597},
      {"iso-8859-8", 28598}, {"iso-8859-8-i", 38598}, {"iso-8859-9", 28599}, {"iso-8859-11", 874},
      {"iso-8859-13", 28603}, {"iso-8859-15", 28605}, {"latin9", 28605},
      {"windows-874", 874}, {"windows-1250", 1250}, {"windows-1251", 1251}, {"windows-1252", 1252},
      {"windows-1253", 1253}, {"windows-1254", 1254}, {"windows-1255", 1255}, {"windows-1256", 1256},
      {"windows-1257", 1257}, {"windows-1258", 1258}, {"cp1250", 1250}, {"cp1251", 1251},
      {"cp1252", 1252}, {"cp1253", 1253}, {"cp1254", 1254}, {"cp1255", 1255}, {"cp1256", 1256},
      {"cp1257", 1257}, {"cp1258", 1258}, {"x-cp1252", 1252}, {"koi8-r", 20866}, {"koi8-u", 21866},
      {"shift_jis", 932}, {"shift-jis", 932}, {"sjis", 932}, {"x-sjis", 932}, {"cp932", 932},
      {"windows-31j", 932}, {"euc-jp", 20932}, {"x-euc-jp", 20932}, {"iso-2022-jp", 50220},
      {"gb2312", 936}, {"gbk", 936}, {"cp936", 936}, {"x-gbk", 936}, {"gb18030", 54936},
      {"big5", 950}, {"cp950", 950}, {"big5-hkscs", 950}, {"euc-kr", 949}, {"ks_c_5601-1987", 949},
      {"cp949", 949}, {"ibm850", 850}, {"cp850", 850}, {"ibm437", 437}, {"cp437", 437},
      {"macintosh", 10000}, {"x-mac-roman", 10000}, {"utf-7", 65000}, {"unicode-1-1-utf-7", 65000},
      {"x-unicode20utf7", 65000},
  };
  for (const auto& e : kCodePages) {
    if (SameLabel(label, e.label)) return e.codePage;
  }
  // Zero is also the value of CP_ACP, so callers must test for it; passed on to the Windows calls
  // it would select the ANSI code page instead of failing.
  return 0;
}

// Code pages that take no flags in MultiByteToWideChar and WideCharToMultiByte.
bool TakesNoFlags(UINT codePage) {
  // A nonzero flag makes the Windows call fail outright for these code pages, whatever the text.
  // The list covers more pages than the table above names.
  return codePage == 65000 || codePage == 42 || (codePage >= 50220 && codePage <= 50229) || codePage == 52936 ||
         codePage == 54936 || (codePage >= 57002 && codePage <= 57011);
}

constexpr UINT kIso2022Jp = 50220;
constexpr UINT kShiftJis = 932;

// Iso2022JpToShiftJis rewrites ISO-2022-JP (ASCII, JIS X 0201 Roman and katakana, JIS X 0208
// after their escape sequences) as the same characters in Shift_JIS, which every Windows and
// Wine read through code page 932, whereas 50220 is missing from some. False for an escape or a
// byte that ISO-2022-JP does not have, or a double-byte character cut short.
bool Iso2022JpToShiftJis(std::string_view in, std::string* out) {
  // The text starts in ASCII, and the set holds until the next escape, across line ends too. A
  // text may end in any of the sets.
  enum class Set { kAscii, kKatakana, kKanji } set = Set::kAscii;
  out->clear();
  // Enough for any input: escapes are dropped, single bytes stay single and pairs stay pairs.
  out->reserve(in.size());
  for (size_t i = 0; i < in.size();) {
    const auto b = static_cast<uint8_t>(in[i]);
    if (b == 0x1B) {
      // An escape cut off by the end of the text gives a shorter piece here, which matches none of
      // the known ones and so fails.
      const std::string_view escape = in.substr(i + 1, 2);
      if (escape == "(B" || escape == "(J") {
        set = Set::kAscii;
      } else if (escape == "(I") {
        set = Set::kKatakana;
      } else if (escape == "$B" || escape == "$@") {
        set = Set::kKanji;
      } else {
        return false;
      }
      i += 3;
      continue;
    }
    // The encoding is 7-bit in every set, so a high byte means the label is wrong or the text
    // damaged.
    if (b >= 0x80) return false;
    if (set == Set::kAscii || b < 0x21 || b == 0x7F) {  // controls and line ends in every set
      out->push_back(static_cast<char>(b));
      ++i;
    } else if (set == Set::kKatakana) {
      // The remaining range 0x21-0x5F moves to Shift_JIS's single-byte katakana 0xA1-0xDF; 0x31
      // becomes 0xB1.
      if (b > 0x5F) return false;
      out->push_back(static_cast<char>(b + 0x80));
      ++i;
    } else {
      if (i + 1 == in.size()) return false;
      const auto b2 = static_cast<uint8_t>(in[i + 1]);
      if (b2 < 0x21 || b2 > 0x7E) return false;
      // Two JIS rows share one Shift_JIS lead byte: rows 0x21 and 0x22 both give 0x81. The pair
      // 0x24 0x22 gives lead 0x82 and, its row being even, trail 0x22 + 0x7E = 0xA0.
      unsigned s1 = ((b - 0x21u) >> 1) + 0x81u;
      // Leads jump from 0x9F to 0xE0, since the bytes between include the single-byte katakana;
      // row 0x5F comes to 0xA0 and is moved to 0xE0.
      if (s1 > 0x9F) s1 += 0x40;
      // Odd rows take trails 0x40-0x9E, and the extra one from 0x60 on steps over 0x7F, which is
      // no trail byte. Even rows take 0x9F-0xFC.
      const unsigned s2 = (b & 1) != 0 ? b2 + (b2 >= 0x60 ? 0x20u : 0x1Fu) : b2 + 0x7Eu;
      out->push_back(static_cast<char>(s1));
      out->push_back(static_cast<char>(s2));
      i += 2;
    }
  }
  return true;
}

bool CodePageToUtf8(UINT codePage, std::string_view bytes, char* out, size_t capacity, size_t* length) {
  // Keeps the casts of the size to int below in range.
  if (bytes.size() > 0x3FFFFFFF) return false;
  // MultiByteToWideChar treats a zero length as an error, yet an empty text converts to an empty
  // text.
  if (bytes.empty()) return CopyOut(bytes, out, capacity, length);
  // With MB_ERR_INVALID_CHARS, malformed bytes fail the call instead of turning into replacement
  // characters.
  const DWORD flags = TakesNoFlags(codePage) ? 0 : MB_ERR_INVALID_CHARS;
  // The first call only counts the units; the second fills a buffer of exactly that size and must
  // report the same count.
  const int units = MultiByteToWideChar(codePage, flags, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (units <= 0) return false;
  std::unique_ptr<wchar_t[]> wide(new (std::nothrow) wchar_t[units]);
  if (!wide) return false;
  if (MultiByteToWideChar(codePage, flags, bytes.data(), static_cast<int>(bytes.size()), wide.get(), units) != units) {
    return false;
  }
  return Utf16ToUtf8(reinterpret_cast<const char16_t*>(wide.get()), static_cast<size_t>(units), out, capacity, length);
}

}  // namespace

bool SystemToUtf8(std::string_view charset, std::string_view bytes, char* out, size_t capacity, size_t* length) {
  const UINT codePage = PlausibleLabel(charset) ? CodePageOf(charset) : 0;
  if (codePage == 0) return false;
  // Read through code page 932 after rewriting, so this direction does not need 50220 to be
  // installed.
  if (codePage == kIso2022Jp) {
    std::string shiftJis;
    return Iso2022JpToShiftJis(bytes, &shiftJis) && CodePageToUtf8(kShiftJis, shiftJis, out, capacity, length);
  }
  return CodePageToUtf8(codePage, bytes, out, capacity, length);
}

bool SystemFromUtf8(std::string_view charset, std::string_view utf8, char* out, size_t capacity, size_t* length,
                    size_t* problem) {
  const UINT codePage = PlausibleLabel(charset) ? CodePageOf(charset) : 0;
  // *problem is left untouched here and when the output is full; it is set only for a character
  // that cannot be converted.
  if (codePage == 0) return false;
  // One character at a time, so that the first one the code page cannot hold is named.
  size_t n = 0;
  for (size_t i = 0; i < utf8.size();) {
    const size_t start = i;
    const int32_t c = NextCodePoint(utf8, &i);
    if (c < 0) {
      *problem = start;
      return false;
    }
    // A character past U+FFFF takes two units, a surrogate pair, and both must go to Windows in
    // one call.
    char16_t unit[2];
    size_t units = 0;
    (void)Utf8ToUtf16(utf8.substr(start, i - start), unit, 2, &units);
    char encoded[8];
    BOOL lossy = FALSE;
    // CP_UTF8 is added here and not in TakesNoFlags because it does accept MB_ERR_INVALID_CHARS
    // when decoding.
    const bool noFlags = TakesNoFlags(codePage) || codePage == CP_UTF8;
    const int k = WideCharToMultiByte(codePage, noFlags ? 0 : WC_NO_BEST_FIT_CHARS,
                                      reinterpret_cast<const wchar_t*>(unit), static_cast<int>(units), encoded,
                                      sizeof encoded, nullptr, noFlags ? nullptr : &lossy);
    if (k <= 0 || lossy) {
      *problem = start;
      return false;
    }
    // n never exceeds capacity, so the subtraction cannot wrap. On failure, out already holds the
    // characters converted before this one.
    if (capacity - n < static_cast<size_t>(k)) return false;
    std::memcpy(out + n, encoded, static_cast<size_t>(k));
    n += static_cast<size_t>(k);
  }
  *length = n;
  return true;
}

bool HostReadsWindows1252() { return GetACP() == 1252; }

bool SystemHostText(std::string_view utf8, char* out, size_t capacity, size_t* length) {
  const UINT codePage = GetACP();
  if (codePage == CP_UTF8) return CopyOut(utf8, out, capacity, length);
  // WideCharToMultiByte reports an error for a zero count, which would make an empty text fail.
  if (utf8.empty()) return CopyOut(utf8, out, capacity, length);
  if (utf8.size() > 0x3FFFFFFF) return false;
  // Bytes that are not UTF-8 become U+FFFD first, then the replacement like any other character
  // the code page lacks.
  std::unique_ptr<wchar_t[]> wide(new (std::nothrow) wchar_t[Utf16Room(utf8)]);
  if (!wide) return false;
  size_t units = 0;
  for (size_t i = 0; i < utf8.size();) {
    const int32_t c = NextCodePoint(utf8, &i);
    if (c < 0) {
      // NextCodePoint does not move i on failure, so the loop must step over the bad byte itself;
      // each such byte gives its own U+FFFD.
      ++i;
      wide[units++] = 0xFFFD;
    } else if (c >= 0x10000) {
      // U+1F600 less 0x10000 is 0xF600: its upper bits, 0x3D, give 0xD83D and its lower ten,
      // 0x200, give 0xDE00.
      wide[units++] = static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10));
      wide[units++] = static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      wide[units++] = static_cast<wchar_t>(c);
    }
  }
  const char replacement[2] = {kHostReplacement, 0};
  BOOL lossy = FALSE;
  const int n = WideCharToMultiByte(codePage, WC_NO_BEST_FIT_CHARS, wide.get(), static_cast<int>(units), out,
                                    static_cast<int>(capacity < 0x7FFFFFFF ? capacity : 0x7FFFFFFF), replacement,
                                    &lossy);
  if (n <= 0) return false;
  *length = static_cast<size_t>(n);
  return true;
}

}  // namespace charset_system

using namespace charset_system;

namespace {

// Runs |map| (UTF-16 in, UTF-16 out, the output's count or <= 0) over UTF-8 text.
template <typename Map>
bool MapUtf16(std::string_view utf8, char* out, size_t capacity, size_t* length, Map map) {
  // ASCII text is already in NFC, so it skips the Windows call; upper-casing does change ASCII and
  // goes the whole way.
  if (IsAscii(utf8) && !map.changesAscii) return CopyOut(utf8, out, capacity, length);
  const size_t room = Utf16Room(utf8);
  std::unique_ptr<char16_t[]> in(new (std::nothrow) char16_t[room]);
  // A composition is never longer than its input; a decomposed or upper-cased one may be, a little.
  const size_t outRoom = room * 3 + 16;
  std::unique_ptr<char16_t[]> mapped(new (std::nothrow) char16_t[outRoom]);
  size_t units = 0;
  // The allocations are tested before Utf8ToUtf16 writes into them; that call also turns away
  // invalid UTF-8.
  if (!in || !mapped || !Utf8ToUtf16(utf8, in.get(), room, &units) || units > 0x3FFFFFFF) return false;
  // Reached by an empty text under Upper; both Windows mappings reject a zero length.
  if (units == 0) return CopyOut({}, out, capacity, length);
  const int produced = map(reinterpret_cast<const wchar_t*>(in.get()), static_cast<int>(units),
                           reinterpret_cast<wchar_t*>(mapped.get()), static_cast<int>(outRoom));
  // LCMapStringW reports failure as zero, while NormalizeString may also return a negative number.
  if (produced <= 0) return false;
  return Utf16ToUtf8(mapped.get(), static_cast<size_t>(produced), out, capacity, length);
}

struct Nfc {
  bool changesAscii = false;
  int operator()(const wchar_t* in, int n, wchar_t* out, int room) const {
    return NormalizeString(NormalizationC, in, n, out, room);
  }
};

// The invariant locale keeps the result independent of the user's language settings, so a name
// folds alike for every user.
struct Upper {
  bool changesAscii = true;
  int operator()(const wchar_t* in, int n, wchar_t* out, int room) const {
    return LCMapStringW(LOCALE_INVARIANT, LCMAP_UPPERCASE, in, n, out, room);
  }
};

}  // namespace

bool NormalizeNfc(std::string_view utf8, char* out, size_t capacity, size_t* length) {
  return MapUtf16(utf8, out, capacity, length, Nfc{});
}

// "Ab" becomes "AB" here but "ab" on the POSIX side, so compare folded names only with others
// folded on the same system.
bool FoldCaseUtf8(std::string_view utf8, char* out, size_t capacity, size_t* length) {
  // Windows folders compare names by their upper case.
  return MapUtf16(utf8, out, capacity, length, Upper{});
}

}  // namespace korvalin::platform
