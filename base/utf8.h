// UTF-8, one character at a time: the one strict reader and writer of the project's UTF-8, and
// the character boundaries that texts are cut at.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvalin {

// DecodeUtf8 reads the strict UTF-8 character at |text|[at] (no overlong form, no surrogate,
// nothing past U+10FFFF; at < text.size()): its length in bytes, 1 to 4, with the character in
// *codePoint; 0, with *codePoint untouched, when the bytes there start no such character.
size_t DecodeUtf8(std::string_view text, size_t at, uint32_t* codePoint);

// EncodeUtf8 writes the UTF-8 form of |codePoint| (at most U+10FFFF, no surrogate) to |out|
// and returns its length, 1 to 4 bytes.
size_t EncodeUtf8(uint32_t codePoint, char out[4]);

// AppendUtf8 appends the UTF-8 form of |codePoint| (at most U+10FFFF, no surrogate) to |out|.
void AppendUtf8(uint32_t codePoint, std::string* out);

// Utf8SequenceLength is the length of the sequence that starts at |text|[i] by its lead byte and
// continuation bytes alone (overlong and surrogate forms included), 1 for a byte that starts none.
size_t Utf8SequenceLength(std::string_view text, size_t i);

// Utf8PrefixLength is the length of the longest prefix of |text| of at most |max| bytes that
// ends at a character boundary of UTF-8 (bytes that start no sequence count as one each).
size_t Utf8PrefixLength(std::string_view text, size_t max);

// Utf8CharacterCount counts the characters of |text| as Utf8PrefixLength delimits them.
size_t Utf8CharacterCount(std::string_view text);

// Utf8ToUtf16 writes the UTF-16 form of |utf8| (a surrogate pair for each character past
// U+FFFF) into |out|, |capacity| units, and its count into *length. False for bytes that are not
// strict UTF-8 (DecodeUtf8) or a form longer than |capacity|; |out| may then hold a part.
bool Utf8ToUtf16(std::string_view utf8, char16_t* out, size_t capacity, size_t* length);

}  // namespace korvalin
