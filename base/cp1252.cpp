#include "base/cp1252.h"

namespace korvalin {

namespace {

// The characters of bytes 80 to 9F; every other byte is the character of the same number. The
// five unassigned bytes keep their own number (the C1 controls), as Windows' own conversion does.
constexpr uint16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,  // 80
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,  // 88
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,  // 90
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,  // 98
};

// ByteOf gives the Windows-1252 byte of a character, or -1.
int ByteOf(uint32_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<int>(c);
  for (int i = 0; i < 32; ++i) {
    if (kHigh[i] == c) return 0x80 + i;
  }
  return -1;
}

// DecodeOne reads one strict UTF-8 character at |at|; the number of bytes, or 0 when invalid.
size_t DecodeOne(std::string_view s, size_t at, uint32_t* c) {
  const auto byte = [&](size_t i) { return static_cast<uint8_t>(s[i]); };
  const uint8_t lead = byte(at);
  if (lead < 0x80) {
    *c = lead;
    return 1;
  }
  size_t length;
  uint32_t value;
  uint32_t least;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, value = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, value = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, value = lead & 0x07, least = 0x10000;
  } else {
    return 0;
  }
  if (s.size() - at < length) return 0;
  for (size_t i = 1; i < length; ++i) {
    const uint8_t next = byte(at + i);
    if ((next & 0xC0) != 0x80) return 0;
    value = (value << 6) | (next & 0x3F);
  }
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
  *c = value;
  return length;
}

}  // namespace

uint32_t Cp1252CodePoint(uint8_t byte) {
  return byte >= 0x80 && byte < 0xA0 ? kHigh[byte - 0x80] : byte;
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

bool Cp1252FromUtf8(std::string_view utf8, std::string* out, Cp1252Problem* problem) {
  *problem = {};
  out->reserve(out->size() + utf8.size());
  size_t at = 0;
  while (at < utf8.size()) {
    // A run of ASCII is the same bytes in both sets: appended whole.
    size_t ascii = at;
    while (ascii < utf8.size() && static_cast<uint8_t>(utf8[ascii]) < 0x80) ++ascii;
    if (ascii != at) {
      out->append(utf8.data() + at, ascii - at);
      at = ascii;
      continue;
    }
    uint32_t c = 0;
    const size_t length = DecodeOne(utf8, at, &c);
    if (length == 0) {
      *problem = {Cp1252Problem::Kind::kInvalidUtf8, at, 0};
      return false;
    }
    const int byte = ByteOf(c);
    if (byte < 0) {
      *problem = {Cp1252Problem::Kind::kNotInCp1252, at, c};
      return false;
    }
    out->push_back(static_cast<char>(byte));
    at += length;
  }
  return true;
}

void Utf8FromCp1252(std::string_view cp1252, std::string* out) {
  out->reserve(out->size() + cp1252.size());
  size_t at = 0;
  while (at < cp1252.size()) {
    size_t ascii = at;
    while (ascii < cp1252.size() && static_cast<uint8_t>(cp1252[ascii]) < 0x80) ++ascii;
    out->append(cp1252.data() + at, ascii - at);
    if (ascii == cp1252.size()) break;
    AppendUtf8(Cp1252CodePoint(static_cast<uint8_t>(cp1252[ascii])), out);
    at = ascii + 1;
  }
}

}  // namespace korvalin
