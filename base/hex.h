// Hexadecimal text: the one table of digits every subsystem writes with.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvalin {

inline constexpr char kHexDigits[] = "0123456789ABCDEF";

// HexText writes two upper-case digits for each of the |n| bytes, high half first: exactly
// 2 * n characters into |out|, no NUL.
inline void HexText(const uint8_t* data, size_t n, char* out) {
  for (size_t i = 0; i < n; ++i) {
    out[2 * i] = kHexDigits[data[i] >> 4];
    out[2 * i + 1] = kHexDigits[data[i] & 0x0F];
  }
}

}  // namespace korvalin
