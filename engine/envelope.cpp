#include "engine/envelope.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "base/large_buffer.h"
#include "platform/clock.h"
#include "platform/path.h"

namespace korvalin {

namespace {

// Windows-1252 and Mac OS Roman codes of the letters that travel converted.
struct CharPair {
  uint8_t windows;
  uint8_t mac;
};
constexpr CharPair kCharTable[] = {
    {0xE0, 0x88}, {0xE2, 0x89}, {0xE7, 0x8D}, {0xE9, 0x8E}, {0xE8, 0x8F},
    {0xEA, 0x90}, {0xEB, 0x91}, {0xEE, 0x94}, {0xEF, 0x95}, {0xF4, 0x99},
    {0xF9, 0x9D}, {0xFB, 0x9F}, {0xB0, 0xA1}, {0x8C, 0xCE}, {0x9C, 0xCF},
};

struct ByteMap {
  uint8_t to[256];
};

constexpr ByteMap MakeWinToMac() {
  ByteMap m{};
  for (int i = 0; i < 256; ++i) m.to[i] = static_cast<uint8_t>(i);
  for (const CharPair& p : kCharTable) m.to[p.windows] = p.mac;
  m.to[0x92] = 0x27;  // right single quotation mark travels as an apostrophe
  return m;
}

constexpr ByteMap MakeMacToWin() {
  ByteMap m{};
  for (int i = 0; i < 256; ++i) m.to[i] = static_cast<uint8_t>(i);
  for (const CharPair& p : kCharTable) m.to[p.mac] = p.windows;
  return m;
}

constexpr ByteMap kWinToMac = MakeWinToMac();
constexpr ByteMap kMacToWin = MakeMacToWin();

constexpr char kLineEnd[] = "\r\n";

// Alloc keeps the size of each buffer in front of it, so that Free releases and accounts for
// exactly what was made whatever size the caller passes.
constexpr size_t kAllocPrefix = 16;

bool HostIsLittleEndian() {
  const uint16_t probe = 1;
  uint8_t first;
  std::memcpy(&first, &probe, 1);
  return first == 1;
}

}  // namespace

bool KeyNameIsSafe(std::string_view name) {
  for (size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7F || c == '/' || c == '\\' || c == ':') return false;
    if (c == '.' && i + 1 < name.size() && name[i + 1] == '.') return false;
  }
  return true;
}

// ---- EnvelopeBase -------------------------------------------------------------------------

Status EnvelopeBase::Init(int32_t /*mode*/) { return kStatusOk; }

uint8_t* EnvelopeBase::Alloc(size_t /*size*/) { return nullptr; }

uint8_t* EnvelopeBase::AllocUnfilled(size_t /*size*/) { return nullptr; }

void EnvelopeBase::Free(uint8_t** buffer, size_t /*size*/) { *buffer = nullptr; }

void EnvelopeBase::CopyBytes(const void* /*source*/, void* /*destination*/, size_t /*count*/) {}

