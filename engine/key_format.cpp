#include "engine/key_format.h"

#include <cassert>
#include <cstring>

#include "base/byte_order.h"
#include "base/byte_reader.h"
#include "base/byte_writer.h"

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
  // The fields are written in file order into exactly the header's size: the writes cannot fail.
  ByteWriter w(b, kKeyHeaderSize);
  w.WriteBigEndianSigned32(h.version);
  w.WriteBigEndianSigned32(h.year);
  w.WriteBigEndianSigned32(h.extraTextLength);
  w.WriteBytes(h.extraText, sizeof h.extraText);
  w.WriteBigEndianSigned32(h.keyNameLength);
  w.WriteBytes(h.keyName, sizeof h.keyName);
  w.WriteBytes(h.opaque80, sizeof h.opaque80);
  w.WriteBigEndianSigned32(h.keyLength);
  w.WriteBigEndianSigned32(h.keyPosition);
  w.WriteBigEndianSigned32(h.useCount);
  w.WriteBytes(h.opaque100, sizeof h.opaque100);
  assert(w.ok() && w.written() == kKeyHeaderSize);
}

}  // namespace korvalin
