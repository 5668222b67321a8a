// Hexadecimal text: the one table of digits every subsystem writes with, and the readers of
// digits. Stored formats and the strict quoted-printable decoder read digits by older, looser rules
// than HexDigitValue; each keeps its own reader here, named for what it gives, so that what a
// stored field or an escape holds reads as before.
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

// HexDigitValue is the value of a hexadecimal digit of either case, or -1 for any other byte.
constexpr int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// HexDigitFromA: code - 55 for every byte from 'A' (65) upward, code - 48 below, both modulo
// 2^32. "0"-"9" and upper-case "A"-"F" read as digits; lower case and other bytes give values
// outside 0-15 that the caller's arithmetic wraps, as the stored key fields always have.
inline uint32_t HexDigitFromA(char c) {
  const uint32_t code = static_cast<uint8_t>(c);
  return code >= 'A' ? code - 55u : code - 48u;
}

// HexDigitAToF: code - 55 for the upper-case letters "A"-"F" only, code - 48 for every other
// byte, modulo 2^32: the rule of the strict quoted-printable decoder's escapes.
inline uint32_t HexDigitAToF(char c) {
  const uint32_t code = static_cast<uint8_t>(c);
  return code >= 'A' && code <= 'F' ? code - 55u : code - 48u;
}

// HexWordFromA reads the 8 characters at |text| by HexDigitFromA, high digit first, into a
// 32-bit value that wraps. REQUIRES: 8 readable characters.
inline uint32_t HexWordFromA(const char* text) {
  uint32_t value = 0;
  for (int i = 0; i < 8; ++i) value = value * 16u + HexDigitFromA(text[i]);
  return value;
}

}  // namespace korvalin
