// Text encodings at the Windows edge: UTF-16 for the wide API, the ANSI code page for the host.
#include "platform/unicode.h"

#include <windows.h>

#include <climits>
#include <cstring>

#include "base/utf8.h"

namespace korvalin::platform {

namespace {

// Into |wide| from code page |page| (the ANSI one: UTF-8 goes through base's Utf8ToUtf16).
bool ToWide(UINT page, DWORD flags, std::string_view text, std::wstring* wide) {
  wide->clear();
  if (text.empty()) return true;
  if (text.size() > static_cast<size_t>(INT_MAX)) return false;
  const int n = static_cast<int>(text.size());
  const int length = MultiByteToWideChar(page, flags, text.data(), n, nullptr, 0);
  if (length <= 0) return false;
  wide->resize(static_cast<size_t>(length));
  if (MultiByteToWideChar(page, flags, text.data(), n, wide->data(), length) != length) {
    wide->clear();
    return false;
  }
  return true;
}

// From |wide| into code page |page|. For UTF-8, WC_ERR_INVALID_CHARS refuses an unpaired
// surrogate; for the ANSI page, a character without a byte there is refused (no '?' in its place).
bool FromWide(UINT page, std::wstring_view wide, std::string* text) {
  text->clear();
  if (wide.empty()) return true;
  if (wide.size() > static_cast<size_t>(INT_MAX)) return false;
  const int n = static_cast<int>(wide.size());
  const DWORD flags = page == CP_UTF8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  BOOL defaulted = FALSE;
  BOOL* lossy = page == CP_UTF8 ? nullptr : &defaulted;
  const int length = WideCharToMultiByte(page, flags, wide.data(), n, nullptr, 0, nullptr, lossy);
  if (length <= 0 || defaulted) return false;
  text->resize(static_cast<size_t>(length));
  if (WideCharToMultiByte(page, flags, wide.data(), n, text->data(), length, nullptr, lossy) !=
          length ||
      defaulted) {
    text->clear();
    return false;
  }
  return true;
}

bool IsSeparator(wchar_t c) { return c == L'\\' || c == L'/'; }

}  // namespace

bool Utf8ToWide(std::string_view utf8, std::wstring* wide) {
  // No more UTF-16 units than UTF-8 bytes; wchar_t is a UTF-16 unit on Windows.
  static_assert(sizeof(wchar_t) == sizeof(char16_t));
  wide->resize(utf8.size());
  size_t units = 0;
  if (!korvalin::Utf8ToUtf16(utf8, reinterpret_cast<char16_t*>(wide->data()), wide->size(), &units)) {
    wide->clear();
    return false;
  }
  wide->resize(units);
  return true;
}

bool WideToUtf8(std::wstring_view wide, std::string* utf8) {
  return FromWide(CP_UTF8, wide, utf8);
}

std::string WideToUtf8Mended(std::wstring_view wide) {
  std::string utf8;
  if (WideToUtf8(wide, &utf8)) return utf8;
  std::wstring mended(wide);
  for (size_t k = 0; k < mended.size(); ++k) {
    const bool high = mended[k] >= 0xD800 && mended[k] <= 0xDBFF;
    const bool low = mended[k] >= 0xDC00 && mended[k] <= 0xDFFF;
    if (high && k + 1 < mended.size() && mended[k + 1] >= 0xDC00 && mended[k + 1] <= 0xDFFF) {
      ++k;  // a pair
    } else if (high || low) {
      mended[k] = 0xFFFD;
    }
  }
  (void)WideToUtf8(mended, &utf8);
  return utf8;
}

bool AnsiToUtf8(std::string_view ansi, std::string* utf8) {
  std::wstring wide;
  if (!ToWide(CP_ACP, 0, ansi, &wide) || !WideToUtf8(wide, utf8)) {
    utf8->clear();
    return false;
  }
  return true;
}

bool Utf8ToAnsi(std::string_view utf8, std::string* ansi) {
  std::wstring wide;
  if (!Utf8ToWide(utf8, &wide) || !FromWide(CP_ACP, wide, ansi)) {
    ansi->clear();
    return false;
  }
  return true;
}

namespace {

// Whether |wide| comes back unchanged through the ANSI code page.
bool RoundTripsAnsi(std::wstring_view wide) {
  std::string ansi;
  std::wstring back;
  return FromWide(CP_ACP, wide, &ansi) && ToWide(CP_ACP, MB_ERR_INVALID_CHARS, ansi, &back) && back == wide;
}

}  // namespace

size_t FitHostCodePage(char* name, size_t length) {
  if (GetACP() == CP_UTF8) return length;
  const std::string_view text(name, length);
  std::wstring wide;
  if (Utf8ToWide(text, &wide) && RoundTripsAnsi(wide)) return length;
  size_t out = 0;
  for (size_t i = 0; i < length;) {
    const size_t n = Utf8SequenceLength(text, i);
    std::wstring one;
    if (Utf8ToWide(text.substr(i, n), &one) && RoundTripsAnsi(one)) {
      std::memmove(name + out, name + i, n);
      out += n;
    } else {
      name[out++] = '_';
    }
    i += n;
  }
  return out;
}

WidePath::WidePath(const char* path) {
  if (path == nullptr || !Utf8ToWide(path, &wide_)) {
    wide_.clear();
    return;
  }
  ok_ = true;
  // Below MAX_PATH (less the 12 characters a folder keeps for its 8.3 names) the path goes as it
  // is; a longer one only opens absolute and with the prefix that turns off the length limit.
  constexpr size_t kShortEnough = MAX_PATH - 12;
  if (wide_.size() < kShortEnough || wide_.rfind(L"\\\\?\\", 0) == 0) return;
  const DWORD length = GetFullPathNameW(wide_.c_str(), 0, nullptr, nullptr);
  if (length == 0) return;
  std::wstring full(length, L'\0');
  const DWORD written = GetFullPathNameW(wide_.c_str(), length, full.data(), nullptr);
  if (written == 0 || written >= length) return;
  full.resize(written);
  if (full.size() >= 2 && IsSeparator(full[0]) && IsSeparator(full[1])) {
    wide_ = L"\\\\?\\UNC\\" + full.substr(2);  // \\server\share\...
  } else {
    wide_ = L"\\\\?\\" + full;
  }
}

}  // namespace korvalin::platform
