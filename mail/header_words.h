// Decoding of the encoded words ("=?charset?B?...?=", "=?charset?Q?...?=") of a mail header text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvalin {

// CharsetHint: the charset named by the last encoded word whose charset was recognised.
enum class CharsetHint : int32_t {
  None = 0,
  Latin1 = 1,  // the name contains "iso-8859-1" (so also iso-8859-15)
  Utf8 = 2,    // the name contains "utf-8"
};

// The part of a word's charset name that is looked at.
inline constexpr size_t kCharsetNameMax = 100;

// DecodeHeaderWords writes |text| (read up to its first NUL) into |out| with every encoded word
// replaced by its decoded bytes, and returns the charset hint. Words are found anywhere, also
// inside other words, by case-insensitive search:
// - "=?" starts a word, the next "?" ends its charset name, and the encoding is Base64 only when
//   the next "?" follows after exactly one byte, an upper-case "B"; every other word is decoded
//   as quoted-printable (DecodeQuotedPrintable: "_" stays "_", lower-case hexadecimal is not
//   recognised). The encoded text runs up to the next "?=".
// - The charset name is noted before the rest of the word is checked.
// - Text between words, blanks between two adjacent words included, is kept byte for byte.
// - A "=?" without a later "?" or "?=" ends the decoding: the rest comes through unchanged.
// - No character set is converted; a decoded NUL ends the result there.
// The result is never longer than the text and is NUL-terminated in |out|; |length| receives its
// length. With |capacity| below length(text) + 1 the result is cut to capacity - 1 bytes
// (nothing is written when capacity is 0); nothing is written past |capacity|.
// REQUIRES: |out| does not overlap |text|.
CharsetHint DecodeHeaderWords(std::string_view text, char* out, size_t capacity, size_t* length);

// DecodeHeaderWordsToUtf8 gives |text| (read up to its first NUL) as a person reads it, in UTF-8
// (*utf8, replaced), with its encoded words decoded as mail programs write them and each word
// converted from its own charset:
// - "=?charset?B?...?=" and "=?charset?Q?...?=" in either case ("charset*language" too), found
//   anywhere; in Q, "_" is a blank and hexadecimal digits are of either case;
// - the blanks between two adjacent words are dropped, and the bytes of adjacent words of one
//   charset are joined before they are converted, so that a character split across two words
//   survives;
// - a word whose charset the system does not know, or whose bytes are not valid in it, and the
//   text outside words, are read as UTF-8 where valid, else as Windows-1252.
// Returns the hint that DecodeHeaderWords gives for |text|.
CharsetHint DecodeHeaderWordsToUtf8(std::string_view text, std::string* utf8);

}  // namespace korvalin
