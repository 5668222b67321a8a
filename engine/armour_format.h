// The text armour block that carries a pad-cipher block inside a mail:
//
//   "#BINASCII1#" CRLF
//   symbols, 60 on the first line and 61 on every further line, lines joined by CRLF
//   CRLF "#ENDBINASCII1#" CRLF
//   spaces: 2 * (S/60 - S/61), from sizing the block for S/60 line ends
//
// The S = 4 * ceil(n / 3) + 16 symbols are:
//   8   n, the data byte count, as upper-case hexadecimal digits, most significant first
//   4 per group of 3 data bytes b0 b1 b2 (a short final group completed with zero bytes):
//       v = b0 << 16 | b1 << 8 | b2; symbols for v & 63, v >> 6 & 63, v >> 12 & 63, v >> 18
//   8   the check value FFFFFFFF ^ (exclusive or of all data bytes), hexadecimal
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvalin {

inline constexpr char kArmourBegin[] = "#BINASCII1#";
inline constexpr char kArmourEnd[] = "#ENDBINASCII1#";

// Index 0 is the digit zero, index 63 the slash. Every peer exchanging blocks uses this order.
inline constexpr char kArmourAlphabet[] =
    "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz+/";
static_assert(sizeof kArmourAlphabet == 65);

inline constexpr size_t kArmourFirstLine = 60;  // symbols on the first line
inline constexpr size_t kArmourLine = 61;       // symbols on every further line
inline constexpr size_t kArmourFieldSymbols = 8;
inline constexpr uint32_t kArmourCheckStart = 0xFFFFFFFFu;

}  // namespace korvalin
