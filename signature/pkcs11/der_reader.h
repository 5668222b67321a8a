// ReadDerElement: one DER element off a ByteReader, the step of every DER walk of the card
// library. The element's header (tag, then length) and its contents are read through the
// reader's bounded reads, so a walk never leaves the bytes it was given.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/byte_reader.h"

namespace korvalin::pkcs11 {

// The longest long-form length taken: four bytes, far beyond any element the library meets.
inline constexpr size_t kMaxDerLengthBytes = 4;

// ReadDerElement reads one element of type |tag| from |in| and hands its contents out in
// |*contents|, a reader bounded to them; |in| moves past the element. The length is taken in
// the short form (0-127) or the long form of one to four bytes; an indefinite length (0x80)
// counts as running to the end of |in|, so that no looser encoding a verifier might accept
// slips past a check. False, with |in| where it was, for another tag, a length of more than four
// bytes, or contents longer than what is left.
[[nodiscard]] inline bool ReadDerElement(ByteReader* in, uint8_t tag, ByteReader* contents) {
  ByteReader at = *in;
  uint8_t found = 0;
  uint8_t first = 0;
  if (!at.ReadU8(&found) || found != tag || !at.ReadU8(&first)) return false;
  size_t length = first;
  if (first == 0x80) {
    length = at.remaining();
  } else if (first > 0x80) {
    const size_t bytes = first & 0x7F;
    if (bytes > kMaxDerLengthBytes) return false;
    length = 0;
    for (size_t i = 0; i < bytes; ++i) {
      uint8_t byte = 0;
      if (!at.ReadU8(&byte)) return false;
      length = (length << 8) | byte;
    }
  }
  if (!at.ReadChild(length, contents)) return false;
  *in = at;
  return true;
}

}  // namespace korvalin::pkcs11
