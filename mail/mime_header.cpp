#include "mail/mime_header.h"

#include <cstdint>
#include <cstring>

#include "base/ascii.h"
#include "base/file_names.h"
#include "base/hex.h"
#include "mail/codecs.h"
#include "platform/charset_convert.h"

namespace korvalin {
namespace {

// FieldAt reads the field |name| if the line of |header| that starts at |line| (and ends at
// |eol|) holds it.
bool FieldAt(std::string_view header, size_t line, size_t eol, std::string_view name, std::string_view* value,
             size_t* at) {
  if (!StartsWithNoCaseAscii(header.substr(line), name)) return false;
  size_t i = line + name.size();
  while (i < eol && IsBlank(header[i])) ++i;
  if (i >= eol || header[i] != ':') return false;
  const size_t from = i + 1;
  size_t end = eol;
  while (end + 1 < header.size() && IsBlank(header[end + 1])) {
    end = header.find('\n', end + 1);
    if (end == std::string_view::npos) end = header.size();
  }
  if (end > from && end <= header.size() && header[end - 1] == '\r') --end;
  if (end < from) end = from;
  *value = header.substr(from, end - from);
  *at = from;
  return true;
}

// Raw bytes of a name being assembled; bytes beyond its room are dropped.
constexpr size_t kRawMax = 2048;
struct RawBytes {
  char bytes[kRawMax];
  size_t used = 0;
  void Add(char c) {
    if (used < sizeof bytes) bytes[used++] = c;
  }
  std::string_view view() const { return {bytes, used}; }
};

// The decoded name in UTF-8; text beyond its room is dropped whole.
struct Utf8Name {
  char bytes[kRawMax * 2];
  size_t used = 0;
  void Append(std::string_view text) {
    if (text.size() > sizeof bytes - used) return;
    for (const char c : text) bytes[used++] = c == '\0' ? '_' : c;  // a NUL would end the name
  }
};

// The charsets to try, in turn, for bytes that name none or fail in the one they name.
struct Fallbacks {
  std::string_view part;
  std::string_view mail;
};

// AppendText converts |bytes| to UTF-8 onto |out|: in |charset| when it names one the system
// knows and the bytes are valid in it; otherwise as UTF-8 when they are valid UTF-8; otherwise,
// for bytes of no charset (|raw|), in the part's then the mail's charset; then Windows-1252,
// and ISO-8859-1, which takes every byte. A name is never left as bytes of another charset.
void AppendText(std::string_view charset, std::string_view bytes, bool raw, const Fallbacks& fallbacks,
                Utf8Name* out) {
  if (bytes.empty()) return;
  char converted[kRawMax * 2];
  size_t n = 0;
  if (!charset.empty() && platform::ConvertToUtf8(charset, bytes, converted, sizeof converted, &n)) {
    out->Append({converted, n});
    return;
  }
  if (platform::IsValidUtf8(bytes)) {
    out->Append(bytes);
    return;
  }
  const std::string_view chain[] = {raw ? fallbacks.part : std::string_view(),
                                    raw ? fallbacks.mail : std::string_view(), "windows-1252", "iso-8859-1"};
  for (const std::string_view c : chain) {
    if (!c.empty() && platform::ConvertToUtf8(c, bytes, converted, sizeof converted, &n)) {
      out->Append({converted, n});
      return;
    }
  }
}

// AddValue appends a parameter value to |buffer|: a quoted one without its quotes and its
// escaped quotes and backslashes, percent escapes decoded when |extended|, line breaks dropped.
void AddValue(std::string_view raw, bool extended, RawBytes* buffer) {
  const bool quoted = !raw.empty() && raw.front() == '"';
  if (quoted) raw = raw.substr(1, raw.size() >= 2 ? raw.size() - 2 : 0);
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (IsLineEnd(c)) continue;
    // Only a quote or a backslash is taken as escaped: Windows paths come unescaped.
    if (quoted && c == '\\' && i + 1 < raw.size() && (raw[i + 1] == '"' || raw[i + 1] == '\\')) {
      buffer->Add(raw[++i]);
    } else if (extended && c == '%' && i + 2 < raw.size() && HexDigitValue(raw[i + 1]) >= 0 && HexDigitValue(raw[i + 2]) >= 0) {
      buffer->Add(static_cast<char>(HexDigitValue(raw[i + 1]) * 16 + HexDigitValue(raw[i + 2])));
      i += 2;
    } else {
      buffer->Add(c);
    }
  }
}

// ---- Parameters ------------------------------------------------------------------------------

constexpr size_t kPieces = 64;

// The forms of one parameter found in a field value: plain, extended (name*), and the pieces
// of a continuation (name*0, name*1*, ...), by number.
struct Parameter {
  std::string_view plain, extended;
  std::string_view pieces[kPieces];
  bool pieceExtended[kPieces] = {};
};

// ReadValue reads the value that starts at |*i| (after "=" and its blanks) and moves *i to the
// ";" that follows it, or the end. False for a quoted value without its closing quote.
bool ReadValue(std::string_view value, size_t* i, std::string_view* raw) {
  size_t k = *i;
  const size_t start = k;
  size_t end = 0;
  if (k < value.size() && value[k] == '"') {
    ++k;
    while (k < value.size() && value[k] != '"') {
      k += value[k] == '\\' && k + 1 < value.size() && (value[k + 1] == '"' || value[k + 1] == '\\') ? 2 : 1;
    }
    if (k >= value.size()) {
      *i = value.size();
      return false;
    }
    end = k + 1;
  } else {
    while (k < value.size() && value[k] != ';' && !IsLineEnd(value[k])) ++k;
    end = k;
    while (end > start && IsBlank(value[end - 1])) --end;
  }
  *raw = value.substr(start, end - start);
  const size_t semicolon = value.find(';', end);
  *i = semicolon == std::string_view::npos ? value.size() : semicolon;
  return true;
}

// NextParameter reads the parameter after the ";" at |*i|: its attribute with every blank
// removed (so "filename *" and "filename*" read alike) into |attr| (|capacity| bytes) and its raw
// value. False once the value has no further parameter; |*ok| false for one to skip.
bool NextParameter(std::string_view value, size_t* i, char* attr, size_t capacity, size_t* attrLength,
                   std::string_view* raw, bool* ok) {
  if (*i >= value.size()) return false;
  size_t k = *i + 1;
  while (k < value.size() && (IsBlank(value[k]) || IsLineEnd(value[k]) || value[k] == ';')) ++k;
  const size_t attrStart = k;
  while (k < value.size() && value[k] != '=' && value[k] != ';') ++k;
  *ok = false;
  if (k >= value.size() || value[k] != '=') {
    *i = k;
    return k < value.size();
  }
  size_t n = 0;
  for (size_t a = attrStart; a < k; ++a) {
    if (!IsBlank(value[a]) && !IsLineEnd(value[a]) && n < capacity) attr[n++] = value[a];
  }
  *attrLength = n;
  ++k;
  while (k < value.size() && (IsBlank(value[k]) || IsLineEnd(value[k]))) ++k;
  *ok = ReadValue(value, &k, raw);
  *i = k;
  return true;
}

// AddForm files one parameter of attribute |attr| under the form it has of |base|.
void AddForm(std::string_view attr, std::string_view raw, std::string_view base, Parameter* p) {
  if (!StartsWithNoCaseAscii(attr, base)) return;
  const std::string_view rest = attr.substr(base.size());
  if (rest.empty()) {
    if (p->plain.empty()) p->plain = raw;
    return;
  }
  if (rest == "*") {
    if (p->extended.empty()) p->extended = raw;
    return;
  }
  if (rest[0] != '*') return;
  size_t k = 1, number = 0;
  while (k < rest.size() && rest[k] >= '0' && rest[k] <= '9' && number < kPieces) number = number * 10 + (rest[k++] - '0');
  const bool star = k + 1 == rest.size() && rest[k] == '*';
  if (k == 1 || number >= kPieces || (k != rest.size() && !star)) return;
  if (p->pieces[number].empty()) {
    p->pieces[number] = raw;
    p->pieceExtended[number] = star;
  }
}

void CollectParameter(std::string_view value, std::string_view base, Parameter* p) {
  size_t i = value.find(';');
  if (i == std::string_view::npos) return;
  char attr[80];
  size_t attrLength = 0;
  std::string_view raw;
  bool ok = false;
  while (NextParameter(value, &i, attr, sizeof attr, &attrLength, &raw, &ok)) {
    if (ok && !raw.empty()) AddForm({attr, attrLength}, raw, base, p);
  }
}

// ---- RFC 2047 words ----------------------------------------------------------------------------

struct Word {
  std::string_view charset;
  char encoding = 0;  // 'b' or 'q'
  std::string_view text;
  size_t end = 0;     // after its "?="
};

// ParseWord reads the encoded word that starts with the "=?" at |p|; false when none does.
bool ParseWord(std::string_view s, size_t p, Word* word) {
  const size_t q1 = s.find('?', p + 2);
  if (q1 == std::string_view::npos || q1 == p + 2 || q1 + 2 >= s.size() || s[q1 + 2] != '?') return false;
  const char encoding = LowerAscii(s[q1 + 1]);
  if (encoding != 'b' && encoding != 'q') return false;
  const size_t e = s.find("?=", q1 + 3);
  if (e == std::string_view::npos) return false;
  std::string_view charset = s.substr(p + 2, q1 - p - 2);
  const size_t star = charset.find('*');  // charset*language
  if (star != std::string_view::npos) charset = charset.substr(0, star);
  for (const char c : charset) {
    if (IsBlank(c) || IsLineEnd(c)) return false;
  }
  *word = Word{charset, encoding, s.substr(q1 + 3, e - q1 - 3), e + 2};
  return true;
}

void DecodeWordText(const Word& word, RawBytes* out) {
  if (word.encoding == 'b') {
    uint8_t decoded[kRawMax];
    size_t produced = sizeof decoded;
    Base64DecodeState state;
    const auto* in = reinterpret_cast<const uint8_t*>(word.text.data());
    if (Base64Decode(in, word.text.size(), decoded, &produced, &state, nullptr) != kStatusOk) return;
    for (size_t i = 0; i < produced; ++i) out->Add(static_cast<char>(decoded[i]));
    return;
  }
  const std::string_view t = word.text;
  for (size_t i = 0; i < t.size(); ++i) {
    if (t[i] == '_') {
      out->Add(' ');
    } else if (t[i] == '=' && i + 2 < t.size() && HexDigitValue(t[i + 1]) >= 0 && HexDigitValue(t[i + 2]) >= 0) {
      out->Add(static_cast<char>(HexDigitValue(t[i + 1]) * 16 + HexDigitValue(t[i + 2])));
      i += 2;
    } else {
      out->Add(t[i]);
    }
  }
}

// A run of bytes of one charset (empty: bytes outside words) not yet converted.
struct Segment {
  std::string_view charset;
  bool word = false;
  RawBytes bytes;
  void Flush(const Fallbacks& fallbacks, Utf8Name* out) {
    AppendText(charset, bytes.view(), !word, fallbacks, out);
    bytes.used = 0;
  }
};

// DecodePlain decodes a plain (unquoted) value: its encoded words and the text around them.
void DecodePlain(std::string_view s, const Fallbacks& fallbacks, Utf8Name* out) {
  Segment segment;
  bool afterWord = false;
  size_t i = 0;
  auto addText = [&](std::string_view text) {
    if (text.empty()) return;
    if (segment.word) segment.Flush(fallbacks, out);
    segment.word = false;
    segment.charset = {};
    for (const char c : text) segment.bytes.Add(c);
  };
  while (i < s.size()) {
    const size_t p = s.find("=?", i);
    Word word;
    if (p == std::string_view::npos || !ParseWord(s, p, &word)) {
      addText(s.substr(i, p == std::string_view::npos ? std::string_view::npos : p + 2 - i));
      i = p == std::string_view::npos ? s.size() : p + 2;
      afterWord = false;
      continue;
    }
    const std::string_view gap = s.substr(i, p - i);
    const bool blanks = gap.find_first_not_of(" \t") == std::string_view::npos;
    if (!(afterWord && blanks)) addText(gap);
    if (!segment.word || !EqualNoCaseAscii(segment.charset, word.charset)) {
      segment.Flush(fallbacks, out);
      segment.word = true;
      segment.charset = word.charset;
    }
    DecodeWordText(word, &segment.bytes);
    afterWord = true;
    i = word.end;
  }
  segment.Flush(fallbacks, out);
}

// DecodeExtended decodes the RFC 2231 forms of |p|: the charset and language lead the first
// extended value (charset'language'value).
void DecodeExtended(const Parameter& p, const Fallbacks& fallbacks, Utf8Name* out) {
  RawBytes raw;
  std::string_view charset;
  bool named = false;
  auto addExtended = [&](std::string_view value, bool first) {
    if (first) {
      if (!value.empty() && value.front() == '"' && value.size() >= 2) value = value.substr(1, value.size() - 2);
      const size_t q1 = value.find('\'');
      const size_t q2 = q1 == std::string_view::npos ? q1 : value.find('\'', q1 + 1);
      if (q2 != std::string_view::npos) {
        charset = value.substr(0, q1);
        named = true;
        value = value.substr(q2 + 1);
      }
    }
    AddValue(value, true, &raw);
  };
  if (!p.extended.empty()) {
    addExtended(p.extended, true);
  } else {
    for (size_t k = 0; k < kPieces && !p.pieces[k].empty(); ++k) {
      if (p.pieceExtended[k]) {
        addExtended(p.pieces[k], k == 0);
      } else {
        AddValue(p.pieces[k], false, &raw);
      }
    }
  }
  // Pieces that name no charset may carry encoded words, as some programs write them.
  if (named) {
    AppendText(charset, raw.view(), charset.empty(), fallbacks, out);
  } else {
    DecodePlain(raw.view(), fallbacks, out);
  }
}

// NameFromParameter decodes the parameter |base| of a field value; false when it gives no name.
bool NameFromParameter(std::string_view value, std::string_view base, const Fallbacks& fallbacks, Utf8Name* out) {
  Parameter p;
  CollectParameter(value, base, &p);
  if (!p.extended.empty() || !p.pieces[0].empty()) DecodeExtended(p, fallbacks, out);
  if (out->used == 0 && !p.plain.empty()) {
    RawBytes raw;
    AddValue(p.plain, false, &raw);
    DecodePlain(raw.view(), fallbacks, out);
  }
  return out->used > 0;
}

// The value of the first |parameter| ("filename=") in |value|, quoted or up to ";" or a line end.
std::string_view LooseValue(std::string_view parameter, std::string_view value) {
  const int32_t p = FindNoCase(parameter, value, 0);
  if (p == kNoMatch) return {};
  const size_t from = static_cast<size_t>(p) + parameter.size();
  const size_t open = value.find('"', from);
  if (open != std::string_view::npos) {
    const size_t close = value.find('"', open + 1);
    return close == std::string_view::npos ? std::string_view() : value.substr(open, close - open + 1);
  }
  size_t end = value.find_first_of(";\r\n", from);
  if (end == std::string_view::npos) end = value.size();
  std::string_view v = value.substr(from, end - from);
  while (!v.empty() && IsBlank(v.front())) v.remove_prefix(1);
  while (!v.empty() && IsBlank(v.back())) v.remove_suffix(1);
  return v;
}

}  // namespace


