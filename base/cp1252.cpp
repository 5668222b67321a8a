#include "base/cp1252.h"

#include <cstring>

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

}  // namespace

int Cp1252ByteOf(uint32_t c) {
  if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return static_cast<int>(c);
  for (int i = 0; i < 32; ++i) {
    if (kHigh[i] == c) return 0x80 + i;
  }
  return -1;
}

uint32_t Cp1252CodePoint(uint8_t byte) {
  return byte >= 0x80 && byte < 0xA0 ? kHigh[byte - 0x80] : byte;
}

namespace {

// The conversions run once over any output that takes append(bytes, n) and push_back(byte):
// a std::string, or a caller's buffer of fixed room.
struct BoundedText {
  char* data;
  size_t capacity;
  size_t used = 0;
  bool full = false;
  void append(const char* bytes, size_t n) {
    if (full || n > capacity - used) {
      full = true;
      return;
    }
    std::memcpy(data + used, bytes, n);
    used += n;
  }
  void push_back(char byte) { append(&byte, 1); }
};

template <typename Out>
bool FromUtf8(std::string_view utf8, Out* out, Cp1252Problem* problem) {
  *problem = {};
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
    const size_t length = DecodeUtf8(utf8, at, &c);
    if (length == 0) {
      *problem = {Cp1252Problem::Kind::kInvalidUtf8, at, 0};
      return false;
    }
    const int byte = Cp1252ByteOf(c);
    if (byte < 0) {
      *problem = {Cp1252Problem::Kind::kNotInCp1252, at, c};
      return false;
    }
    out->push_back(static_cast<char>(byte));
    at += length;
  }
  return true;
}

template <typename Out>
void ToUtf8(std::string_view cp1252, Out* out) {
  size_t at = 0;
  while (at < cp1252.size()) {
    size_t ascii = at;
    while (ascii < cp1252.size() && static_cast<uint8_t>(cp1252[ascii]) < 0x80) ++ascii;
    out->append(cp1252.data() + at, ascii - at);
    if (ascii == cp1252.size()) break;
    char encoded[4];
    out->append(encoded, EncodeUtf8(Cp1252CodePoint(static_cast<uint8_t>(cp1252[ascii])), encoded));
    at = ascii + 1;
  }
}

}  // namespace

bool Cp1252FromUtf8(std::string_view utf8, std::string* out, Cp1252Problem* problem) {
  out->reserve(out->size() + utf8.size());
  return FromUtf8(utf8, out, problem);
}

bool Cp1252FromUtf8(std::string_view utf8, char* out, size_t capacity, size_t* length, Cp1252Problem* problem) {
  BoundedText text{out, capacity};
  const bool converted = FromUtf8(utf8, &text, problem);
  *length = text.used;
  return converted && !text.full;
}

void Utf8FromCp1252(std::string_view cp1252, std::string* out) {
  out->reserve(out->size() + cp1252.size());
  ToUtf8(cp1252, out);
}

bool Utf8FromCp1252(std::string_view cp1252, char* out, size_t capacity, size_t* length) {
  BoundedText text{out, capacity};
  ToUtf8(cp1252, &text);
  *length = text.used;
  return !text.full;
}

}  // namespace korvalin
