#include "lab/hprim.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/byte_reader.h"

namespace korvalin {

// ---------------------------------------------------------------------------------------------
// HprimBuffer

HprimBuffer::~HprimBuffer() { std::free(data_); }

bool HprimBuffer::Reserve(size_t capacity) {
  if (capacity <= capacity_) return true;
  if (capacity > kHprimMaxReport) return false;
  void* grown = std::realloc(data_, capacity);
  if (grown == nullptr) return false;
  data_ = static_cast<uint8_t*>(grown);
  capacity_ = capacity;
  return true;
}

bool HprimBuffer::Append(const void* bytes, size_t count) {
  if (count == 0) return true;
  if (count > kHprimMaxReport - size_) return false;
  const size_t needed = size_ + count;
  if (needed > capacity_) {
    // Doubling keeps the total copying linear in the final size.
    size_t capacity = capacity_ < 64 ? 64 : capacity_;
    while (capacity < needed) capacity = capacity > kHprimMaxReport / 2 ? kHprimMaxReport : capacity * 2;
    if (!Reserve(capacity)) return false;
  }
  std::memcpy(data_ + size_, bytes, count);
  size_ += count;
  return true;
}

bool HprimBuffer::AppendRun(uint8_t byte, size_t count) {
  uint8_t run[256];
  while (count > 0) {
    const size_t part = count < sizeof run ? count : sizeof run;
    std::memset(run, byte, part);
    if (!Append(run, part)) return false;
    count -= part;
  }
  return true;
}

void HprimBuffer::Truncate(size_t size) {
  if (size < size_) size_ = size;
}

void HprimBuffer::Swap(HprimBuffer* other) {
  uint8_t* data = data_;
  const size_t size = size_;
  const size_t capacity = capacity_;
  data_ = other->data_;
  size_ = other->size_;
  capacity_ = other->capacity_;
  other->data_ = data;
  other->size_ = size;
  other->capacity_ = capacity;
}

void HprimBuffer::Clear() {
  std::free(data_);
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

// ---------------------------------------------------------------------------------------------
// Header

namespace {

bool IsDigit(uint8_t c) { return c >= '0' && c <= '9'; }

bool IsPhysicianByte(uint8_t c) {
  return IsDigit(c) || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == ' ' ||
         c == '-' || c == '.';
}

// CopyName copies a 40-byte field into a NUL-terminated area; the name ends at its first NUL.
void CopyName(const uint8_t* field, char* name) {
  std::memcpy(name, field, kHprimNameSize);
  name[kHprimNameSize] = '\0';
}

// TrimTrailingBlanks ends the name after its last non-blank byte; all blanks stay as they are.
void TrimTrailingBlanks(char* name) {
  const size_t length = std::strlen(name);
  size_t end = length;
  while (end > 0 && name[end - 1] == ' ') --end;
  if (end > 0) name[end] = '\0';
}

}  // namespace

int32_t ParseHprimNumber(const uint8_t* field, size_t length) {
  size_t at = 0;
  while (at < length && field[at] == ' ') ++at;
  bool negative = false;
  if (at < length && (field[at] == '+' || field[at] == '-')) {
    negative = field[at] == '-';
    ++at;
  }
  int64_t value = 0;
  for (; at < length && IsDigit(field[at]); ++at) {
    value = value * 10 + (field[at] - '0');
    if (value > INT32_MAX) value = INT32_MAX;  // only for fields longer than the packet's two bytes
  }
  return static_cast<int32_t>(negative ? -value : value);
}

// ReadHprimHeader reads the fields in the order the header draws them.
static_assert(kHprimEmetteurOffset == 0 && kHprimCabinetOffset == kHprimEmetteurOffset + kHprimNameSize &&
              kHprimMedecinOffset == kHprimCabinetOffset + kHprimNameSize &&
              kHprimModeOffset == kHprimMedecinOffset + kHprimNameSize &&
              kHprimUnusedOffset == kHprimModeOffset + kHprimNumberSize &&
              kHprimUnusedOffset + kHprimNumberSize <= kHprimMinPacket);

Status ReadHprimHeader(const uint8_t* packet, size_t length, HprimHeader* header) {
  if (length < kHprimMinPacket) return kStatusFailure;
  // A 255-byte packet holds the whole named part of the header (124 bytes); the rest is not read.
  ByteReader r(packet, length);
  const uint8_t* emetteur = nullptr;
  const uint8_t* cabinet = nullptr;
  const uint8_t* medecin = nullptr;
  const uint8_t* mode = nullptr;
  const uint8_t* unused = nullptr;
  if (!r.ReadBytes(kHprimNameSize, &emetteur) || !r.ReadBytes(kHprimNameSize, &cabinet) ||
      !r.ReadBytes(kHprimNameSize, &medecin) || !r.ReadBytes(kHprimNumberSize, &mode) ||
      !r.ReadBytes(kHprimNumberSize, &unused)) {
    return kStatusFailure;
  }
  CopyName(emetteur, header->emetteur);
  CopyName(cabinet, header->cabinet);
  // The physician's name is replaced byte by byte over the whole field, so a NUL in it becomes
  // "?" as well and the name always keeps its 40 bytes before trimming.
  for (size_t i = 0; i < kHprimNameSize; ++i) {
    header->medecin[i] = IsPhysicianByte(medecin[i]) ? static_cast<char>(medecin[i]) : '?';
  }
  header->medecin[kHprimNameSize] = '\0';
  TrimTrailingBlanks(header->emetteur);
  TrimTrailingBlanks(header->cabinet);
  TrimTrailingBlanks(header->medecin);
  header->asciiMode = ParseHprimNumber(mode, kHprimNumberSize);
  header->unused = ParseHprimNumber(unused, kHprimNumberSize);
  return kStatusOk;
}

// ---------------------------------------------------------------------------------------------
// Body

size_t HprimKeyLength(const uint8_t* key, size_t keyLength) {
  if (key == nullptr) return 0;
  const size_t limit = keyLength < kHprimKeyMax ? keyLength : kHprimKeyMax;
  size_t n = 0;
  while (n < limit && key[n] != 0) ++n;
  return n;
}

Status ExpandHprimBody(const uint8_t* body, size_t length, const uint8_t* key, size_t keyLength,
                       HprimBuffer* text) {
  text->Truncate(0);
  const size_t used = HprimKeyLength(key, keyLength);
  // Literal bytes dominate real reports, so the body's length is a good first capacity.
  if (!text->Reserve(length < kHprimMaxReport ? length : kHprimMaxReport)) {
    text->Clear();
    return kStatusNoMemory;
  }
  size_t keyAt = 0;
  auto next = [&](size_t i) -> uint8_t {
    uint8_t b = body[i];
    if (used > 0) {
      b = static_cast<uint8_t>(b ^ key[keyAt]);
      if (++keyAt == used) keyAt = 0;
    }
    return b;
  };
  // The text is the expansion up to its first NUL, without the expansion's last byte. Every NUL
  // of the expansion is a literal byte and lies at or before that last byte, so stopping at the
  // first NUL gives the same text as expanding everything and cutting afterwards.
  bool sawNul = false;
  size_t i = 0;
  while (i < length) {
    const uint8_t b = next(i++);
    if (b != kHprimRunMarker) {
      if (b == 0) {
        sawNul = true;
        break;
      }
      if (!text->Append(&b, 1)) {
        text->Clear();
        return kStatusNoMemory;
      }
      continue;
    }
    if (i >= length) break;  // a marker cut off before its byte yields nothing
    const uint8_t x = next(i++);
    if (x == 0) continue;
    if (i >= length) break;  // cut off before its count: nothing
    const uint8_t n = next(i++);
    if (!text->AppendRun(x, n)) {
      text->Clear();
      return kStatusNoMemory;
    }
  }
  if (!sawNul && text->size() > 0) text->Truncate(text->size() - 1);
  return kStatusOk;
}

// ---------------------------------------------------------------------------------------------
// Conversion

namespace {

constexpr uint8_t kCr = 0x0D;
constexpr uint8_t kLf = 0x0A;

uint8_t EightBit(uint8_t c) {
  switch (c) {
    case 0x82: case 0xE9: return 0x8E;  // é
    case 0x85: case 0xE0: return 0x88;  // à
    case 0x86: case 0xE2: return 0x89;  // â
    case 0x87: case 0xE7: return 0x8D;  // ç
    case 0x88: case 0xEA: return 0x90;  // ê
    case 0x89: case 0xEB: return 0x91;  // ë
    case 0x8A: case 0xE8: return 0x8F;  // è
    case 0x8C: case 0xEE: return 0x94;  // î
    case 0x93: case 0xF4: return 0x99;  // ô
    case 0x96: case 0xFB: return 0x9F;  // ü
    case 0x97: case 0xF9: return 0x9D;  // ù
    case 0xA7: case 0xBA: return 0xA1;  // °
    case 0xA9: case 0xEF: return 0x95;  // ï
    case 0xB4: return 0xD5;             // ’
    case 0xFC: return 0x7C;             // |
    default: return c;
  }
}

uint8_t SevenBit(uint8_t c, bool inLab) {
  switch (c) {
    case 0x40: return 0x88;  // à
    case 0x5B: return 0xA1;  // °
    case 0x5C: return 0x8D;  // ç
    case 0x5D: return 0xA4;  // §
    case 0x7B: return 0x8E;  // é
    case 0x7D: return 0x8F;  // è
    case 0x7C: return inLab ? 0x7C : 0x9D;  // ù, a table rule inside a lab block
    default: return c;
  }
}

// A marker counts only where at least twelve bytes remain, its eleven and one more.
bool MarkerAt(const uint8_t* text, size_t at, size_t length, const char* marker) {
  constexpr size_t kMarkerLength = sizeof kHprimLabBegin - 1;
  return length - at >= kMarkerLength + 1 && std::memcmp(text + at, marker, kMarkerLength) == 0;
}

// RemoveBlanksBeforeBreaks drops every run of blanks followed by a CR or an LF, in place.
size_t RemoveBlanksBeforeBreaks(uint8_t* text, size_t length) {
  size_t out = 0;
  size_t i = 0;
  while (i < length) {
    if (text[i] != ' ') {
      text[out++] = text[i++];
      continue;
    }
    size_t end = i;
    while (end < length && text[end] == ' ') ++end;
    const bool beforeBreak = end < length && (text[end] == kCr || text[end] == kLf);
    if (!beforeBreak) {
      std::memmove(text + out, text + i, end - i);
      out += end - i;
    }
    i = end;
  }
  return out;
}

}  // namespace

void ConvertHprimText(uint8_t* text, size_t* length, int32_t asciiMode) {
  size_t n = RemoveBlanksBeforeBreaks(text, *length);
  const uint16_t mode = static_cast<uint16_t>(static_cast<uint32_t>(asciiMode) & 0xFFFFu);
  const bool eightBit = mode == 0 || mode == 2 || mode == 3;
  const bool sevenBit = mode == 1;
  if (!eightBit && !sevenBit) {
    *length = n;
    return;
  }
  bool inLab = false;
  size_t out = 0;
  for (size_t i = 0; i < n; ++i) {
    if (sevenBit) {
      if (MarkerAt(text, i, n, kHprimLabBegin)) inLab = true;
      if (MarkerAt(text, i, n, kHprimLabEnd)) inLab = false;
    }
    const uint8_t c = text[i];
    if (c == kCr && i + 1 < n && text[i + 1] == kLf) {
      text[out++] = kCr;
      ++i;
      continue;
    }
    text[out++] = eightBit ? EightBit(c) : SevenBit(c, inLab);
  }
  *length = out;
}

// ---------------------------------------------------------------------------------------------
// Report

namespace {

// HeadWriter fills the fixed area of the header section; its formats never hold bytes above 7F,
// so no locale can change how they are read.
class HeadWriter {
 public:
  void Text(const char* text) {
    const size_t n = std::strlen(text);
    if (n > sizeof area_ - used_) {
      overflow_ = true;
      return;
    }
    std::memcpy(area_ + used_, text, n);
    used_ += n;
  }
  void Byte(uint8_t b) {
    const char c[2] = {static_cast<char>(b), '\0'};
    Text(c);
  }
  // Number writes a signed decimal with at least |digits| digits ("07" for 7 with two).
  void Number(int32_t value, int digits) {
    char text[16];
    const int n = std::snprintf(text, sizeof text, "%0*d", digits, static_cast<int>(value));
    if (n < 0 || static_cast<size_t>(n) >= sizeof text) {
      overflow_ = true;
      return;
    }
    Text(text);
  }
  const char* data() const { return area_; }
  size_t size() const { return used_; }
  bool overflow() const { return overflow_; }

 private:
  // Three names of at most 40 bytes, seven numbers and the fixed words fit well within it.
  char area_[512];
  size_t used_ = 0;
  bool overflow_ = false;
};

}  // namespace

Status AssembleHprimReport(const HprimHeader& header, const platform::LocalDateTime& when,
                           const uint8_t* text, size_t length, HprimBuffer* report) {
  HeadWriter head;
  head.Text("[En-t");
  head.Byte(0x90);  // ê
  head.Text("te]\nEmetteur = ");
  head.Text(header.emetteur);
  head.Text("\nCabinet = ");
  head.Text(header.cabinet);
  head.Text("\nM");
  head.Byte(0x8E);  // é
  head.Text("decin = ");
  head.Text(header.medecin);
  head.Text("\nASCII = ");
  head.Number(header.asciiMode, 1);
  head.Text("\nDate = ");
  head.Number(when.day, 2);
  head.Text("/");
  head.Number(when.month, 2);
  head.Text("/");
  head.Number(when.year, 1);
  head.Text("\nHeure = ");
  head.Number(when.hour, 2);
  head.Text(":");
  head.Number(when.minute, 2);
  head.Text(":");
  head.Number(when.second, 2);
  head.Text("\n\n[Texte]\n");
  if (head.overflow()) return kStatusFailure;
  if (length > kHprimMaxReport - head.size()) return kStatusNoMemory;
  HprimBuffer built;
  if (!built.Reserve(head.size() + length) || !built.Append(head.data(), head.size()) ||
      !built.Append(text, length)) {
    return kStatusNoMemory;
  }
  report->Swap(&built);
  return kStatusOk;
}

Status DecodeHprim(const uint8_t* packet, size_t length, const uint8_t* key, size_t keyLength,
                   HprimReport* report) {
  HprimHeader header;
  Status status = ReadHprimHeader(packet, length, &header);
  if (status != kStatusOk) return status;
  const uint8_t* body = length > kHprimHeaderSize ? packet + kHprimHeaderSize : nullptr;
  const size_t bodyLength = length > kHprimHeaderSize ? length - kHprimHeaderSize : 0;
  HprimBuffer text;
  status = ExpandHprimBody(body, bodyLength, key, keyLength, &text);
  if (status != kStatusOk) return status;
  size_t textLength = text.size();
  if (textLength > 0) ConvertHprimText(text.data(), &textLength, header.asciiMode);
  platform::LocalDateTime when = {0, 0, 0, 0, 0, 0};
  if (platform::LocalTimeNow(&when) != 0) when = {0, 0, 0, 0, 0, 0};
  HprimBuffer assembled;
  status = AssembleHprimReport(header, when, text.data(), textLength, &assembled);
  if (status != kStatusOk) return status;
  report->text.Swap(&assembled);
  std::memcpy(report->laboratory, header.emetteur, sizeof report->laboratory);
  std::memcpy(report->recipient, header.medecin, sizeof report->recipient);
  return kStatusOk;
}

}  // namespace korvalin
