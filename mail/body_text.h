// The text of a mail's body in one known encoding: read in the charset its part declares and
// handed on as UTF-8 (the command) or in the host's code page (the plug-in).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace korvalin {

// How the text body (corps.txt) is written: kUtf8 for the command, kHost for the plug-in and the
// command's --raw (platform::Utf8ToHostText: Windows-1252, on Windows the ANSI code page, with
// its one replacement character).
enum class TextOutput { kUtf8, kHost };

// BodyTextCharset is the charset a text body is read in: |partCharset| when its part names one,
// else |mailCharset| (the mail's Content-Type, else its Subject's words); an empty result means
// that none is named. Labels that mail programs write for Windows-1252 text (iso-8859-1, latin1,
// us-ascii, ascii) give windows-1252, which holds every character of theirs, as mail readers
// read them.
std::string_view BodyTextCharset(std::string_view partCharset, std::string_view mailCharset);

// IsUtf16Charset says whether |charset| is a UTF-16 label, whose text has no line break of its
// own before the next delimiter.
bool IsUtf16Charset(std::string_view charset);

// ConvertBodyText writes the decoded body |bytes| as text in |output|'s encoding into |out|
// (new[], the caller's to delete[]; *length its bytes). The bytes are read in |charset|; without
// one, or when they are not valid in it (or the system does not know it), as UTF-8 where they
// are valid UTF-8, else as Windows-1252, which reads every byte; a text whose own part names
// UTF-8 (|partNamed|) and that is not valid keeps its characters and has U+FFFD for each stray
// byte. False only for want of memory.
bool ConvertBodyText(std::string_view bytes, std::string_view charset, bool partNamed, TextOutput output,
                     uint8_t** out, size_t* length);

}  // namespace korvalin
