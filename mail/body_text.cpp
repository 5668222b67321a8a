#include "mail/body_text.h"

#include <cstdint>
#include <new>

#include "base/ascii.h"
#include "base/utf8.h"
#include "platform/charset_convert.h"
#include "platform/large_buffer.h"

namespace korvalin {

std::string_view BodyTextCharset(std::string_view partCharset, std::string_view mailCharset) {
  const std::string_view charset = !partCharset.empty() ? partCharset : mailCharset;
  for (const char* label : {"iso-8859-1", "latin1", "us-ascii", "ascii", "iso_8859-1", "iso8859-1"}) {
    if (EqualNoCaseAscii(charset, label)) return "windows-1252";
  }
  return charset;
}

bool IsUtf16Charset(std::string_view charset) {
  return StartsWithNoCaseAscii(charset, "utf-16") || EqualNoCaseAscii(charset, "utf16") ||
         EqualNoCaseAscii(charset, "ucs-2") || EqualNoCaseAscii(charset, "unicode");
}

namespace {

// Utf8Mended copies UTF-8 with U+FFFD for each byte that starts no character, as mail readers
// show a UTF-8 text with a stray byte: the rest stays the sender's text.
size_t Utf8Mended(std::string_view bytes, char* out) {
  size_t n = 0;
  for (size_t i = 0; i < bytes.size();) {
    uint32_t c = 0;
    const size_t k = DecodeUtf8(bytes, i, &c);
    if (k == 0) {
      n += EncodeUtf8(0xFFFD, out + n);
      ++i;
    } else {
      for (size_t j = 0; j < k; ++j) out[n++] = bytes[i + j];
      i += k;
    }
  }
  return n;
}

}  // namespace

bool ConvertBodyText(std::string_view bytes, std::string_view charset, bool partNamed, TextOutput output,
                     uint8_t** out, size_t* length) {
  // A byte of any charset gives at most three bytes of UTF-8 (a two-byte character at most
  // three, a UTF-7 or UTF-16 unit less). A body whose room would not fit a size_t (past 1.4 GB
  // with a 32-bit one) is refused before the sum can wrap.
  if (bytes.size() > (SIZE_MAX - 16) / 3) return false;
  const size_t room = bytes.size() * 3 + 16;
  auto* utf8 = new (std::nothrow) char[room];
  if (utf8 == nullptr) return false;
  platform::AdviseLargeBuffer(utf8, room);
  size_t n = 0;
  const bool utf8Named = partNamed && (EqualNoCaseAscii(charset, "utf-8") || EqualNoCaseAscii(charset, "utf8"));
  if (!(!charset.empty() && platform::ConvertToUtf8(charset, bytes, utf8, room, &n)) &&
      !platform::ConvertToUtf8("utf-8", bytes, utf8, room, &n)) {
    if (utf8Named) {
      n = Utf8Mended(bytes, utf8);
    } else if (!platform::ConvertToUtf8("windows-1252", bytes, utf8, room, &n)) {
      delete[] utf8;
      return false;
    }
  }
  if (output == TextOutput::kUtf8) {
    *out = reinterpret_cast<uint8_t*>(utf8);
    *length = n;
    return true;
  }
  // The host's text is never longer than its UTF-8.
  auto* host = new (std::nothrow) char[n + 1];
  const bool converted = host != nullptr && platform::Utf8ToHostText({utf8, n}, host, n + 1, length);
  delete[] utf8;
  if (!converted) {
    delete[] host;
    return false;
  }
  *out = reinterpret_cast<uint8_t*>(host);
  return true;
}

}  // namespace korvalin
