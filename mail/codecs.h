// The byte-text routines shared by the MIME unpacker, the header word decoder and the digest
// methods: case-insensitive search, search limited to a header block, the start of a body,
// Base64, quoted-printable, and the folding of a few UTF-8 sequences into Windows-1252 bytes.
//
// Texts are views with an explicit length; callers that hold NUL-terminated texts pass the bytes
// up to the NUL. Positions are 32-bit signed indexes from 0, and -1 stands for no match, so a
// text searched by position holds at most 2^31 - 1 bytes (longer views are searched up to there).
// None of these routines keeps state between calls or allocates memory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/status.h"

namespace korvalin {

inline constexpr int32_t kNoMatch = -1;

// FindNoCase returns the position of the first match of |needle| in |text| at or after |start|,
// or -1. Only the ASCII letters a-z and A-Z compare equal to each other; every other byte,
// accented letters and 80-FF included, must match exactly. An empty needle matches at |start|
// when start <= length(text). A negative |start| counts as 0.
int32_t FindNoCase(std::string_view needle, std::string_view text, int32_t start);

// FindInHeader is FindNoCase limited to the header block that begins at |start|. The block ends
// at the first LF LF at or after |start|; only when the text holds no LF LF there does it end at
// the first CR LF CR LF; a text without either is all header. A match that begins exactly at the
// header end is inside; a match after it gives -1.
// Cost: the needle is never searched beyond the header end, but finding that end reads up to the
// first LF LF, or the whole text when there is none. Callers that walk many parts hand in the
// part's own extent, so the walk stays linear in the mail.
int32_t FindInHeader(std::string_view needle, std::string_view text, int32_t start);

// FindBodyStart returns the position of the first body byte: 4 after the first CR LF CR LF; else
// 2 after the first CR CR; else 2 after the first LF LF; else 0 (the whole text is body).
int32_t FindBodyStart(std::string_view text);

// Base64EncodedLength is 4 * ceil(n / 3), or SIZE_MAX when that does not fit a size_t.
size_t Base64EncodedLength(size_t n);

// Base64Encode writes the RFC 2045 encoding of |n| bytes (groups of three bytes to four
// characters, the last group padded with "=", no line breaks) into |out|, followed by a NUL only
// when |capacity| is greater than the encoded length. |needed| (optional) receives the encoded
// length, also on failure.
// Status: 0; -2 when |capacity| is below the encoded length (nothing is written).
[[nodiscard]] Status Base64Encode(const uint8_t* data, size_t n, uint8_t* out, size_t capacity,
                                  size_t* needed);

// Base64DecodeState: the decoder's progress, owned by the caller and zeroed before a new text.
struct Base64DecodeState {
  uint16_t phase = 0;        // symbols of the current group of four already taken, 0 to 3
  int32_t errorTotal = 0;    // bad characters over all calls with this record
  int32_t pendingPads = 0;   // "=" signs met since the last alphabet symbol
  uint8_t partialByte = 0;   // bits carried from the previous symbol into the next output byte
  uint8_t reserved = 0;      // carried unchanged
};

// Base64Decode decodes |n| input bytes into |out|, going on from |state|.
// Byte classes: the 64 symbols of the RFC 2045 alphabet; "=" (adds to the pending pads); TAB,
// LF, CR and space (ignored); every other byte is bad (counted and skipped). A symbol first turns
// the pending pads into bad characters. Pads at the end of the input are not bad, and the bits
// of an incomplete last group are dropped.
// |capacity| is in: the size of |out|; out: the number of bytes produced. |badCount| (optional)
// receives this call's bad characters, which are also added to state->errorTotal.
// Result: 0; -2 when the output would exceed the capacity: the call then stops with |out| filled
// to its capacity and leaves |capacity|, |state| and |badCount| unchanged. Never writes past
// the capacity.
[[nodiscard]] Status Base64Decode(const uint8_t* input, size_t n, uint8_t* out, size_t* capacity,
                                  Base64DecodeState* state, int32_t* badCount);

// DecodeQuotedPrintable decodes |n| input bytes into |out| and NUL-terminates the result;
// |produced| receives the number of bytes written before the NUL.
// Rules: "=" starts an escape (also inside one, which then starts afresh); other bytes outside
// an escape are copied; inside one, two bytes are collected: a pair that begins with CR is a soft
// line break and gives nothing, any other pair gives HexPairValue(first, second). An escape open
// at the end gives nothing. "_" is copied unchanged, lower-case hexadecimal is not recognised,
// and "=" followed by a bare LF takes the LF and the next byte as a pair.
// |capacity| is the size of |out|; the output never exceeds the input, so n + 1 always
// suffices. With less, the output is cut to capacity - 1 bytes (nothing when capacity is 0).
void DecodeQuotedPrintable(const uint8_t* input, size_t n, uint8_t* out, size_t capacity,
                           size_t* produced);

// DecodeQuotedPrintableLenient decodes quoted-printable as mail programs decode attachments:
// "=" and two hexadecimal digits of either case give a byte; "=" before a line end (CR LF or
// LF, after optional blanks) is a soft line break; any other "=" is kept.
// DecodeQuotedPrintableLenientPart decodes |in| from *at on into |out| until |room| bytes are
// out or the input ends, and moves *at past what it read; it stops only between two escapes, so
// the next call goes on exactly where this one stopped. Returns the count written.
size_t DecodeQuotedPrintableLenientPart(std::string_view in, size_t* at, uint8_t* out, size_t room);
// The whole of |in| into |out|, which holds in.size() bytes (the output is never longer).
size_t DecodeQuotedPrintableLenient(std::string_view in, uint8_t* out);

// HexPairValue returns (16 * v(first) + v(second)) modulo 256, where v(ch) is ch - 55 for the
// upper-case letters A to F and ch - 48 for every other byte taken as 0 to 255.
uint8_t HexPairValue(uint8_t first, uint8_t second);

// FoldUtf8 reads the text of |n| bytes at |in| up to its first NUL and writes it to |out|, with
// these UTF-8 pairs replaced by one Windows-1252 byte: C3 9F -> DF, C3 A0..A5 -> E0..E5,
// C3 A6 -> 9C, C3 A7..AF -> E7..EF, C3 B1..B6 -> F1..F6, C3 B8..BC -> F8..FC, C5 93 -> 9C,
// C2 B0 -> B0, C2 B5 -> B5. A lead byte C2, C3 or C5 followed by anything else, or ending the
// text, is dropped, and the byte after it is handled on its own. The result is NUL-terminated
// and its length returned.
// REQUIRES: |out| holds n + 1 bytes (the result is never longer than the input). |out| may be
// |in|: the folding works in place.
size_t FoldUtf8(const uint8_t* in, size_t n, uint8_t* out);

}  // namespace korvalin
