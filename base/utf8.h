// UTF-8, one character at a time: the one strict reader and writer of the project's UTF-8.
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

}  // namespace korvalin
