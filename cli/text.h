// The command's text edge: what people and scripts type and read is UTF-8 with LF (or CR LF)
// line ends; what the library and the host exchange is Windows-1252 with CR LF.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace korvalin::cli {

// HostTextFromUtf8 turns UTF-8 text into the host's form: a leading byte order mark is dropped,
// every LF not already after a CR becomes CR LF, every character becomes its Windows-1252 byte.
// False for input that is not valid UTF-8 or holds a character Windows-1252 cannot hold;
// |error| then names the character (or byte) and its line and column, counted from 1 in
// characters, and |host| is unspecified.
bool HostTextFromUtf8(std::string_view utf8, std::string* host, std::string* error);

// Utf8FromHostText turns the host's Windows-1252 with CR LF into UTF-8 with LF: every CR LF pair
// becomes LF; any other byte, a lone CR included, keeps its character.
std::string Utf8FromHostText(std::string_view host);

// Utf8FromHostTextInto is Utf8FromHostText into |utf8|, which it empties first, and with
// |keepCrLf| CR LF pairs stay as they are (the line end of a text read on Windows): then every
// byte converts alone, and a text converts the same whole or in pieces cut anywhere. |utf8| is given
// room for the most the text can become before it is filled, and keeps it: a caller converting a
// text piece by piece into one string makes no copy of it that is outgrown and left behind, and
// wipes the one buffer once at the end.
void Utf8FromHostTextInto(std::string_view host, std::string* utf8, bool keepCrLf = false);

// Print writes printf-style text (UTF-8) to |stream| through platform::WriteText, so that a
// Windows console shows it as Unicode, whole. False when it cannot be written. Its format is
// checked as the C library's own printf reads it (gnu_printf, which clang does not know, is
// gcc's name for it where the runtime's printf is another, as with mingw).
#if defined(__clang__)
[[gnu::format(printf, 2, 3)]]
#else
[[gnu::format(gnu_printf, 2, 3)]]
#endif
bool Print(std::FILE* stream, const char* format, ...);

// HostBytesOfArgument gives a text typed on the command line as the host's bytes, for what
// --raw and the package comment take as they are: on Windows, whose command line arrives as
// Unicode, the text in the workstation's ANSI code page (Windows-1252 in a French practice);
// elsewhere the bytes as typed. False, with |error| naming the first character the code page
// cannot hold, when it cannot be converted.
bool HostBytesOfArgument(std::string_view argument, std::string* host, std::string* error);

// TransferChanges lists, once per character, the characters of a host text that the message
// transfer carries changed (a Windows-1252 byte that is also one of the Macintosh codes of the
// transfer's letter table arrives as that letter, the right single quotation mark as an
// apostrophe): "line L, column C: "X" (U+XXXX) arrives as "Y"".
std::vector<std::string> TransferChanges(std::string_view host);

}  // namespace korvalin::cli
