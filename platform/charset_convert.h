// Character sets through the system's converter: iconv and ICU's normaliser on POSIX
// (charset_convert_posix.cpp), MultiByteToWideChar / WideCharToMultiByte and NormalizeString on
// Windows (charset_convert_windows.cpp). Every conversion of text between a named character set
// and UTF-8 goes through here. The only other tables of characters are Windows-1252's in
// base/cp1252.cpp (the host's texts, read alike on every system) and the envelope's letters that
// travel between Windows-1252 and Mac OS Roman bytes (engine/byte_kernels.cpp).
//
// Outputs are bounded: each function writes at most |capacity| bytes at |out|, adds no NUL, and
// fails (false) rather than cutting a text short.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace korvalin::platform {

// ConvertToUtf8 converts |bytes| from the character set named |charset| (a MIME label in any
// case: "iso-8859-2", "Windows-1251", "koi8-r", "Shift_JIS", "ISO-2022-JP", "UTF-7",
// "ks_c_5601-1987", ...) into UTF-8 at |out|; |*length| receives the length. UTF-16 ("utf-16",
// "utf-16le", "utf-16be") takes its byte order from a leading byte order mark, which is dropped,
// else from its label, else from the half of its units that is more often zero (big-endian on a
// tie). False when the system does not know the charset, when |bytes| are not a valid text in
// it, or when the result does not fit |capacity|.
bool ConvertToUtf8(std::string_view charset, std::string_view bytes, char* out, size_t capacity,
                   size_t* length);

// ConvertFromUtf8 converts the UTF-8 text |utf8| into the character set |charset|. False when
// the text is not valid UTF-8, holds a character the charset cannot hold, the charset is
// unknown, or the result does not fit; then |*problem| (when given) is the byte offset in |utf8|
// of the first character that could not be converted (|utf8.size()| for an unknown charset or a
// result that does not fit).
bool ConvertFromUtf8(std::string_view charset, std::string_view utf8, char* out, size_t capacity,
                     size_t* length, size_t* problem = nullptr);

// kHostReplacement is the one character that stands, in text handed to the host, for a character
// that the host's code page cannot hold (and for bytes that were not UTF-8).
inline constexpr char kHostReplacement = '?';

// Utf8ToHostText converts UTF-8 text into the host's code page: Windows-1252 on POSIX, the ANSI
// code page on Windows (no best-fit look-alikes), with kHostReplacement for every character the
// code page cannot hold. The result is never longer than |utf8|; false only when it does not fit
// |capacity|.
bool Utf8ToHostText(std::string_view utf8, char* out, size_t capacity, size_t* length);

// MacRomanToUtf8 turns Mac OS Roman bytes (every one a character) into UTF-8 in |utf8|; false,
// with |utf8| empty, when the system cannot convert them.
bool MacRomanToUtf8(std::string_view macRoman, std::string* utf8);

// NormalizeNfc writes the canonical composition (NFC) of the valid UTF-8 text |utf8|. False for
// text that is not valid UTF-8 or a result that does not fit.
bool NormalizeNfc(std::string_view utf8, char* out, size_t capacity, size_t* length);

// FoldCaseUtf8 writes the simple case folding of the valid UTF-8 text |utf8|, so that two names
// that differ only in letter case fold to the same bytes, as a Windows folder compares them.
// False for text that is not valid UTF-8 or a result that does not fit.
bool FoldCaseUtf8(std::string_view utf8, char* out, size_t capacity, size_t* length);

// IsValidUtf8 says whether |bytes| are strict UTF-8: no overlong form, no surrogate, nothing
// beyond U+10FFFF.
bool IsValidUtf8(std::string_view bytes);

// Utf8ToUtf16 and Utf16ToUtf8 convert between the two forms of Unicode (UTF-16 in the order of
// the machine, as the wide Windows API takes it); |capacity| and |*length| count units of the
// output. False for input that is not valid or output that does not fit.
bool Utf8ToUtf16(std::string_view utf8, char16_t* out, size_t capacity, size_t* length);
bool Utf16ToUtf8(const char16_t* utf16, size_t count, char* out, size_t capacity, size_t* length);

}  // namespace korvalin::platform
