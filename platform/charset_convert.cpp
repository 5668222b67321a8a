// The character set converter's own part, the same on every system: UTF-8, Windows-1252 and
// UTF-16, which need no system table, and the choice of which side converts a text. The system's
// converter is in charset_convert_posix.cpp and charset_convert_windows.cpp.
#include "platform/charset_convert.h"

#include <cstring>

#include "base/cp1252.h"
#include "platform/charset_convert_system.h"

namespace korvalin::platform {

using namespace charset_system;

namespace {

bool IsUtf8Label(std::string_view label) { return SameLabel(label, "utf-8") || SameLabel(label, "utf8"); }

// Windows-1252, the host's and the packages' charset, reads alike on every system through base's
// table: iconv leaves undefined the five bytes that Windows reads as the C1 controls of their
// numbers, and a name must not come out otherwise on Linux than on Windows.
bool IsWindows1252Label(std::string_view label) {
  return SameLabel(label, "windows-1252") || SameLabel(label, "cp1252") || SameLabel(label, "x-cp1252");
}

// The byte order a UTF-16 label fixes; kEither: the text's byte order mark says, else its bytes.
enum class Utf16Order { kNotUtf16, kEither, kBig, kLittle };

Utf16Order Utf16OrderOf(std::string_view label) {
  if (SameLabel(label, "utf-16") || SameLabel(label, "utf16") || SameLabel(label, "ucs-2") ||
      SameLabel(label, "unicode")) {
    return Utf16Order::kEither;
  }
  if (SameLabel(label, "utf-16be") || SameLabel(label, "unicodefffe")) return Utf16Order::kBig;
  if (SameLabel(label, "utf-16le")) return Utf16Order::kLittle;
  return Utf16Order::kNotUtf16;
}

// UnitsToUtf8 writes the UTF-8 of |count| UTF-16 units, the k-th given by |unit|(k), into |out|
// (|capacity| bytes) and its length into |length|. False on an unpaired surrogate or when the
// text does not fit.
template <typename UnitAt>
bool UnitsToUtf8(size_t count, const UnitAt& unit, char* out, size_t capacity, size_t* length) {
  size_t n = 0;
  for (size_t i = 0; i < count; ++i) {
    uint32_t c = unit(i);
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 == count) return false;
      const uint32_t low = unit(i + 1);
      if (low < 0xDC00 || low > 0xDFFF) return false;
      c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
      ++i;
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

// Utf16BytesToUtf8 reads UTF-16 bytes: a leading byte order mark is dropped and, for a label
// that fixes no order, decides it; without a mark the order is the one whose high bytes are the
// more often zero (the text's Latin letters, digits, blanks and line ends), and big-endian on a
// tie, as RFC 2781 reads an unmarked text.
bool Utf16BytesToUtf8(Utf16Order order, std::string_view bytes, char* out, size_t capacity, size_t* length) {
  if (bytes.size() % 2 != 0) return false;
  const auto byte = [&bytes](size_t i) { return static_cast<uint8_t>(bytes[i]); };
  bool big = order != Utf16Order::kLittle;
  size_t start = 0;
  if (bytes.size() >= 2) {
    const bool markBig = byte(0) == 0xFE && byte(1) == 0xFF;
    const bool markLittle = byte(0) == 0xFF && byte(1) == 0xFE;
    if (order == Utf16Order::kEither && (markBig || markLittle)) big = markBig;
    if ((big && markBig) || (!big && markLittle)) start = 2;
  }
  if (order == Utf16Order::kEither && start == 0) {
    size_t zeroEven = 0, zeroOdd = 0;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
      zeroEven += byte(i) == 0 ? 1 : 0;
      zeroOdd += byte(i + 1) == 0 ? 1 : 0;
    }
    big = zeroEven >= zeroOdd;
  }
  const auto unit = [&](size_t k) -> uint32_t {
    const size_t at = start + 2 * k;
    return big ? (uint32_t{byte(at)} << 8) | byte(at + 1) : (uint32_t{byte(at + 1)} << 8) | byte(at);
  };
  return UnitsToUtf8((bytes.size() - start) / 2, unit, out, capacity, length);
}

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
  return korvalin::Utf8ToUtf16(utf8, out, capacity, length);
}

bool Utf16ToUtf8(const char16_t* utf16, size_t count, char* out, size_t capacity, size_t* length) {
  return UnitsToUtf8(count, [utf16](size_t k) -> uint32_t { return utf16[k]; }, out, capacity, length);
}

bool ConvertToUtf8(std::string_view charset, std::string_view bytes, char* out, size_t capacity, size_t* length) {
  if (IsUtf8Label(charset)) return IsValidUtf8(bytes) && CopyOut(bytes, out, capacity, length);
  if (IsWindows1252Label(charset)) return Utf8FromCp1252(bytes, out, capacity, length);
  const Utf16Order order = Utf16OrderOf(charset);
  if (order != Utf16Order::kNotUtf16) return Utf16BytesToUtf8(order, bytes, out, capacity, length);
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

bool Utf8ToHostText(std::string_view utf8, char* out, size_t capacity, size_t* length) {
  if (!HostReadsWindows1252()) return SystemHostText(utf8, out, capacity, length);
  size_t n = 0;
  for (size_t i = 0; i < utf8.size();) {
    const int32_t c = NextCodePoint(utf8, &i);
    int b = c < 0 ? -1 : Cp1252ByteOf(static_cast<uint32_t>(c));
    if (c < 0) ++i;  // a byte that starts no character
    // The five code points that stand for Windows-1252's unassigned bytes are no text of a mail.
    if (b < 0 || c == 0x81 || c == 0x8D || c == 0x8F || c == 0x90 || c == 0x9D) b = kHostReplacement;
    if (n == capacity) return false;
    out[n++] = static_cast<char>(b);
  }
  *length = n;
  return true;
}

}  // namespace korvalin::platform