void EnvelopeBase::FormatInt(int32_t value, char* text) {
  char digits[12];
  int n = 0;
  // Work on the magnitude as unsigned so that the most negative value needs no special case.
  uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  do {
    digits[n++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  char* out = text;
  if (value < 0) *out++ = '-';
  while (n > 0) *out++ = digits[--n];
  *out = '\0';
}

KeyFile* EnvelopeBase::OpenKey(std::string_view /*name*/) { return nullptr; }

bool EnvelopeBase::GetBytes(const uint8_t* source, size_t sourceLength, void* destination,
                            size_t count, size_t* cursor) {
  if (*cursor > sourceLength || count > sourceLength - *cursor) return false;
  if (destination != nullptr && count != 0) std::memcpy(destination, source + *cursor, count);
  *cursor += count;
  return true;
}

void EnvelopeBase::PutBytes(const void* source, size_t count, uint8_t* destination, size_t* cursor,
                            int32_t mode) {
  if (mode == kPutWrite && count != 0) std::memcpy(destination + *cursor, source, count);
  *cursor += count;
}

KeyFile* EnvelopeBase::OpenKeyForHeader(KeyHeader* header) {
  if (header->version != kKeyVersion) return nullptr;
  header->extraTextLength = ClampedLength(header->extraTextLength,
                                          static_cast<int32_t>(kKeyTextFieldSize));
  header->keyNameLength = ClampedLength(header->keyNameLength, kPathNameMax);

  // A name longer than its field reads on into the header bytes that follow it, as stored.
  uint8_t fileBytes[kKeyHeaderSize];
  KeyHeaderToFile(*header, fileBytes);
  std::string_view name(reinterpret_cast<const char*>(fileBytes + kOffsetKeyName),
                        static_cast<size_t>(header->keyNameLength));
  if (!KeyNameIsSafe(name)) return nullptr;

  char fileName[kPathNameMax + 1 + 12];
  std::memcpy(fileName, name.data(), name.size());
  fileName[name.size()] = '.';
  FormatInt(YearExtension(header->year), fileName + name.size() + 1);
  return OpenKey(fileName);
}

void EnvelopeBase::PutHex8(uint32_t value, char** cursor) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  char* out = *cursor;
  for (int i = 7; i >= 0; --i) {
    out[i] = kDigits[value & 0xF];
    value >>= 4;
  }
  *cursor = out + 8;
}

uint32_t EnvelopeBase::GetHex8(const char** cursor) {
  const unsigned char* in = reinterpret_cast<const unsigned char*>(*cursor);
  uint32_t value = 0;
  for (int i = 0; i < 8; ++i) {
    const uint32_t digit = in[i] >= 'A' ? uint32_t{in[i]} - 55u : uint32_t{in[i]} - 48u;
    value = value * 16u + digit;  // wraps like the stored 32-bit field
  }
  *cursor += 8;
  return value;
}

int64_t EnvelopeBase::FindFirst(const uint8_t* data, size_t length, const char* pattern) {
  const size_t m = std::strlen(pattern);
  if (m == 0) return 0;
  if (m > length) return -1;
  const uint8_t first = static_cast<uint8_t>(pattern[0]);
  const uint8_t* p = data;
  const uint8_t* last = data + (length - m);  // last possible start
  while (p <= last) {
    const void* hit = std::memchr(p, first, static_cast<size_t>(last - p) + 1);
    if (hit == nullptr) return -1;
    p = static_cast<const uint8_t*>(hit);
    if (std::memcmp(p + 1, pattern + 1, m - 1) == 0) return p - data;
    ++p;
  }
  return -1;
}

int64_t EnvelopeBase::FindLast(const uint8_t* data, size_t length, const char* pattern) {
  const size_t m = std::strlen(pattern);
  if (m == 0) return static_cast<int64_t>(length);
  if (m > length) return -1;
  for (size_t i = length - m + 1; i-- > 0;) {
    if (data[i] == static_cast<uint8_t>(pattern[0]) && std::memcmp(data + i, pattern, m) == 0) {
      return static_cast<int64_t>(i);
    }
  }
  return -1;
}

void EnvelopeBase::SwapLong(uint8_t* b) {
  if (!HostIsLittleEndian()) return;
  uint8_t t = b[0]; b[0] = b[3]; b[3] = t;
  t = b[1]; b[1] = b[2]; b[2] = t;
}

void EnvelopeBase::SwapULong(uint8_t* b) { SwapLong(b); }

void EnvelopeBase::SwapShort(uint8_t* b) {
  if (!HostIsLittleEndian()) return;
  uint8_t t = b[0]; b[0] = b[1]; b[1] = t;
}

// Eight bytes at a time: a word with no byte from 80 upward and no line-end byte passes
// unchanged through both conversions, which is most of any text.
namespace {

constexpr uint64_t kEveryByte = 0x0101010101010101ull;
constexpr uint64_t kHighBits = 0x8080808080808080ull;

inline uint64_t Load64(const uint8_t* p) {
  uint64_t w;
  std::memcpy(&w, p, 8);
  return w;
}

inline bool HasByte(uint64_t w, uint8_t b) {
  const uint64_t x = w ^ (kEveryByte * b);
  return ((x - kEveryByte) & ~x & kHighBits) != 0;
}

// PlainWord: the word holds only bytes below 80 and none equal to |lineByte|.
inline bool PlainWord(uint64_t w, uint8_t lineByte) { return (w & kHighBits) == 0 && !HasByte(w, lineByte); }

}  // namespace

Status EnvelopeBase::WinToMac(uint8_t** buffer, size_t* length) {
  uint8_t* p = *buffer;
  const size_t n = *length;
  size_t in = 0, out = 0;
  while (in < n) {
    if (n - in >= 8) {
      const uint64_t w = Load64(p + in);
      if (PlainWord(w, '\n')) {
        if (out != in) std::memcpy(p + out, &w, 8);
        in += 8;
        out += 8;
        continue;
      }
      // Without branches: every byte is written, and the position moves on unless it was a
      // line feed. Writing never overtakes reading, since out <= in.
      for (size_t k = 0; k < 8; ++k) {
        const uint8_t c = p[in + k];
        p[out] = kWinToMac.to[c];
        out += c != '\n';
      }
      in += 8;
      continue;
    }
    const uint8_t c = p[in++];
    if (c == '\n') continue;
    p[out++] = kWinToMac.to[c];
  }
  *length = out;
  return kStatusOk;
}

Status EnvelopeBase::MacToWin(uint8_t** buffer, size_t* length) {
  uint8_t* p = *buffer;
  const size_t n = *length;
  size_t returns = 0;
  size_t i = 0;
  for (; n - i >= 8; i += 8) {
    const uint64_t w = Load64(p + i);
    if (!HasByte(w, '\r')) continue;
    for (size_t k = 0; k < 8; ++k) returns += p[i + k] == '\r';
  }
  for (; i < n; ++i) returns += p[i] == '\r';

  if (returns == 0) {
    for (i = 0; i < n; ++i) p[i] = kMacToWin.to[p[i]];
    return kStatusOk;
  }
  if (returns > kMaxBufferSize - n) return kStatusNoMemory;
  uint8_t* grown = AllocUnfilled(n + returns);
  if (grown == nullptr) return kStatusNoMemory;
  size_t out = 0;
  i = 0;
  while (i < n) {
    if (n - i >= 8) {
      const uint64_t w = Load64(p + i);
      if (PlainWord(w, '\r')) {
        std::memcpy(grown + out, &w, 8);
        i += 8;
        out += 8;
        continue;
      }
    }
    const uint8_t c = p[i++];
    if (c == '\r') {
      grown[out++] = '\r';
      grown[out++] = '\n';
    } else {
      grown[out++] = kMacToWin.to[c];
    }
  }
  Free(buffer, n);
  *buffer = grown;
  *length = out;
  return kStatusOk;
}

const char* EnvelopeBase::LineEnd() {
  std::memcpy(lineEnd_, kLineEnd, sizeof kLineEnd);
  return lineEnd_;
}

int32_t EnvelopeBase::IsLittleEndian() { return HostIsLittleEndian() ? 1 : 0; }

// ---- MessageEnvelope ----------------------------------------------------------------------

Status MessageEnvelope::Init(int32_t /*mode*/) {
  keyFolder_[0] = '\0';
  keyFolderValid_ = true;
  return kStatusOk;
}

uint8_t* MessageEnvelope::Alloc(size_t size) {
  uint8_t* buffer = AllocUnfilled(size);
  if (buffer != nullptr) std::memset(buffer, ' ', size);
  return buffer;
}

uint8_t* MessageEnvelope::AllocUnfilled(size_t size) {
  if (size == 0 || size > kMaxBufferSize) return nullptr;
  void* raw = std::malloc(size + kAllocPrefix);
  if (raw == nullptr) return nullptr;
  AdviseLargeBuffer(raw, size + kAllocPrefix);
  std::memcpy(raw, &size, sizeof size);
  uint8_t* buffer = static_cast<uint8_t*>(raw) + kAllocPrefix;
  bytesInUse_ += size;
  if (bytesInUse_ > peakBytes_) peakBytes_ = bytesInUse_;
  return buffer;
}

void MessageEnvelope::Free(uint8_t** buffer, size_t /*size*/) {
  if (*buffer == nullptr) return;
  uint8_t* raw = *buffer - kAllocPrefix;
  size_t size;
  std::memcpy(&size, raw, sizeof size);
  bytesInUse_ -= size;
  std::free(raw);
  *buffer = nullptr;
}

void MessageEnvelope::CopyBytes(const void* source, void* destination, size_t count) {
  if (count != 0) std::memmove(destination, source, count);
}

KeyFile* MessageEnvelope::OpenKey(std::string_view name) {
  KeyFile* key = new (std::nothrow) KeyFile();
  if (key == nullptr) return nullptr;
  (void)key->Init(this);
  if (keyFolderValid_) {
    // A path that does not fit is refused by SetPath; the key then names no file.
    (void)key->SetPath({keyFolder_, kKeySubfolder, platform::kPathSeparatorText, name});
  }
  return key;
}

void MessageEnvelope::YearText(char* text, size_t capacity) {
  int32_t years = platform::LocalYearsSince1900();
  if (years < 90) years += 100;
  char digits[12];
  FormatInt(years, digits);
  const size_t n = std::strlen(digits);
  if (capacity == 0) return;
  const size_t keep = n < capacity ? n : capacity - 1;
  std::memcpy(text, digits, keep);
  text[keep] = '\0';
}

Status MessageEnvelope::SetKeyFolder(const char* path) {
  const size_t n = std::strlen(path);
  if (n > kKeyFolderMax) {
    keyFolder_[0] = '\0';
    keyFolderValid_ = false;
    return kStatusFailure;
  }
  std::memcpy(keyFolder_, path, n + 1);
  keyFolderValid_ = true;
  return kStatusOk;
}

Status MessageEnvelope::CopyOut(const uint8_t* bytes, size_t length, uint8_t** out,
                                size_t* outLength) {
  *out = nullptr;
  *outLength = 0;
  if (length == 0) return kStatusOk;
  uint8_t* buffer = AllocUnfilled(length);
  if (buffer == nullptr) return kStatusNoMemory;
  std::memcpy(buffer, bytes, length);
  *out = buffer;
  *outLength = length;
  return kStatusOk;
}

Status MessageEnvelope::BuildDestinations(const uint8_t* text, size_t length, uint8_t** out,
                                          size_t* outLength, std::string_view to,
                                          std::string_view cc, std::string_view bcc,
                                          std::string_view suffix) {
  *out = nullptr;
  *outLength = 0;
  const std::string_view parts[] = {{reinterpret_cast<const char*>(text), length},
                                    kDestBegin, to, ",", cc, ",", bcc, kDestEnd, suffix};
  size_t total = 0;
  for (std::string_view part : parts) {
    if (part.size() > kMaxBufferSize - total) return kStatusNoMemory;
    total += part.size();
  }
  uint8_t* buffer = AllocUnfilled(total);
  if (buffer == nullptr) return kStatusNoMemory;
  size_t cursor = 0;
  for (std::string_view part : parts) PutBytes(part.data(), part.size(), buffer, &cursor, kPutWrite);
  *out = buffer;
  *outLength = total;
  return kStatusOk;
}

Status MessageEnvelope::AppendText(const uint8_t* text, size_t length, uint8_t** out,
                                   size_t* outLength, std::string_view suffix) {
  *out = nullptr;
  *outLength = 0;
  if (suffix.size() > kMaxBufferSize - length) return kStatusNoMemory;
  const size_t total = length + suffix.size();
  if (total == 0) return kStatusOk;
  uint8_t* buffer = AllocUnfilled(total);
  if (buffer == nullptr) return kStatusNoMemory;
  size_t cursor = 0;
  PutBytes(text, length, buffer, &cursor, kPutWrite);
  PutBytes(suffix.data(), suffix.size(), buffer, &cursor, kPutWrite);
  *out = buffer;
  *outLength = total;
  return kStatusOk;
}

size_t MessageEnvelope::BodyLength(const uint8_t* text, size_t length) {
  const int64_t at = FindFirst(text, length, kDestBegin);
  return at < 0 ? length : static_cast<size_t>(at);
}

Status MessageEnvelope::ExtractBody(const uint8_t* text, size_t length, uint8_t** out,
                                    size_t* outLength) {
  return CopyOut(text, BodyLength(text, length), out, outLength);
}

Status MessageEnvelope::ExtractDestinations(const uint8_t* text, size_t length, uint8_t** out,
                                            size_t* outLength) {
  const size_t body = BodyLength(text, length);
  return CopyOut(text + body, length - body, out, outLength);
}

}  // namespace korvalin
