#include "engine/armour.h"

#include <cstring>

#include "engine/armour_format.h"
#include "engine/owned.h"

namespace korvalin {

namespace {

constexpr uint8_t kNotSymbol = 0xFF;

struct SymbolTable {
  uint8_t index[256];
};

constexpr SymbolTable MakeSymbolTable() {
  SymbolTable t{};
  for (int i = 0; i < 256; ++i) t.index[i] = kNotSymbol;
  for (int i = 0; i < 64; ++i) t.index[static_cast<uint8_t>(kArmourAlphabet[i])] = static_cast<uint8_t>(i);
  return t;
}

constexpr SymbolTable kSymbols = MakeSymbolTable();

// LineWriter copies symbols into the block, starting a new line before the 61st symbol of the
// first line and before the 62nd of every further one.
class LineWriter {
 public:
  LineWriter(char* out, const char* lineEnd) : out_(out), lineEnd_(lineEnd), lineEndSize_(std::strlen(lineEnd)) {}

  void Put(const char* symbols, size_t count) {
    while (count > 0) {
      if (left_ == 0) {
        std::memcpy(out_, lineEnd_, lineEndSize_);
        out_ += lineEndSize_;
        left_ = kArmourLine;
      }
      const size_t k = count < left_ ? count : left_;
      std::memcpy(out_, symbols, k);
      out_ += k;
      symbols += k;
      count -= k;
      left_ -= k;
    }
  }
  char* position() const { return out_; }

