// What the two sides of the character set converter share (charset_convert_posix.cpp: iconv and
// ICU; charset_convert_windows.cpp: the code pages of Windows), and what each side provides to
// charset_convert.cpp. Only those three files include it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "base/ascii.h"
#include "base/utf8.h"

namespace korvalin::platform::charset_system {

inline bool SameLabel(std::string_view a, std::string_view b) { return EqualNoCaseAscii(a, b); }

// A charset label is a short token of letters, digits and "-_.:()"; anything else (a "/" that
// would hand the converter options, a blank, a NUL) names no charset.
inline bool PlausibleLabel(std::string_view label) {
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
inline int32_t NextCodePoint(std::string_view s, size_t* i) {
  uint32_t c = 0;
  const size_t n = DecodeUtf8(s, *i, &c);
  if (n == 0) return -1;
  *i += n;
  return static_cast<int32_t>(c);
}

inline bool IsAscii(std::string_view s) {
  for (const char c : s) {
    if (static_cast<uint8_t>(c) >= 0x80) return false;
  }
  return true;
}

inline bool CopyOut(std::string_view s, char* out, size_t capacity, size_t* length) {
  if (s.size() > capacity) return false;
  if (!s.empty()) std::memcpy(out, s.data(), s.size());
  *length = s.size();
  return true;
}

// Units of UTF-16 that |utf8| needs, at most.
inline size_t Utf16Room(std::string_view utf8) { return utf8.size() + 1; }

// SystemToUtf8 and SystemFromUtf8 are the conversions of the system's converter, for the
// charsets that charset_convert.cpp does not read itself (UTF-8, Windows-1252, UTF-16); their
// contracts are ConvertToUtf8's and ConvertFromUtf8's.
bool SystemToUtf8(std::string_view charset, std::string_view bytes, char* out, size_t capacity, size_t* length);
bool SystemFromUtf8(std::string_view charset, std::string_view utf8, char* out, size_t capacity, size_t* length,
                    size_t* problem);

// HostReadsWindows1252 says whether the host's code page is Windows-1252 (always on POSIX, where
// the host is the test double; on Windows when the ANSI code page is 1252), which
// charset_convert.cpp then writes itself; SystemHostText is Utf8ToHostText for any other.
bool HostReadsWindows1252();
bool SystemHostText(std::string_view utf8, char* out, size_t capacity, size_t* length);

}  // namespace korvalin::platform::charset_system
