#include "platform/charset_convert.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#ifdef _WIN32
#if !defined(_WIN32_WINNT) || _WIN32_WINNT < 0x0600
#undef _WIN32_WINNT
#undef WINVER
#define _WIN32_WINNT 0x0600
#define WINVER 0x0600
#endif
#include <windows.h>
#else
#include <iconv.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/uvernum.h>

#include "platform/library.h"
#endif

#include "base/ascii.h"
#include "base/cp1252.h"
#include "base/utf8.h"

namespace korvalin::platform {
namespace {

bool SameLabel(std::string_view a, std::string_view b) { return EqualNoCaseAscii(a, b); }

// A charset label is a short token of letters, digits and "-_.:()"; anything else (a "/" that
// would hand the converter options, a blank, a NUL) names no charset.
bool PlausibleLabel(std::string_view label) {
  if (label.empty() || label.size() > 40) return false;
  for (const char c : label) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '_' || c == '.' || c == ':' || c == '(' || c == ')';
    if (!ok) return false;
  }
  return true;
}

// The code point of the UTF-8 sequence at |s|[*i], moving *i past it; -1 for a byte that starts
// no valid sequence (overlong forms, surrogates and values past U+10FFFF included).
int32_t NextCodePoint(std::string_view s, size_t* i) {
  uint32_t c = 0;
  const size_t n = DecodeUtf8(s, *i, &c);
  if (n == 0) return -1;
  *i += n;
  return static_cast<int32_t>(c);
}

bool IsAscii(std::string_view s) {
  for (const char c : s) {
    if (static_cast<uint8_t>(c) >= 0x80) return false;
  }
  return true;
}

bool CopyOut(std::string_view s, char* out, size_t capacity, size_t* length) {
  if (s.size() > capacity) return false;
  if (!s.empty()) std::memcpy(out, s.data(), s.size());
  *length = s.size();
  return true;
}

bool IsUtf8Label(std::string_view label) { return SameLabel(label, "utf-8") || SameLabel(label, "utf8"); }

// Units of UTF-16 that |utf8| needs, at most.
size_t Utf16Room(std::string_view utf8) { return utf8.size() + 1; }

#ifdef _WIN32

// The Windows code page of a charset label; 0 when Windows has none for it.
UINT CodePageOf(std::string_view label) {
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
      {"macintosh", 10000}, {"x-mac-roman", 10000}, {"utf-7", 65000},
  };
  for (const auto& e : kCodePages) {
    if (SameLabel(label, e.label)) return e.codePage;
  }
  return 0;
}

// Code pages that take no flags in MultiByteToWideChar and WideCharToMultiByte.
bool TakesNoFlags(UINT codePage) {
  return codePage == 65000 || codePage == 42 || (codePage >= 50220 && codePage <= 50229) || codePage == 52936 ||
         codePage == 54936 || (codePage >= 57002 && codePage <= 57011);
}

#else

// The iconv name of a charset label where glibc's differs, or where the label's usual content is
// a superset that a mail program means by it.
std::string_view IconvName(std::string_view label) {
  static constexpr struct {
    const char* label;
    const char* name;
  } kNames[] = {
      {"ks_c_5601-1987", "CP949"}, {"euc-kr", "CP949"},    {"gb2312", "GBK"},        {"x-gbk", "GBK"},
      {"x-sjis", "SHIFT_JIS"},     {"windows-31j", "CP932"}, {"x-euc-jp", "EUC-JP"}, {"iso-8859-8-i", "ISO-8859-8"},
      {"windows-874", "CP874"},    {"x-mac-roman", "MACINTOSH"}, {"x-cp1252", "CP1252"}, {"latin9", "ISO-8859-15"},
  };
  for (const auto& e : kNames) {
    if (SameLabel(label, e.label)) return e.name;
  }
  return label;
}