bool FieldValue(std::string_view header, std::string_view name, std::string_view* value, size_t* at) {
  for (size_t line = 0; line < header.size();) {
    size_t eol = header.find('\n', line);
    if (eol == std::string_view::npos) eol = header.size();
    if (FieldAt(header, line, eol, name, value, at)) return true;
    line = eol + 1;
  }
  return false;
}

ContentFields ReadContentFields(std::string_view header) {
  ContentFields f;
  size_t at = 0;
  for (size_t line = 0; line < header.size();) {
    size_t eol = header.find('\n', line);
    if (eol == std::string_view::npos) eol = header.size();
    if (StartsWithNoCaseAscii(header.substr(line), "Content-")) {
      if (!f.hasType && FieldAt(header, line, eol, "Content-Type", &f.type, &f.typeAt)) {
        f.hasType = true;
      } else if (!f.hasDisposition && FieldAt(header, line, eol, "Content-Disposition", &f.disposition, &at)) {
        f.hasDisposition = true;
      } else if (!f.hasEncoding && FieldAt(header, line, eol, "Content-Transfer-Encoding", &f.encoding, &at)) {
        f.hasEncoding = true;
      }
    }
    line = eol + 1;
  }
  return f;
}

void FirstToken(std::string_view value, char* out, size_t capacity) {
  size_t i = 0;
  while (i < value.size() && (IsBlank(value[i]) || IsLineEnd(value[i]))) ++i;
  size_t n = 0;
  for (; i < value.size() && n + 1 < capacity; ++i) {
    const char c = value[i];
    if (c == ';' || c == '(' || IsBlank(c) || IsLineEnd(c)) break;
    out[n++] = LowerAscii(c);
  }
  out[n] = 0;
}

