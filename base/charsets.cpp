/*
 * Recognises a charset label and converts text in that charset to UTF-8 in a caller's buffer.
 * Single-byte text goes byte by byte through a code point, while UTF-8 and unrecognised charsets
 * bypass that mapping.
 */
#include "base/charsets.h"

#include <cstdint>
#include <cstring>

#include "base/ascii.h"
#include "base/cp1252.h"

namespace korvalin {
namespace {

uint32_t CodePoint(Charset from, uint8_t b) {
  if (from == Charset::Windows1252) return Cp1252CodePoint(b);
  if (from == Charset::Latin9) {
    switch (b) {
      case 0xA4: return 0x20AC;
      case 0xA6: return 0x0160;
      case 0xA8: return 0x0161;
      case 0xB4: return 0x017D;
      case 0xB8: return 0x017E;
      case 0xBC: return 0x0152;
      case 0xBD: return 0x0153;
      case 0xBE: return 0x0178;
      default: break;
    }
  }
  // Latin-1 bytes, and Latin-9 bytes outside the eight cases above, equal their code points.
  return b;
}

}  // namespace

// The whole label must match, so surrounding blanks or quotes give Unknown.
Charset CharsetByName(std::string_view name) {
  for (const char* label : {"utf-8", "utf8"}) {
    if (EqualNoCaseAscii(name, label)) return Charset::Utf8;
  }
  for (const char* label : {"iso-8859-1", "iso8859-1", "iso_8859-1", "latin1", "us-ascii", "ascii"}) {
    if (EqualNoCaseAscii(name, label)) return Charset::Latin1;
  }
  for (const char* label : {"iso-8859-15", "iso8859-15", "iso_8859-15", "latin9"}) {
    if (EqualNoCaseAscii(name, label)) return Charset::Latin9;
  }
  for (const char* label : {"windows-1252", "cp1252", "x-cp1252"}) {
    if (EqualNoCaseAscii(name, label)) return Charset::Windows1252;
  }
  return Charset::Unknown;
}

size_t ToUtf8(Charset from, std::string_view text, char* out, size_t capacity) {
  if (from == Charset::Utf8 || from == Charset::Unknown) {
    const size_t n = text.size() < capacity ? text.size() : capacity;
    // An empty view may hold a null pointer, which memcpy must not receive.
    if (n > 0) std::memcpy(out, text.data(), n);
    return n;
  }
  size_t used = 0;
  for (const char ch : text) {
    const uint32_t c = CodePoint(from, static_cast<uint8_t>(ch));
    char encoded[4];
    const size_t n = EncodeUtf8(c, encoded);
    // Since used never exceeds capacity, the subtraction cannot wrap. Latin-9 0xA4 needs three
    // bytes, so with capacity 4 and used 2 it stops here; skipping it instead would let later,
    // shorter characters close the gap.
    if (n > capacity - used) break;
    std::memcpy(out + used, encoded, n);
    used += n;
  }
  return used;
}

}  // namespace korvalin
