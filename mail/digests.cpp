/*
 * Turns bytes into hexadecimal text, directly or through a SHA-1 digest, and runs input through
 * the Base64 encoder and back by way of fixed stack areas.
 */
#include "mail/digests.h"

#include <cstring>

#include "base/hex.h"
#include "mail/codecs.h"

namespace korvalin {

void HexadecimalText(const uint8_t* data, size_t n, char* out) { HexText(data, n, out); }

void Sha1Text(const uint8_t* data, size_t n, char out[kSha1HexLength]) {
  uint8_t digest[kSha1DigestSize];
  Sha1Digest(data, n, digest);
  HexadecimalText(digest, kSha1DigestSize, out);
}

Status Base64RoundTrip(const uint8_t* data, size_t n, uint8_t* out, size_t* outLength) {
  *outLength = 0;
  // The copy keeps room for a NUL; the encoder then refuses anything over 375 bytes anyway.
  if (n >= kBase64TestArea) return kStatusOutputTooSmall;
  uint8_t copy[kBase64TestArea];
  if (n > 0) std::memcpy(copy, data, n);
  // n is at most 499 here, so the NUL fits; the encoder is given n and leaves it out.
  copy[n] = 0;
  uint8_t encoded[kBase64TestArea];
  size_t encodedLength = 0;
  const Status encoding = Base64Encode(copy, n, encoded, sizeof encoded, &encodedLength);
  if (encoding != kStatusOk) return encoding;
  // Holds the room in |out| going in and the decoded count coming back.
  size_t produced = kBase64TestArea;
  Base64DecodeState state;
  const Status decoding = Base64Decode(encoded, encodedLength, out, &produced, &state, nullptr);
  // Runs before the status check, so a failed decode changes this byte too.
  out[5] = 0;
  if (decoding != kStatusOk) return decoding;
  *outLength = produced;
  return kStatusOk;
}

}  // namespace korvalin