bool ParameterText(std::string_view value, std::string_view name, char* out, size_t capacity) {
  Parameter p;
  CollectParameter(value, name, &p);
  RawBytes raw;
  if (!p.plain.empty()) {
    AddValue(p.plain, false, &raw);
  } else if (!p.extended.empty()) {
    // name*=charset'language'value: the value's bytes, without its charset and language.
    std::string_view v = p.extended;
    if (v.size() >= 2 && v.front() == '"') v = v.substr(1, v.size() - 2);
    const size_t q1 = v.find('\'');
    const size_t q2 = q1 == std::string_view::npos ? q1 : v.find('\'', q1 + 1);
    AddValue(q2 == std::string_view::npos ? v : v.substr(q2 + 1), true, &raw);
  }
  const size_t n = raw.used < capacity - 1 ? raw.used : capacity - 1;
  if (n > 0) std::memcpy(out, raw.bytes, n);
  out[n] = 0;
  return n > 0;
}

void DecodeAttachmentName(const ContentFields& fields, std::string_view mailCharset, char* name) {
  char partCharset[48] = {};
  if (fields.hasType) (void)ParameterText(fields.type, "charset", partCharset, sizeof partCharset);
  const Fallbacks fallbacks{partCharset, mailCharset};
  Utf8Name decoded;
  if (!(fields.hasDisposition && NameFromParameter(fields.disposition, "filename", fallbacks, &decoded)) &&
      !(fields.hasType && NameFromParameter(fields.type, "name", fallbacks, &decoded))) {
    // A name written loosely (no ";" before it, say) in one of the two fields: the plain search,
    // within the field's own value so that other header lines ("hostname=") never give a name.
    for (const std::string_view* value : {&fields.disposition, &fields.type}) {
      std::string_view raw = LooseValue("filename=", *value);
      if (raw.empty()) raw = LooseValue("name=", *value);
      if (raw.empty()) continue;
      RawBytes bytes;
      AddValue(raw, false, &bytes);
      DecodePlain(bytes.view(), fallbacks, &decoded);
      if (decoded.used > 0) break;  // an empty value ("") leaves the other field its turn
    }
  }
  char composed[sizeof decoded.bytes];
  size_t length = 0;
  std::string_view text(decoded.bytes, decoded.used);
  if (platform::NormalizeNfc(text, composed, sizeof composed, &length)) text = std::string_view(composed, length);
  // Cut at a character boundary: never inside a UTF-8 sequence.
  length = text.size();
  if (length > kNameArea - 1) length = Utf8PrefixLength(text, kNameArea - 1);
  if (length > 0) std::memcpy(name, text.data(), length);
  name[length] = 0;
}

