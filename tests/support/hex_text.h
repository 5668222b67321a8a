// HexOf: the upper-case hexadecimal text of some bytes, as the card methods hand a certificate
// back and take it in. Written here on its own, not with the product's table, so that a test
// compares the product's text with an independent one. Header only and free of GoogleTest: the
// Windows tests use it too.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvalin::testing {

inline std::string HexOf(const std::vector<uint8_t>& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (uint8_t b : bytes) {
    text += kDigits[b >> 4];
    text += kDigits[b & 15];
  }
  return text;
}

}  // namespace korvalin::testing
