// The POSIX side of the character set converter: the C library's iconv for charsets, ICU (loaded
// when first needed) for NFC and case folding.
#include <iconv.h>
#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/ustring.h>
#include <unicode/uvernum.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "platform/charset_convert.h"
#include "platform/charset_convert_system.h"
#include "platform/library.h"

namespace korvalin::platform {
namespace charset_system {
namespace {

// The iconv name of a charset label where glibc's differs, or where the label's usual content is
// a superset that a mail program means by it.
std::string_view IconvName(std::string_view label) {
  static constexpr struct {
    const char* label;
    const char* name;
  } kNames[] = {
      {"ks_c_5601-1987", "CP949"}, {"euc-kr", "CP949"},    {"gb2312", "GBK"},        {"x-gbk", "GBK"},
      {"x-sjis", "SHIFT_JIS"},     {"windows-31j", "CP932"}, {"x-euc-jp", "EUC-JP"}, {"iso-8859-8-i", "ISO-8859-8"},
      {"windows-874", "CP874"},    {"x-mac-roman", "MACINTOSH"}, {"latin9", "ISO-8859-15"},
      {"unicode-1-1-utf-7", "UTF-7"}, {"x-unicode20utf7", "UTF-7"},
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

}  // namespace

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

bool HostReadsWindows1252() { return true; }
bool SystemHostText(std::string_view, char*, size_t, size_t*) { return false; }

}  // namespace charset_system

using namespace charset_system;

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

}  // namespace korvalin::platform
