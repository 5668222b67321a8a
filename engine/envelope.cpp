#include "engine/envelope.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "base/hex.h"
#include "engine/armour.h"
#include "engine/buffer_pool.h"
#include "platform/clock.h"
#include "platform/large_buffer.h"
#include "platform/path.h"
#include "platform/secure_memory.h"

namespace korvalin {

namespace {

constexpr char kLineEnd[] = "\r\n";

// Alloc keeps the size of each buffer and of the block that holds it in front of it, so that
// Free releases and accounts for exactly what was made whatever size the caller passes.
constexpr size_t kAllocPrefix = 16;
static_assert(2 * sizeof(size_t) <= kAllocPrefix);

void WriteHeader(void* raw, size_t size, size_t capacity) {
  std::memcpy(raw, &size, sizeof size);
  std::memcpy(static_cast<uint8_t*>(raw) + sizeof size, &capacity, sizeof capacity);
}

void ReadHeader(const void* raw, size_t* size, size_t* capacity) {
  std::memcpy(size, raw, sizeof *size);
  std::memcpy(capacity, static_cast<const uint8_t*>(raw) + sizeof *size, sizeof *capacity);
}

// Shrink gives back no fewer bytes than this: a smaller saving is not worth a copy.
constexpr size_t kShrinkMinimum = 4096;

bool HostIsLittleEndian() {
  const uint16_t probe = 1;
  uint8_t first;
  std::memcpy(&first, &probe, 1);
  return first == 1;
}

}  // namespace

// Refuses control characters, both slashes, the colon and two dots in a row, so that a name taken
// from a header stays one file name below the key folder. Single dots, bytes from 80 upward and
// the empty name pass.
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

// The text needs up to 12 bytes: a sign, ten digits and the terminator. Digits come out lowest
// first and are then copied backwards, so -305 is gathered as 5, 0, 3. The do loop runs at least
// once, which makes zero "0".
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
  // Comparing with what remains, rather than adding count to the cursor, cannot overflow. A
  // refused read leaves the cursor where it was; a null destination skips the bytes.
  if (*cursor > sourceLength || count > sourceLength - *cursor) return false;
  if (destination != nullptr && count != 0) std::memcpy(destination, source + *cursor, count);
  *cursor += count;
  return true;
}

void EnvelopeBase::PutBytes(const void* source, size_t count, uint8_t* destination, size_t* cursor,
                            int32_t mode) {
  // In any mode but kPutWrite only the cursor moves, so the same calls can measure a layout before
  // it is written. The caller ensures that the destination has room.
  if (mode == kPutWrite && count != 0) std::memcpy(destination + *cursor, source, count);
  *cursor += count;
}

KeyFile* EnvelopeBase::OpenKeyForHeader(KeyHeader* header) {
  if (header->version != kKeyVersion) return nullptr;
  // The clamped lengths are written back, so the caller's header changes even when no key is
  // opened.
  header->extraTextLength = ClampedLength(header->extraTextLength,
                                          static_cast<int32_t>(kKeyTextFieldSize));
  header->keyNameLength = ClampedLength(header->keyNameLength, kPathNameMax);

  // A name longer than its field reads on into the header bytes that follow it, as stored.
  uint8_t fileBytes[kKeyHeaderSize];
  KeyHeaderToFile(*header, fileBytes);
  std::string_view name(reinterpret_cast<const char*>(fileBytes + kOffsetKeyName),
                        static_cast<size_t>(header->keyNameLength));
  if (!KeyNameIsSafe(name)) return nullptr;

  // Room for the longest name, the dot and the 12 bytes FormatInt may need.
  char fileName[kPathNameMax + 1 + 12];
  std::memcpy(fileName, name.data(), name.size());
  fileName[name.size()] = '.';
  FormatInt(YearExtension(header->year), fileName + name.size() + 1);
  return OpenKey(fileName);
}

void EnvelopeBase::PutHex8(uint32_t value, char** cursor) {
  char* out = *cursor;
  // Filled from the last digit back, as the lowest four bits come first: 0x12 gives 00000012. No
  // terminator is written.
  for (int i = 7; i >= 0; --i) {
    out[i] = kHexDigits[value & 0xF];
    value >>= 4;
  }
  *cursor = out + 8;
}

uint32_t EnvelopeBase::GetHex8(const char** cursor) {
  const uint32_t value = HexWordFromA(*cursor);  // wraps like the stored 32-bit field
  *cursor += 8;
  return value;
}