size_t BodyStart(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n') continue;
    if (i + 1 < text.size() && text[i + 1] == '\n') return i + 2;
    if (i + 2 < text.size() && text[i + 1] == '\r' && text[i + 2] == '\n') return i + 3;
  }
  return 0;
}

// The end of the header block for SubjectCharsetHint: where its blank line starts, or npos.
size_t HeaderEnd(std::string_view text) {
  const size_t start = BodyStart(text);
  if (start == 0) return std::string_view::npos;
  size_t lf = text[start - 2] == '\n' ? start - 2 : start - 3;  // the LF that ends the last header line
  return lf > 0 && text[lf - 1] == '\r' ? lf - 1 : lf;
}


void SubjectCharset(std::string_view header, char* out, size_t capacity) {
  std::string_view subject;
  size_t at = 0;
  if (!FieldValue(header, "Subject", &subject, &at)) return;
  const size_t s = subject.find("=?");
  const size_t q = s == std::string_view::npos ? s : subject.find('?', s + 2);
  if (q == std::string_view::npos || q - s - 2 >= capacity) return;
  std::memcpy(out, subject.data() + s + 2, q - s - 2);
  out[q - s - 2] = 0;
}


const char* ExtensionFor(std::string_view type) {
  static constexpr struct {
    const char* type;
    const char* extension;
  } kExtensions[] = {
      {"image/gif", ".gif"},        {"image/jpeg", ".jpg"},       {"image/jpg", ".jpg"},
      {"image/pjpeg", ".jpg"},      {"image/png", ".png"},        {"image/tiff", ".tif"},
      {"image/bmp", ".bmp"},        {"image/svg+xml", ".svg"},    {"image/webp", ".webp"},
      {"application/pdf", ".pdf"},  {"application/msword", ".doc"}, {"application/rtf", ".rtf"},
      {"text/rtf", ".rtf"},         {"application/zip", ".zip"},  {"application/gzip", ".gz"},
      {"application/xml", ".xml"},  {"text/xml", ".xml"},         {"application/json", ".json"},
      {"application/vnd.ms-excel", ".xls"},
      {"application/vnd.openxmlformats-officedocument.wordprocessingml.document", ".docx"},
      {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", ".xlsx"},
      {"application/vnd.oasis.opendocument.text", ".odt"},
      {"application/pkcs7-signature", ".p7s"}, {"application/x-pkcs7-signature", ".p7s"},
      {"application/pkcs7-mime", ".p7m"},      {"application/x-pkcs7-mime", ".p7m"},
      {"application/pgp-signature", ".asc"}, {"application/pgp", ".pgp"}, {"application/pgp-encrypted", ".pgp"},   {"application/postscript", ".ps"},
      {"message/rfc822", ".eml"},   {"text/html", ".html"},       {"text/calendar", ".ics"},
      {"text/csv", ".csv"},         {"text/vcard", ".vcf"},       {"text/x-vcard", ".vcf"},
      {"audio/mpeg", ".mp3"},       {"audio/wav", ".wav"},        {"video/mp4", ".mp4"},
  };
  for (const auto& e : kExtensions) {
    if (type == e.type) return e.extension;
  }
  return type.substr(0, 5) == "text/" || type.empty() ? ".txt" : ".bin";
}

}  // namespace korvalin
