// Loads and stores that name their byte order. Every number stored in a file or block of the
// system is big-endian; these helpers work on bytes and never depend on the host's order.
#pragma once

#include <cstdint>

namespace korvalin {

inline uint32_t LoadBigEndian32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

inline uint16_t LoadBigEndian16(const uint8_t* p) {
  return static_cast<uint16_t>((p[0] << 8) | p[1]);
}

inline void StoreBigEndian32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

inline void StoreBigEndian16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

// Signed views of the same fields (two's complement, defined for every bit pattern).
inline int32_t LoadBigEndianSigned32(const uint8_t* p) { return static_cast<int32_t>(LoadBigEndian32(p)); }
inline void StoreBigEndianSigned32(uint8_t* p, int32_t v) { StoreBigEndian32(p, static_cast<uint32_t>(v)); }

}  // namespace korvalin