int64_t EnvelopeBase::FindFirst(const uint8_t* data, size_t length, const char* pattern) {
  const size_t m = std::strlen(pattern);
  if (m == 0) return 0;
  return FindPattern(data, length, std::string_view(pattern, m));
}

int64_t EnvelopeBase::FindLast(const uint8_t* data, size_t length, const char* pattern) {
  const size_t m = std::strlen(pattern);
  // An empty pattern matches at the very end, where FindFirst puts it at 0.
  if (m == 0) return static_cast<int64_t>(length);
  if (m > length) return -1;
  // Starts at the last place the pattern fits: length 10 and pattern 3 try 7 down to 0. The test
  // precedes the decrement, so the unsigned index ends the loop correctly.
  for (size_t i = length - m + 1; i-- > 0;) {
    if (data[i] == static_cast<uint8_t>(pattern[0]) && std::memcmp(data + i, pattern, m) == 0) {
      return static_cast<int64_t>(i);
    }
  }
  return -1;
}

// Turns host order into big-endian order or back; on a big-endian host the bytes already stand
// right.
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
  // A large buffer comes from the process's pool when one fits: its pages are in place already,
  // and it holds zeros.
  size_t capacity = 0;
  void* raw = BufferPool::Take(size + kAllocPrefix, &capacity);
  if (raw == nullptr) {
    raw = std::malloc(size + kAllocPrefix);
    if (raw == nullptr) return nullptr;
    capacity = size + kAllocPrefix;
    platform::AdviseLargeBuffer(raw, capacity);
  }
  WriteHeader(raw, size, capacity);
  uint8_t* buffer = static_cast<uint8_t*>(raw) + kAllocPrefix;
  bytesInUse_ += size;
  if (bytesInUse_ > peakBytes_) peakBytes_ = bytesInUse_;
  return buffer;
}

uint8_t* MessageEnvelope::Shrink(uint8_t* buffer, size_t size) {
  if (buffer == nullptr || size == 0) return buffer;
  uint8_t* raw = buffer - kAllocPrefix;
  size_t held;
  size_t capacity;
  ReadHeader(raw, &held, &capacity);
  (void)capacity;
  if (size >= held) return buffer;
  // The bytes given back may hold key material or text: wiped whatever happens next.
  platform::WipeForRelease(buffer + size, held - size);
  // realloc may move a block and free the old one with the kept bytes still in it, so it is
  // never used: a small saving keeps the block (Free wipes it whole), a large one is copied to a
  // new block and the old one wiped before it goes.
  if (held - size < held / 4 || held - size < kShrinkMinimum) return buffer;
  uint8_t* smaller = AllocUnfilled(size);
  if (smaller == nullptr) return buffer;
  std::memcpy(smaller, buffer, size);
  Free(&buffer, held);
  return smaller;
}

void MessageEnvelope::Free(uint8_t** buffer, size_t /*size*/) {
  if (*buffer == nullptr) return;
  uint8_t* raw = *buffer - kAllocPrefix;
  size_t size;
  size_t capacity;
  ReadHeader(raw, &size, &capacity);
  bytesInUse_ -= size;
  // Every envelope buffer may hold key material or a text: wiped in one pass before it goes
  // (the rest of a pooled block holds zeros already), then kept for the next call or freed.
  platform::WipeForRelease(raw, size + kAllocPrefix);
  if (capacity >= BufferPool::kMinBlock) {
    BufferPool::Give(raw, capacity);
  } else {
    std::free(raw);
  }
  *buffer = nullptr;
}

void MessageEnvelope::CopyBytes(const void* source, void* destination, size_t count) {
  if (count != 0) std::memmove(destination, source, count);
}

KeyFile* MessageEnvelope::OpenKey(std::string_view name) {
  KeyFile* key = new (std::nothrow) KeyFile();
  if (key == nullptr) return nullptr;
  (void)key->Init(this);
  key->RequireRegularFile();
  if (keyFolderValid_) {
    // A path that does not fit is refused by SetPath; the key then names no file.
    (void)key->SetPath({keyFolder_, kKeySubfolder, platform::kPathSeparatorText, name});
  }
  return key;
}

void MessageEnvelope::YearText(char* text, size_t capacity) {
  int32_t years = platform::LocalYearsSince1900();
  // A count below 90 is taken as past the century: 5 becomes 105, while 124 stays.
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
    // Until a later SetKeyFolder succeeds or Init runs, OpenKey gives keys without a path instead
    // of looking in the wrong folder.
    keyFolderValid_ = false;
    return kStatusFailure;
  }
  std::memcpy(keyFolder_, path, n + 1);
  keyFolderValid_ = true;
  return kStatusOk;
}

}  // namespace korvalin
