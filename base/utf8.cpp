/*
 * Converts characters to and from UTF-8, turns UTF-8 into UTF-16, and finds where a text may be
 * cut. The strict path decodes and checks the value, and the UTF-16 conversion gives up at the
 * first 0 it returns. The lenient path looks at byte patterns alone and falls back to a length of
 * 1, so cutting and counting advance through malformed text too.
 */
#include "base/utf8.h"

namespace korvalin {

size_t DecodeUtf8(std::string_view s, size_t at, uint32_t* c) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  const uint8_t lead = byte(at);
  if (lead < 0x80) {
    *c = lead;
    return 1;
  }
  size_t length;
  uint32_t value;
  uint32_t least;
  // C0 and C1 are left out because two bytes led by them could only encode values below 0x80.
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  // Subtracting from the size, with at inside the text, cannot wrap as at + length could.
  if (s.size() - at < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    const uint8_t next = byte(at + i);
    if ((next & 0xC0) != 0x80) return 0;
    value = (value << 6) | (next & 0x3F);
  }
  // The lead byte alone does not rule these out: E0 80 80 gives 0, below 0x800; F4 90 80 80 gives
  // 0x110000; ED A0 80 gives 0xD800.
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *c = value;
  return length;
}

size_t EncodeUtf8(uint32_t c, char out[4]) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | (c >> 6));
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | (c >> 12));
    out[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | (c >> 18));
  out[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
  out[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

void AppendUtf8(uint32_t c, std::string* out) {
  char encoded[4];
  out->append(encoded, EncodeUtf8(c, encoded));
}

size_t Utf8SequenceLength(std::string_view text, size_t i) {
  const auto b = static_cast<uint8_t>(text[i]);
  size_t n = 1;
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
  }
  if (n == 1 || text.size() - i < n) return 1;
  for (size_t k = 1; k < n; ++k) {
    if ((static_cast<uint8_t>(text[i + k]) & 0xC0) != 0x80) return 1;
  }
  return n;
}

size_t Utf8PrefixLength(std::string_view text, size_t max) {
  size_t i = 0;
  while (i < text.size()) {
    const size_t n = Utf8SequenceLength(text, i);
    // Stops before a sequence that would cross max, so the result may be shorter than max.
    if (i + n > max) break;
    i += n;
  }
  return i;
}

size_t Utf8CharacterCount(std::string_view text) {
  size_t count = 0;
  for (size_t i = 0; i < text.size(); i += Utf8SequenceLength(text, i)) ++count;
  return count;
}

bool Utf8ToUtf16(std::string_view utf8, char16_t* out, size_t capacity, size_t* length) {
  size_t n = 0;
  for (size_t i = 0; i < utf8.size();) {
    uint32_t c = 0;
    const size_t k = DecodeUtf8(utf8, i, &c);
    if (k == 0) return false;
    i += k;
    if (c >= 0x10000) {
      // n never exceeds capacity, so the subtraction cannot wrap; a pair is written whole or not
      // at all.
      if (capacity - n < 2) return false;
      // U+1F600 leaves 0xF600, which splits into 0x3D and 0x200: D83D DE00.
      out[n++] = static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
      out[n++] = static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      if (n == capacity) return false;
      out[n++] = static_cast<char16_t>(c);
    }
  }
  *length = n;
  return true;
}

}  // namespace korvalin
