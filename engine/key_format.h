// The key header: the 224-byte record at the start of every key file and of every pad-cipher
// block. Its reader and its writer share this one description.
//
//   offset  size  field             (numbers: signed 32-bit, big-endian)
//        0     4  version           must be 1 for a block to decrypt
//        4     4  year              full calendar year; file name extension is year - 1900
//        8     4  extraTextLength
//       12    32  extraText         bytes, not interpreted
//       44     4  keyNameLength
//       48    32  keyName           bytes, not NUL-terminated
//       80     8  (opaque)
//       88     4  keyLength         key material bytes after the header
//       92     4  keyPosition       offset of the next unused key byte; keyLength: used up
//       96     4  useCount          encryptions made so far
//      100   124  (opaque)
//
// Key file:          header | keyLength bytes of key material (material byte p at offset 224 + p)
// Pad-cipher block:  header as it stood before the encryption, but with the new useCount
//                    | data[i] ^ key material[keyPosition + i]
// An encryption never goes past the key's end. Blocks made before that rule may have wrapped to
// the start of the material (byte (keyPosition + i) mod keyLength), and they still decrypt.
//
// Key folder layout: <key folder>Clefs<sep><keyName>.<year - 1900>, the master key named "Master".
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvalin {

inline constexpr size_t kKeyHeaderSize = 224;
inline constexpr size_t kKeyTextFieldSize = 32;

inline constexpr size_t kOffsetVersion = 0;
inline constexpr size_t kOffsetYear = 4;
inline constexpr size_t kOffsetExtraTextLength = 8;
inline constexpr size_t kOffsetExtraText = 12;
inline constexpr size_t kOffsetKeyNameLength = 44;
inline constexpr size_t kOffsetKeyName = 48;
inline constexpr size_t kOffsetKeyLength = 88;
inline constexpr size_t kOffsetKeyPosition = 92;
inline constexpr size_t kOffsetUseCount = 96;

inline constexpr int32_t kKeyVersion = 1;
inline constexpr char kKeySubfolder[] = "Clefs";
inline constexpr char kMasterKeyName[] = "Master";

// A key name taken from a block header for a path is at most this long; a key comment shows at
// most kCommentNameMax bytes of it.
inline constexpr int32_t kPathNameMax = 63;
inline constexpr int32_t kCommentNameMax = 40;

// KeyHeader holds a header with its numbers in host order; every other byte is carried exactly
// as it was read. Convert only with KeyHeaderFromFile and KeyHeaderToFile.
struct KeyHeader {
  int32_t version;
  int32_t year;
  int32_t extraTextLength;
  uint8_t extraText[kKeyTextFieldSize];
  int32_t keyNameLength;
  uint8_t keyName[kKeyTextFieldSize];
  uint8_t opaque80[8];
  int32_t keyLength;
  int32_t keyPosition;
  int32_t useCount;
  uint8_t opaque100[124];
};

static_assert(sizeof(KeyHeader) == kKeyHeaderSize, "KeyHeader must be exactly 224 bytes");
static_assert(offsetof(KeyHeader, extraText) == kOffsetExtraText);
static_assert(offsetof(KeyHeader, keyNameLength) == kOffsetKeyNameLength);
static_assert(offsetof(KeyHeader, keyName) == kOffsetKeyName);
static_assert(offsetof(KeyHeader, keyLength) == kOffsetKeyLength);
static_assert(offsetof(KeyHeader, keyPosition) == kOffsetKeyPosition);
static_assert(offsetof(KeyHeader, useCount) == kOffsetUseCount);

// KeyHeaderFromFile decodes 224 bytes in file order.
KeyHeader KeyHeaderFromFile(const uint8_t* bytes);

// KeyHeaderToFile encodes |header| into 224 bytes in file order; the inverse of KeyHeaderFromFile.
void KeyHeaderToFile(const KeyHeader& header, uint8_t* bytes);

// YearExtension is year - 1900 with two's complement wrap (defined for every stored value).
inline int32_t YearExtension(int32_t year) {
  return static_cast<int32_t>(static_cast<uint32_t>(year) - 1900u);
}

// KeyBytesLeft is keyLength - keyPosition: how many key bytes encryptions may still take from
// the key (0: used up). -1 when the header cannot supply key bytes at all: keyLength not
// positive, or keyPosition outside 0..keyLength.
inline int64_t KeyBytesLeft(const KeyHeader& header) {
  if (header.keyLength <= 0 || header.keyPosition < 0 || header.keyPosition > header.keyLength) {
    return -1;
  }
  return static_cast<int64_t>(header.keyLength) - header.keyPosition;
}

// ClampedLength is a stored length field made usable: negative counts as 0, at most |max|.
inline int32_t ClampedLength(int32_t length, int32_t max) {
  return length < 0 ? 0 : (length > max ? max : length);
}

}  // namespace korvalin
