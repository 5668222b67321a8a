// The header of one MIME part: its fields, the parameters of their values (RFC 2231 forms
// included), and the decoding of an attachment's name from the sender's bytes into Unicode.
#pragma once

#include <cstddef>
#include <string_view>

namespace korvalin {

// The room of a decoded attachment name: at most kNameArea - 1 bytes of UTF-8 and a NUL.
inline constexpr size_t kNameArea = 256;

// FieldValue finds the header field |name| at the start of a line of |header| and gives its
// value: from after the ":" to the end of the field, continuation lines included. |*at| is the
// value's position in |header|. False when the header has no such field.
bool FieldValue(std::string_view header, std::string_view name, std::string_view* value, size_t* at);

// The fields that decide what a part is, read in one pass over its header: the first of each.
struct ContentFields {
  std::string_view type, disposition, encoding;
  size_t typeAt = 0;
  bool hasType = false;
  bool hasDisposition = false;
  bool hasEncoding = false;
};
ContentFields ReadContentFields(std::string_view header);

// FirstToken copies the first word of a field value (a media type, a disposition, an encoding),
// in lower case, into |out| (|capacity| bytes, NUL-terminated, cut to fit).
void FirstToken(std::string_view value, char* out, size_t capacity);

// ParameterText gives the plain value of the parameter |name| of a field value (after its first
// word), unquoted, into |out| (|capacity| bytes, NUL-terminated, cut to fit): "boundary",
// "charset". Blanks and line breaks around "=" are allowed. False when the field has none, or
// an empty one.
bool ParameterText(std::string_view value, std::string_view name, char* out, size_t capacity);

// BodyStart is the position of the first body byte of |text|: the earliest blank line ends a
// header block (CR LF CR LF, LF LF or LF CR LF, whichever comes first), so that mails with
// LF-only or mixed line ends split where their header really ends; 0 when there is no blank
// line (the whole text is body).
size_t BodyStart(std::string_view text);

// HeaderEnd is where the blank line that ends the header block of |text| starts, or npos.
size_t HeaderEnd(std::string_view text);

// SubjectCharset writes the charset named by the first encoded word of the Subject field of
// |header| into |out| (|capacity| bytes, NUL-terminated); |out| is left as it was without one.
void SubjectCharset(std::string_view header, char* out, size_t capacity);

// ExtensionFor is the file name extension (".pdf") for a part of media type |type| (lower case)
// that has no name: ".txt" for other text types and no type, ".bin" for the rest.
const char* ExtensionFor(std::string_view type);

// DecodeAttachmentName gives a part's name in UTF-8, normalised to NFC, into |name| (kNameArea
// bytes, NUL-terminated, cut at a character boundary to kNameArea - 1 bytes; empty when the part
// has none). The name is Content-Disposition's filename, else Content-Type's name, and for each:
// - its RFC 2231 form first (filename*=charset'language'%xx, or the pieces filename*0,
//   filename*1*, ... in any order, each with or without its own "*"), in the charset it names;
// - else its plain value, quoted or not, whose RFC 2047 words are decoded the way mail programs
//   write them: B and Q in either case, "_" as a blank in Q, hexadecimal in either case; the
//   blanks between two words are dropped, and the bytes of adjacent words of one charset are
//   joined before they are converted, so that a character split across two words survives.
// Words or values whose charset the system does not know or that are not valid in it are read
// as UTF-8 where they are valid UTF-8, else as Windows-1252; bytes outside words, as UTF-8 where
// valid, else in |partCharset|, then |mailCharset| (either may be empty), then Windows-1252. Where
// even Windows-1252 fails, ISO-8859-1 takes every byte.
// Failing both fields, the first "filename=" then "name=" anywhere in the value of either (a
// name written without its ";") is read as a plain value.
void DecodeAttachmentName(const ContentFields& fields, std::string_view mailCharset, char* name);

}  // namespace korvalin
