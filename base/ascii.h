// ASCII case: header names, parameters, charset labels and file names compare without regard to
// the case of ASCII letters; every other byte compares as it is.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace korvalin {

namespace ascii_internal {
constexpr std::array<uint8_t, 256> MakeUpperTable() {
  std::array<uint8_t, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = static_cast<uint8_t>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
  return table;
}
inline constexpr std::array<uint8_t, 256> kUpper = MakeUpperTable();
}  // namespace ascii_internal

// IsBlank: a space or a tab, the blanks of header fields; IsLineEnd: a CR or an LF.
inline bool IsBlank(char c) { return c == ' ' || c == '\t'; }
inline bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// FoldAscii is |c| with an ASCII lower-case letter made upper-case.
inline uint8_t FoldAscii(char c) { return ascii_internal::kUpper[static_cast<uint8_t>(c)]; }

// EqualNoCaseAscii compares |n| bytes of |a| and |b| without regard to ASCII case.
inline bool EqualNoCaseAscii(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

inline bool EqualNoCaseAscii(std::string_view a, std::string_view b) {
  return a.size() == b.size() && EqualNoCaseAscii(a.data(), b.data(), a.size());
}

// LowerAscii is |c| with an ASCII upper-case letter made lower-case; every other byte as it is.
inline char LowerAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// StartsWithNoCaseAscii says whether |text| begins with |prefix|, ASCII case aside.
inline bool StartsWithNoCaseAscii(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && EqualNoCaseAscii(text.data(), prefix.data(), prefix.size());
}

// FindNoCaseAscii is the first position at or after |from| where |needle| occurs in |text|, ASCII
// case aside, or std::string_view::npos. An empty needle is found at |from| when from <= size.
inline size_t FindNoCaseAscii(std::string_view text, std::string_view needle, size_t from) {
  if (needle.size() > text.size() || from > text.size() - needle.size()) return std::string_view::npos;
  if (needle.empty()) return from;
  const size_t last = text.size() - needle.size();  // last candidate position
  const char* base = text.data();
  const uint8_t first = FoldAscii(needle[0]);
  const size_t rest = needle.size() - 1;
  if (first < 'A' || first > 'Z') {
    // The first byte has only one form: let memchr find the candidates.
    size_t i = from;
    while (i <= last) {
      const void* hit = std::memchr(base + i, needle[0], last - i + 1);
      if (hit == nullptr) return std::string_view::npos;
      i = static_cast<size_t>(static_cast<const char*>(hit) - base);
      if (EqualNoCaseAscii(base + i + 1, needle.data() + 1, rest)) return i;
      ++i;
    }
    return std::string_view::npos;
  }
  for (size_t i = from; i <= last; ++i) {
    if (FoldAscii(base[i]) == first && EqualNoCaseAscii(base + i + 1, needle.data() + 1, rest)) return i;
  }
  return std::string_view::npos;
}

}  // namespace korvalin
