#include "engine/key_format.h"

#include <cassert>
#include <cstring>

#include "base/byte_order.h"
#include "base/byte_reader.h"

namespace korvalin {

KeyHeader KeyHeaderFromFile(const uint8_t* b) {
  // The fields are read in file order; the reads cannot fail, since the record is the header's
  // whole size, and the static_asserts of the format header keep the order and the offsets one.
  ByteReader r(b, kKeyHeaderSize);
  KeyHeader h;
  const bool whole = r.ReadBigEndianSigned32(&h.version) && r.ReadBigEndianSigned32(&h.year) &&
               r.ReadBigEndianSigned32(&h.extraTextLength) &&
               r.CopyBytes(h.extraText, sizeof h.extraText) &&
               r.ReadBigEndianSigned32(&h.keyNameLength) &&
               r.CopyBytes(h.keyName, sizeof h.keyName) &&
               r.CopyBytes(h.opaque80, sizeof h.opaque80) &&
               r.ReadBigEndianSigned32(&h.keyLength) && r.ReadBigEndianSigned32(&h.keyPosition) &&
               r.ReadBigEndianSigned32(&h.useCount) &&
               r.CopyBytes(h.opaque100, sizeof h.opaque100);
  assert(whole);
  (void)whole;
  return h;
}

void KeyHeaderToFile(const KeyHeader& h, uint8_t* b) {
  StoreBigEndianSigned32(b + kOffsetVersion, h.version);
  StoreBigEndianSigned32(b + kOffsetYear, h.year);
  StoreBigEndianSigned32(b + kOffsetExtraTextLength, h.extraTextLength);
  std::memcpy(b + kOffsetExtraText, h.extraText, sizeof h.extraText);
  StoreBigEndianSigned32(b + kOffsetKeyNameLength, h.keyNameLength);
  std::memcpy(b + kOffsetKeyName, h.keyName, sizeof h.keyName);
  std::memcpy(b + 80, h.opaque80, sizeof h.opaque80);
  StoreBigEndianSigned32(b + kOffsetKeyLength, h.keyLength);
  StoreBigEndianSigned32(b + kOffsetKeyPosition, h.keyPosition);
  StoreBigEndianSigned32(b + kOffsetUseCount, h.useCount);
  std::memcpy(b + 100, h.opaque100, sizeof h.opaque100);
}

}  // namespace korvalin
