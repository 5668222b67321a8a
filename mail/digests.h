// The computations behind the digest and self-test methods: hexadecimal text, the SHA-1 digest
// in hexadecimal, and the Base64 round trip in fixed areas.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/status.h"
#include "mail/sha1.h"

namespace korvalin {

inline constexpr size_t kSha1HexLength = 2 * kSha1DigestSize;  // 40 digits
// The three work areas of the Base64 round trip each hold this many bytes.
inline constexpr size_t kBase64TestArea = 500;
// The largest input whose Base64 text fits the area: 4 * ceil(375 / 3) = 500.
inline constexpr size_t kBase64TestMaxInput = 375;

// HexadecimalText writes two upper-case digits for each of the |n| bytes, high half first:
// exactly 2 * n characters into |out|, no NUL.
void HexadecimalText(const uint8_t* data, size_t n, char* out);

// Sha1Text writes the 40 upper-case hexadecimal digits of the SHA-1 digest of |n| bytes, in the
// digest's byte order, into |out|; no NUL.
void Sha1Text(const uint8_t* data, size_t n, char out[kSha1HexLength]);

// Base64RoundTrip copies |n| bytes into a 500-byte area, Base64-encodes them into a second one,
// decodes that into |out| (a third), then sets out[5] to 0. |outLength| receives the number of
// decoded bytes, so the sixth byte comes back as a NUL for inputs of six bytes or more; shorter
// inputs come back unchanged.
// Status: the decoder's result, 0 (1 would mean more than 500 decoded bytes, which cannot
// happen); -2 with |outLength| 0 when the Base64 text of the input would not fit its area
// (inputs over 375 bytes). No area is read before it is written.
// REQUIRES: |out| holds kBase64TestArea bytes.
[[nodiscard]] Status Base64RoundTrip(const uint8_t* data, size_t n, uint8_t* out, size_t* outLength);

}  // namespace korvalin