 private:
  char* out_;
  const char* lineEnd_;
  size_t lineEndSize_;
  size_t left_ = kArmourFirstLine;
};

inline void EncodeGroup(uint8_t b0, uint8_t b1, uint8_t b2, char* out) {
  const uint32_t v = (uint32_t{b0} << 16) | (uint32_t{b1} << 8) | b2;
  out[0] = kArmourAlphabet[v & 63];
  out[1] = kArmourAlphabet[(v >> 6) & 63];
  out[2] = kArmourAlphabet[(v >> 12) & 63];
  out[3] = kArmourAlphabet[v >> 18];
}

}  // namespace

uint32_t ArmourCheckValue(const uint8_t* data, size_t n) {
  uint64_t wide = 0;
  size_t i = 0;
  for (; i + 8 <= n; i += 8) {
    uint64_t w;
    std::memcpy(&w, data + i, 8);
    wide ^= w;
  }
  uint8_t folded = 0;
  for (int k = 0; k < 8; ++k) folded ^= static_cast<uint8_t>(wide >> (8 * k));
  for (; i < n; ++i) folded ^= data[i];
  return kArmourCheckStart ^ folded;
}

Status ArmorCodec::Init(MessageEnvelope* envelope) {
  envelope_ = envelope;
  return kStatusOk;
}

Status ArmorCodec::Finish() { return kStatusOk; }

Status ArmorCodec::Encode(const uint8_t* data, size_t n, uint8_t** outText, size_t* outLength) {
  *outText = nullptr;
  *outLength = 0;
  const char* lineEnd = envelope_->LineEnd();
  const size_t lineEndSize = std::strlen(lineEnd);
  const size_t beginSize = sizeof kArmourBegin - 1 + lineEndSize;
  const size_t endSize = lineEndSize + (sizeof kArmourEnd - 1) + lineEndSize;

  // Refuse sizes whose text would not fit a 32-bit length before any arithmetic can wrap.
  if (n > (kMaxBufferSize / 3) * 2) return kStatusNoMemory;
  const size_t symbols = 4 * ((n + 2) / 3) + 2 * kArmourFieldSymbols;
  const size_t total = beginSize + endSize + symbols + (symbols / kArmourFirstLine) * lineEndSize;
  if (total > kMaxBufferSize) return kStatusNoMemory;

  uint8_t* text = envelope_->Alloc(total);
  if (text == nullptr) return kStatusNoMemory;
  char* out = reinterpret_cast<char*>(text);
  std::memcpy(out, kArmourBegin, sizeof kArmourBegin - 1);
  std::memcpy(out + sizeof kArmourBegin - 1, lineEnd, lineEndSize);
  LineWriter writer(out + beginSize, lineEnd);

  char field[kArmourFieldSymbols];
  char* cursor = field;
  envelope_->PutHex8(static_cast<uint32_t>(n), &cursor);
  writer.Put(field, sizeof field);

  // Symbols are made in a small staging area that stays in cache, then copied out by lines.
  constexpr size_t kGroupsPerChunk = 1024;
  char staging[4 * kGroupsPerChunk];
  size_t i = 0;
  while (i + 3 <= n) {
    size_t groups = (n - i) / 3;
    if (groups > kGroupsPerChunk) groups = kGroupsPerChunk;
    for (size_t g = 0; g < groups; ++g, i += 3) {
      EncodeGroup(data[i], data[i + 1], data[i + 2], staging + 4 * g);
    }
    writer.Put(staging, 4 * groups);
  }
  if (i < n) {
    EncodeGroup(data[i], i + 1 < n ? data[i + 1] : 0, 0, staging);
    writer.Put(staging, 4);
  }

  cursor = field;
  envelope_->PutHex8(ArmourCheckValue(data, n), &cursor);
  writer.Put(field, sizeof field);

  char* end = writer.position();
  std::memcpy(end, lineEnd, lineEndSize);
  std::memcpy(end + lineEndSize, kArmourEnd, sizeof kArmourEnd - 1);
  std::memcpy(end + lineEndSize + sizeof kArmourEnd - 1, lineEnd, lineEndSize);
  // The bytes after the end text, if any, keep the spaces Alloc filled them with.
  *outText = text;
  *outLength = total;
  return kStatusOk;
}

Status ArmorCodec::Decode(const uint8_t* text, size_t n, uint8_t** outData, size_t* outLength) {
  *outData = nullptr;
  *outLength = 0;
  const int64_t begin = envelope_->FindFirst(text, n, kArmourBegin);
  const int64_t end = envelope_->FindFirst(text, n, kArmourEnd);
  if (begin < 0 || end < 0) return kStatusNoArmour;
  const size_t from = static_cast<size_t>(begin) + (sizeof kArmourBegin - 1);
  if (static_cast<size_t>(end) < from) return kStatusNoArmour;
  const size_t span = static_cast<size_t>(end) - from;
  if (span < 2 * kArmourFieldSymbols) return kStatusNoArmour;

  // Keep only alphabet symbols, in order.
  EnvelopeBuffer list(envelope_);
  *list.out_data() = envelope_->Alloc(span);
  *list.out_size() = span;
  if (list.data() == nullptr) return kStatusNoMemory;
  uint8_t* symbols = list.data();
  size_t m = 0;
  const uint8_t* in = text + from;
  for (size_t k = 0; k < span; ++k) {
    const uint8_t c = in[k];
    symbols[m] = c;
    m += kSymbols.index[c] != kNotSymbol;
  }
  if (m < 2 * kArmourFieldSymbols) return kStatusNoArmour;

  const char* cursor = reinterpret_cast<const char*>(symbols);
  const uint32_t declared = envelope_->GetHex8(&cursor);
  *outLength = declared;
  const size_t dataSymbols = m - 2 * kArmourFieldSymbols;
  if (declared > dataSymbols) return kStatusNoArmour;

  EnvelopeBuffer data(envelope_);
  *data.out_data() = envelope_->Alloc(size_t{declared} + 3);
  *data.out_size() = size_t{declared} + 3;
  if (data.data() == nullptr) {
    *outLength = 0;
    return kStatusNoMemory;
  }

  // Each complete group gives 3 bytes; the buffer's 3 spare bytes take the tail of the last one.
  // Bytes for which no symbols exist keep their spaces.
  const uint8_t* group = symbols + kArmourFieldSymbols;
  size_t groups = dataSymbols / 4;
  const size_t needed = (size_t{declared} + 2) / 3;
  if (groups > needed) groups = needed;
  uint8_t* out = data.data();
  for (size_t g = 0; g < groups; ++g, group += 4, out += 3) {
    const uint32_t v = uint32_t{kSymbols.index[group[0]]} | (uint32_t{kSymbols.index[group[1]]} << 6) |
                       (uint32_t{kSymbols.index[group[2]]} << 12) |
                       (uint32_t{kSymbols.index[group[3]]} << 18);
    out[0] = static_cast<uint8_t>(v >> 16);
    out[1] = static_cast<uint8_t>(v >> 8);
    out[2] = static_cast<uint8_t>(v);
  }

  cursor = reinterpret_cast<const char*>(symbols + m - kArmourFieldSymbols);
  const uint32_t check = envelope_->GetHex8(&cursor);
  const Status status =
      check == ArmourCheckValue(data.data(), declared) ? kStatusOk : kStatusCheckMismatch;
  *outData = data.release();
  *outLength = declared;
  return status;
}

}  // namespace korvalin
