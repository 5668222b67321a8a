// ASCII case: header names, parameters, charset labels and file names compare without regard to
// the case of ASCII letters; every other byte compares as it is.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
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

}  // namespace korvalin
