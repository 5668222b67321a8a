// Windows-1252 <-> UTF-8: the character set of the host's texts and the one of terminals and
// files on other systems. Characters only; line ends are the caller's business.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/utf8.h"  // the UTF-8 side of the conversions

namespace korvalin {

// Cp1252Problem says where and why Cp1252FromUtf8 stopped.
struct Cp1252Problem {
  enum class Kind { kNone, kInvalidUtf8, kNotInCp1252 };
  Kind kind = Kind::kNone;
  size_t offset = 0;        // byte offset in the UTF-8 input
  uint32_t codePoint = 0;   // the character, for kNotInCp1252
};

// Cp1252FromUtf8 converts strict UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF) into Windows-1252, one byte per character, appending to |out|. U+0081, U+008D,
// U+008F, U+0090 and U+009D stand for the five bytes Windows-1252 leaves unassigned, so that
// every byte text survives Utf8FromCp1252 and back. False at the first character that is not
// valid UTF-8 or has no Windows-1252 byte; |problem| then says which, and |out| holds the
// conversion of what came before.
bool Cp1252FromUtf8(std::string_view utf8, std::string* out, Cp1252Problem* problem);
// The same into the |capacity| bytes at |out|, *length the bytes written; false also when they
// do not fit (|problem| then says kNone).
bool Cp1252FromUtf8(std::string_view utf8, char* out, size_t capacity, size_t* length, Cp1252Problem* problem);

// Utf8FromCp1252 converts Windows-1252 bytes into UTF-8, appending to |out|; every byte has a
// character, so it cannot fail.
void Utf8FromCp1252(std::string_view cp1252, std::string* out);
// The same into the |capacity| bytes at |out|, *length the bytes written; false when they do not
// fit (three bytes a character at most).
bool Utf8FromCp1252(std::string_view cp1252, char* out, size_t capacity, size_t* length);

// Cp1252CodePoint is the character of a Windows-1252 byte.
uint32_t Cp1252CodePoint(uint8_t byte);

// Cp1252ByteOf is the Windows-1252 byte of a character, or -1 when it has none (U+0081, U+008D,
// U+008F, U+0090 and U+009D have the five unassigned bytes, as Cp1252CodePoint gives them).
int Cp1252ByteOf(uint32_t codePoint);

}  // namespace korvalin