// Runs |cd| over |in| into |out|; false on any failure. |*consumed| is how far the input was read.
bool RunIconv(iconv_t cd, std::string_view in, char* out, size_t capacity, size_t* length, size_t* consumed) {
  char* inPtr = const_cast<char*>(in.data());
  size_t inLeft = in.size();
  char* outPtr = out;
  size_t outLeft = capacity;
  bool ok = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1);
  *consumed = in.size() - inLeft;
  // A stateful encoding (ISO-2022-JP) ends in its initial state.
  if (ok) ok = iconv(cd, nullptr, nullptr, &outPtr, &outLeft) != static_cast<size_t>(-1);
  *length = static_cast<size_t>(outPtr - out);
  return ok && inLeft == 0;
}

bool Iconv(const char* to, const char* from, std::string_view in, char* out, size_t capacity, size_t* length,
           size_t* consumed) {
  const iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  const bool ok = RunIconv(cd, in, out, capacity, length, consumed);
  iconv_close(cd);
  return ok;
}

#endif

}  // namespace

bool MacRomanToUtf8(std::string_view macRoman, std::string* utf8) {
  // One to three bytes of UTF-8 for each byte.
  utf8->resize(macRoman.size() * 3);
  size_t length = 0;
  if (!ConvertToUtf8("macintosh", macRoman, utf8->data(), utf8->size(), &length)) {
    utf8->clear();
    return false;
  }
  utf8->resize(length);
  return true;
}

bool IsValidUtf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    if (NextCodePoint(bytes, &i) < 0) return false;
  }
  return true;
}

bool Utf8ToUtf16(std::string_view utf8, char16_t* out, size_t capacity, size_t* length) {
  size_t n = 0;
  for (size_t i = 0; i < utf8.size();) {
    const int32_t c = NextCodePoint(utf8, &i);
    if (c < 0) return false;
    if (c >= 0x10000) {
      if (capacity - n < 2) return false;
      out[n++] = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out[n++] = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      if (n == capacity) return false;
      out[n++] = static_cast<char16_t>(c);
    }
  }
  *length = n;
  return true;
}

bool Utf16ToUtf8(const char16_t* utf16, size_t count, char* out, size_t capacity, size_t* length) {
  size_t n = 0;
  for (size_t i = 0; i < count; ++i) {
    uint32_t c = utf16[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 == count || utf16[i + 1] < 0xDC00 || utf16[i + 1] > 0xDFFF) return false;
      c = 0x10000 + ((c - 0xD800) << 10) + (utf16[++i] - 0xDC00);
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return false;
    }
    char encoded[4];
    const size_t k = EncodeUtf8(c, encoded);
    if (capacity - n < k) return false;
    std::memcpy(out + n, encoded, k);
    n += k;
  }
  *length = n;
  return true;
}

#ifdef _WIN32

namespace {

// SystemToUtf8 and SystemFromUtf8 are the conversions of the system's converter.
bool SystemToUtf8(std::string_view charset, std::string_view bytes, char* out, size_t capacity, size_t* length) {
  const UINT codePage = PlausibleLabel(charset) ? CodePageOf(charset) : 0;
  if (codePage == 0 || bytes.size() > 0x3FFFFFFF) return false;
  if (bytes.empty()) return CopyOut(bytes, out, capacity, length);
  const DWORD flags = TakesNoFlags(codePage) ? 0 : MB_ERR_INVALID_CHARS;
  const int units = MultiByteToWideChar(codePage, flags, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (units <= 0) return false;
  std::unique_ptr<wchar_t[]> wide(new (std::nothrow) wchar_t[units]);
  if (!wide) return false;
  if (MultiByteToWideChar(codePage, flags, bytes.data(), static_cast<int>(bytes.size()), wide.get(), units) != units) {
    return false;
  }
  return Utf16ToUtf8(reinterpret_cast<const char16_t*>(wide.get()), static_cast<size_t>(units), out, capacity, length);
}

bool SystemFromUtf8(std::string_view charset, std::string_view utf8, char* out, size_t capacity, size_t* length,
                    size_t* problem) {
  const UINT codePage = PlausibleLabel(charset) ? CodePageOf(charset) : 0;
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
    char16_t unit[2];
    size_t units = 0;
    (void)Utf8ToUtf16(utf8.substr(start, i - start), unit, 2, &units);
    char encoded[8];
    BOOL lossy = FALSE;
    const bool noFlags = TakesNoFlags(codePage) || codePage == CP_UTF8;
    const int k = WideCharToMultiByte(codePage, noFlags ? 0 : WC_NO_BEST_FIT_CHARS,
                                      reinterpret_cast<const wchar_t*>(unit), static_cast<int>(units), encoded,
                                      sizeof encoded, nullptr, noFlags ? nullptr : &lossy);
    if (k <= 0 || lossy) {
      *problem = start;
      return false;
    }
    if (capacity - n < static_cast<size_t>(k)) return false;
    std::memcpy(out + n, encoded, static_cast<size_t>(k));
    n += static_cast<size_t>(k);
  }
  *length = n;
  return true;
}

}  // namespace

