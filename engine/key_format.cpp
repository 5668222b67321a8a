#include "engine/key_format.h"

#include <cstring>

#include "base/byte_order.h"

namespace korvalin {

KeyHeader KeyHeaderFromFile(const uint8_t* b) {
  KeyHeader h;
  h.version = LoadBigEndianSigned32(b + kOffsetVersion);
  h.year = LoadBigEndianSigned32(b + kOffsetYear);
  h.extraTextLength = LoadBigEndianSigned32(b + kOffsetExtraTextLength);
  std::memcpy(h.extraText, b + kOffsetExtraText, sizeof h.extraText);
  h.keyNameLength = LoadBigEndianSigned32(b + kOffsetKeyNameLength);
  std::memcpy(h.keyName, b + kOffsetKeyName, sizeof h.keyName);
  std::memcpy(h.opaque80, b + 80, sizeof h.opaque80);
  h.keyLength = LoadBigEndianSigned32(b + kOffsetKeyLength);
  h.keyPosition = LoadBigEndianSigned32(b + kOffsetKeyPosition);
  h.useCount = LoadBigEndianSigned32(b + kOffsetUseCount);
  std::memcpy(h.opaque100, b + 100, sizeof h.opaque100);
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