namespace {

// Runs |map| (UTF-16 in, UTF-16 out, the output's count or <= 0) over UTF-8 text.
template <typename Map>
bool MapUtf16(std::string_view utf8, char* out, size_t capacity, size_t* length, Map map) {
  if (IsAscii(utf8) && !map.changesAscii) return CopyOut(utf8, out, capacity, length);
  const size_t room = Utf16Room(utf8);
  std::unique_ptr<char16_t[]> in(new (std::nothrow) char16_t[room]);
  // A composition is never longer than its input; a decomposed or upper-cased one may be, a little.
  const size_t outRoom = room * 3 + 16;
  std::unique_ptr<char16_t[]> mapped(new (std::nothrow) char16_t[outRoom]);
  size_t units = 0;
  if (!in || !mapped || !Utf8ToUtf16(utf8, in.get(), room, &units) || units > 0x3FFFFFFF) return false;
  if (units == 0) return CopyOut({}, out, capacity, length);
  const int produced = map(reinterpret_cast<const wchar_t*>(in.get()), static_cast<int>(units),
                           reinterpret_cast<wchar_t*>(mapped.get()), static_cast<int>(outRoom));
  if (produced <= 0) return false;
  return Utf16ToUtf8(mapped.get(), static_cast<size_t>(produced), out, capacity, length);
}

struct Nfc {
  bool changesAscii = false;
  int operator()(const wchar_t* in, int n, wchar_t* out, int room) const {
    return NormalizeString(NormalizationC, in, n, out, room);
  }
};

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

bool FoldCaseUtf8(std::string_view utf8, char* out, size_t capacity, size_t* length) {
  // Windows folders compare names by their upper case.
  return MapUtf16(utf8, out, capacity, length, Upper{});
}

#else

namespace {

// SystemToUtf8 and SystemFromUtf8 are the conversions of the system's converter.
bool SystemToUtf8(std::string_view charset, std::string_view bytes, char* out, size_t capacity, size_t* length) {
  if (!PlausibleLabel(charset)) return false;
  const std::string_view name = IconvName(charset);
  char from[48];
  std::memcpy(from, name.data(), name.size());
  from[name.size()] = 0;
  size_t consumed = 0;
  // The converter's output is checked too: a name is never left as bytes of another charset.
  return Iconv("UTF-8", from, bytes, out, capacity, length, &consumed) &&
         IsValidUtf8(std::string_view(out, *length));
}

bool SystemFromUtf8(std::string_view charset, std::string_view utf8, char* out, size_t capacity, size_t* length,
                    size_t* problem) {
  for (size_t i = 0; i < utf8.size();) {
    const size_t start = i;
    if (NextCodePoint(utf8, &i) < 0) {
      *problem = start;
      return false;
    }
  }
  if (!PlausibleLabel(charset)) return false;
  const std::string_view name = IconvName(charset);
  char to[48];
  std::memcpy(to, name.data(), name.size());
  to[name.size()] = 0;
  const iconv_t cd = iconv_open(to, "UTF-8");
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  size_t consumed = 0;
  const bool ok = RunIconv(cd, utf8, out, capacity, length, &consumed);
  const bool full = !ok && errno == E2BIG;
  iconv_close(cd);
  if (!ok && !full) *problem = consumed;
  return ok;
}

}  // namespace

namespace {

// ICU is loaded the first time a name that is not ASCII needs it, not by the loader at every
// start: it brings its 30 MB data library and the shared C++ runtime, which a command that
// never meets such a name should not pay for. Its entry points carry the version suffix of the
// headers built against (u_strFromUTF8_72), as its shared library exports them.
#define KORVALIN_ICU_TEXT(x) #x
#define KORVALIN_ICU_NAME(x) KORVALIN_ICU_TEXT(x)
struct Icu {
  decltype(&u_strFromUTF8) fromUtf8 = nullptr;
  decltype(&u_strToUTF8) toUtf8 = nullptr;
  decltype(&unorm2_getNFCInstance) nfcInstance = nullptr;
  decltype(&unorm2_normalize) normalize = nullptr;
  decltype(&u_strFoldCase) foldCase = nullptr;
};

// LoadIcu gives ICU's operations, or null when its library cannot be had (names then keep
// their form and fold by ASCII case).
const Icu* LoadIcu() {
  static const Icu* const icu = []() -> const Icu* {
    static Icu found;
    SharedLibrary icuuc;
    if (icuuc.OpenSystem("libicuuc.so." U_ICU_VERSION_SHORT) != 0) return nullptr;
    const bool all = icuuc.Find(KORVALIN_ICU_NAME(u_strFromUTF8), &found.fromUtf8) &&
                     icuuc.Find(KORVALIN_ICU_NAME(u_strToUTF8), &found.toUtf8) &&
                     icuuc.Find(KORVALIN_ICU_NAME(unorm2_getNFCInstance), &found.nfcInstance) &&
                     icuuc.Find(KORVALIN_ICU_NAME(unorm2_normalize), &found.normalize) &&
                     icuuc.Find(KORVALIN_ICU_NAME(u_strFoldCase), &found.foldCase);
    if (!all) return nullptr;
    // Loaded for the rest of the process: ICU keeps what it set up (its normaliser) until the
    // process ends, as a library the loader brought in would.
    icuuc.KeepLoaded();
    return &found;
  }();
  return icu;
}
// ToUtf8Out writes the |n| UTF-16 units ICU gave, with |error| its status so far, as UTF-8 into
// |out| (|capacity| bytes, no NUL); false on any failure or when it does not fit.
bool ToUtf8Out(const Icu& icu, const UChar* text, int32_t n, UErrorCode error, char* out,
               size_t capacity, size_t* length) {
  int32_t written = 0;
  if (U_SUCCESS(error)) {
    icu.toUtf8(out, static_cast<int32_t>(capacity < 0x7FFFFFFF ? capacity : 0x7FFFFFFF), &written,
               text, n, &error);
  }
  if (error == U_STRING_NOT_TERMINATED_WARNING) error = U_ZERO_ERROR;
  if (U_FAILURE(error) || static_cast<size_t>(written) > capacity) return false;
  *length = static_cast<size_t>(written);
  return true;
}

// MapWithIcu runs |map| (ICU's UTF-16 in, UTF-16 out into the room given, the count out) over
// valid UTF-8 text. A mapping that may lengthen its text gets three times the room plus a margin,
// and takes texts up to 64 MiB so that room stays an int32_t; one that never does, up to 1 GiB.
template <typename Map>
bool MapWithIcu(std::string_view utf8, bool mayLengthen, char* out, size_t capacity, size_t* length, Map map) {
  if (!IsValidUtf8(utf8) || utf8.size() > (mayLengthen ? 0x3FFFFFFu : 0x3FFFFFFFu)) return false;
  const Icu* icu = LoadIcu();
  if (icu == nullptr) return false;
  const size_t room = Utf16Room(utf8);
  const size_t outRoom = mayLengthen ? room * 3 + 16 : room;
  std::unique_ptr<UChar[]> in(new (std::nothrow) UChar[room]);
  std::unique_ptr<UChar[]> mapped(new (std::nothrow) UChar[outRoom]);
  if (!in || !mapped) return false;
  UErrorCode error = U_ZERO_ERROR;
  int32_t units = 0;
  icu->fromUtf8(in.get(), static_cast<int32_t>(room), &units, utf8.data(), static_cast<int32_t>(utf8.size()), &error);
  const int32_t n = map(*icu, in.get(), units, mapped.get(), static_cast<int32_t>(outRoom), &error);
  return ToUtf8Out(*icu, mapped.get(), n, error, out, capacity, length);
}

#undef KORVALIN_ICU_NAME
#undef KORVALIN_ICU_TEXT

}  // namespace

bool NormalizeNfc(std::string_view utf8, char* out, size_t capacity, size_t* length) {
  if (IsAscii(utf8)) return CopyOut(utf8, out, capacity, length);
  // A composition is never longer than its input.
  return MapWithIcu(utf8, false, out, capacity, length,
                    [](const Icu& icu, const UChar* in, int32_t n, UChar* composed, int32_t room, UErrorCode* error) {
                      const UNormalizer2* nfc = icu.nfcInstance(error);
                      return U_FAILURE(*error) ? 0 : icu.normalize(nfc, in, n, composed, room, error);
                    });
}

bool FoldCaseUtf8(std::string_view utf8, char* out, size_t capacity, size_t* length) {
  if (IsAscii(utf8)) {
    if (utf8.size() > capacity) return false;
    for (size_t i = 0; i < utf8.size(); ++i) out[i] = LowerAscii(utf8[i]);
    *length = utf8.size();
    return true;
  }
  // A folding may lengthen a text (ß to ss).
  return MapWithIcu(utf8, true, out, capacity, length,
                    [](const Icu& icu, const UChar* in, int32_t n, UChar* folded, int32_t room, UErrorCode* error) {
                      return icu.foldCase(folded, room, in, n, U_FOLD_CASE_DEFAULT, error);
                    });
}

#endif

// Windows-1252, the host's and the packages' charset, reads alike on every system through base's
// table: iconv leaves undefined the five bytes that Windows reads as the C1 controls of their
// numbers, and a name must not come out otherwise on Linux than on Windows.
namespace {
bool IsWindows1252Label(std::string_view label) {
  return SameLabel(label, "windows-1252") || SameLabel(label, "cp1252") || SameLabel(label, "x-cp1252");
}
}  // namespace

bool ConvertToUtf8(std::string_view charset, std::string_view bytes, char* out, size_t capacity, size_t* length) {
  if (IsUtf8Label(charset)) return IsValidUtf8(bytes) && CopyOut(bytes, out, capacity, length);
  if (IsWindows1252Label(charset)) return Utf8FromCp1252(bytes, out, capacity, length);
  return SystemToUtf8(charset, bytes, out, capacity, length);
}

bool ConvertFromUtf8(std::string_view charset, std::string_view utf8, char* out, size_t capacity, size_t* length,
                     size_t* problem) {
  size_t ignored = 0;
  if (problem == nullptr) problem = &ignored;
  *problem = utf8.size();
  if (IsWindows1252Label(charset)) {
    Cp1252Problem why;
    const bool converted = Cp1252FromUtf8(utf8, out, capacity, length, &why);
    if (why.kind != Cp1252Problem::Kind::kNone) *problem = why.offset;
    return converted;
  }
  return SystemFromUtf8(charset, utf8, out, capacity, length, problem);
}

}  // namespace korvalin::platform
