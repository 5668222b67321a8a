#include "engine/armour.h"

#include <atomic>
#include <cassert>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <utility>

#include "base/byte_writer.h"
#include "base/cpu_features.h"
#include "engine/armour_format.h"
#include "engine/armour_kernels.h"
#include "engine/owned.h"
#include "platform/secure_memory.h"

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

// Two symbols for each 12-bit value, in stream order: a group of three bytes takes two lookups.
struct PairTable {
  char pair[4096][2];
};

constexpr PairTable MakePairTable() {
  PairTable t{};
  for (int v = 0; v < 4096; ++v) {
    t.pair[v][0] = kArmourAlphabet[v & 63];
    t.pair[v][1] = kArmourAlphabet[v >> 6];
  }
  return t;
}

constexpr PairTable kPairs = MakePairTable();

// LineWriter copies symbols into the block, starting a new line before the 61st symbol of the
// first line and before the 62nd of every further one.
class LineWriter {
 public:
  LineWriter(char* out, const char* lineEnd, size_t left = kArmourFirstLine)
      : out_(out), lineEnd_(lineEnd), lineEndSize_(std::strlen(lineEnd)), left_(left) {}

  void Put(const char* symbols, size_t count) {
    while (count > 0) {
      if (left_ == 0 && lineEndSize_ == 2) {
        // Whole lines with fixed-size copies: 64 symbols go out and the 3 past the line are
        // written over by the next line end and symbol, which |count| says will follow.
        while (count >= 64) {
          std::memcpy(out_, lineEnd_, 2);
          std::memcpy(out_ + 2, symbols, 64);
          out_ += 2 + kArmourLine;
          symbols += kArmourLine;
          count -= kArmourLine;
        }
      }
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
  size_t left() const { return left_; }
  const char* lineEnd() const { return lineEnd_; }
  size_t lineEndSize() const { return lineEndSize_; }
  // MoveTo takes up writing at |out|, |left| symbols before the next line end.
  void MoveTo(char* out, size_t left) {
    out_ = out;
    left_ = left;
  }

 private:
  char* out_;
  const char* lineEnd_;
  size_t lineEndSize_;
  size_t left_;
};

// Symbols are made in a small staging area that stays in cache, then copied out by lines.
constexpr size_t kGroupsPerChunk = 1024;

// The path every encoding and decoding takes: -1 until the first use picks the best one.
std::atomic<int> gPath{-1};

ArmourPath BestPath() {
#if defined(KORVALIN_ARMOUR_X86)
  if (CpuHasAvx2()) return ArmourPath::kAvx2;
  if (CpuHasSsse3()) return ArmourPath::kSsse3;
  if (CpuHasSse2()) return ArmourPath::kSse2;
#endif
  return ArmourPath::kTable;
}

ArmourPath Path() {
  int path = gPath.load(std::memory_order_relaxed);
  if (path < 0) {
    path = static_cast<int>(BestPath());
    gPath.store(path, std::memory_order_relaxed);
  }
  return static_cast<ArmourPath>(path);
}

inline void EncodeGroup(uint8_t b0, uint8_t b1, uint8_t b2, char* out) {
  const uint32_t v = (uint32_t{b0} << 16) | (uint32_t{b1} << 8) | b2;
  std::memcpy(out, kPairs.pair[v & 4095], 2);
  std::memcpy(out + 2, kPairs.pair[v >> 12], 2);
}

// EncodeGroups writes the 4 * groups symbols of 3 * groups bytes. The vector loads read a few
// bytes past the groups they encode, so each stops while whole groups remain after it.
void EncodeGroups(const uint8_t* data, size_t groups, char* out) {
  size_t g = 0;
#if defined(KORVALIN_ARMOUR_X86)
  const ArmourPath path = Path();
  if (path >= ArmourPath::kAvx2 && groups >= 11) {
    const size_t blocks = (3 * groups - 8) / 24;
    armour_kernels::EncodeAvx2(data, blocks, out);
    g = 8 * blocks;
  }
  if (path >= ArmourPath::kSsse3 && groups - g >= 6) {
    const size_t blocks = (3 * (groups - g) - 4) / 12;
    armour_kernels::EncodeSsse3(data + 3 * g, blocks, out + 4 * g);
    g += 4 * blocks;
  }
#endif
  for (; g < groups; ++g) EncodeGroup(data[3 * g], data[3 * g + 1], data[3 * g + 2], out + 4 * g);
}

// EncodeRun writes the symbols of |groups| groups at |data| through |writer| and gives the
// exclusive or of their bytes. On the AVX2 path whole lines go straight into the text; otherwise
// the symbols are made in a staging area in the cache and copied out by lines.
// REQUIRES: 32 bytes of room past the symbols and line ends of the groups.
uint8_t EncodeRun(const uint8_t* data, size_t groups, LineWriter* writer) {
  uint8_t folded = 0;
  char staging[4 * kGroupsPerChunk];
#if defined(KORVALIN_ARMOUR_X86)
  const bool lines = Path() >= ArmourPath::kAvx2 && writer->lineEndSize() <= 2;
#else
  const bool lines = false;
#endif
  while (groups > 0) {
    size_t k = groups < kGroupsPerChunk ? groups : kGroupsPerChunk;
#if defined(KORVALIN_ARMOUR_X86)
    if (lines) {
      size_t left = writer->left();
      if (left == 0 || left >= 36) {
        char* out = writer->position();
        uint8_t fold = 0;
        const size_t made = armour_kernels::EncodeLinesAvx2(data, groups, &out, &left, writer->lineEnd(),
                                                            writer->lineEndSize(), &fold);
        writer->MoveTo(out, left);
        folded ^= fold;
        data += 3 * made;
        groups -= made;
        if (groups == 0) break;
        left = writer->left();
        // Up to where the kernel can take over again: the end of the line, or the last groups.
        if (groups >= 19 && left != 0 && left < 36) k = (left + 3) / 4;
      } else {
        k = (left + 3) / 4 < k ? (left + 3) / 4 : k;
      }
      if (groups < 19) k = groups;
    }
#endif
    EncodeGroups(data, k, staging);
    folded ^= static_cast<uint8_t>(ArmourCheckValue(data, 3 * k) ^ kArmourCheckStart);
    writer->Put(staging, 4 * k);
    data += 3 * k;
    groups -= k;
  }
  return folded;
}

// GatherSymbols copies the symbols of [p, stop) to staging + *have until *have reaches |limit|;
// the position reached. REQUIRES: limit + kStagingSlack bytes at |staging|.
const uint8_t* GatherSymbols(const uint8_t* p, const uint8_t* stop, uint8_t* staging, size_t* have,
                             size_t limit) {
#if defined(KORVALIN_ARMOUR_X86)
  const ArmourPath path = Path();
  if (path >= ArmourPath::kAvx2) return armour_kernels::GatherAvx2(p, stop, staging, have, limit);
  if (path >= ArmourPath::kSse2) return armour_kernels::GatherSse2(p, stop, staging, have, limit);
#endif
  size_t n = *have;
  while (p < stop && n < limit) {
    staging[n] = *p;
    n += kSymbols.index[*p++] != kNotSymbol;
  }
  *have = n;
  return p;
}

// DecodeGroups decodes |groups| groups of symbols (alphabet symbols only) into 3 * groups bytes.
// REQUIRES: 3 * groups + 8 writable bytes at |out|.
void DecodeGroups(const uint8_t* symbols, size_t groups, uint8_t* out) {
  size_t g = 0;
#if defined(KORVALIN_ARMOUR_X86)
  const ArmourPath path = Path();
  if (path >= ArmourPath::kAvx2) {
    armour_kernels::DecodeAvx2(symbols, groups / 8, out);
    g = groups & ~size_t{7};
  }
  if (path >= ArmourPath::kSsse3) {
    armour_kernels::DecodeSsse3(symbols + 4 * g, (groups - g) / 4, out + 3 * g);
    g = groups & ~size_t{3};
  } else if (path >= ArmourPath::kSse2) {
    armour_kernels::DecodeSse2(symbols + 4 * g, (groups - g) / 4, out + 3 * g);
    g = groups & ~size_t{3};
  }
#endif
  for (; g < groups; ++g) {
    const uint8_t* p = symbols + 4 * g;
    const uint32_t v = kSymbols.index[p[0]] | (uint32_t{kSymbols.index[p[1]]} << 6) |
                       (uint32_t{kSymbols.index[p[2]]} << 12) | (uint32_t{kSymbols.index[p[3]]} << 18);
    out[3 * g] = static_cast<uint8_t>(v >> 16);
    out[3 * g + 1] = static_cast<uint8_t>(v >> 8);
    out[3 * g + 2] = static_cast<uint8_t>(v);
  }
}

// The decoder takes lines of the armour's own layout straight from the text on the AVX2 path
// (armour_kernels::DecodeLinesAvx2); on the others every symbol goes through the staging area.
bool LinesPath() {
#if defined(KORVALIN_ARMOUR_X86)
  return Path() >= ArmourPath::kAvx2;
#else
  return false;
#endif
}

// FindByte gives the first |byte| in [p, stop), or |stop|.
const uint8_t* FindByte(const uint8_t* p, const uint8_t* stop, uint8_t byte) {
#if defined(KORVALIN_ARMOUR_X86)
  const ArmourPath path = Path();
  if (path >= ArmourPath::kAvx2) return armour_kernels::FindByteAvx2(p, stop, byte);
  if (path >= ArmourPath::kSse2) return armour_kernels::FindByteSse2(p, stop, byte);
#endif
  const void* hit = std::memchr(p, byte, static_cast<size_t>(stop - p));
  return hit != nullptr ? static_cast<const uint8_t*>(hit) : stop;
}

// Where whole lines may begin again after text they did not take: the general path takes the
// text up to the next line feed within this many characters.
constexpr size_t kLineLook = 256;

// WriteBeginLine writes the start marker and its line end at |out| (|room| bytes), and
// WriteEndLines a line end, the end marker and its line end; each returns what it wrote.
size_t WriteBeginLine(const char* lineEnd, char* out, size_t room) {
  ByteWriter w(reinterpret_cast<uint8_t*>(out), room);
  w.WriteBytes(kArmourBegin, sizeof kArmourBegin - 1);
  w.WriteBytes(lineEnd, std::strlen(lineEnd));
  assert(w.ok());
  return w.written();
}

size_t WriteEndLines(const char* lineEnd, char* out, size_t room) {
  ByteWriter w(reinterpret_cast<uint8_t*>(out), room);
  w.WriteBytes(lineEnd, std::strlen(lineEnd));
  w.WriteBytes(kArmourEnd, sizeof kArmourEnd - 1);
  w.WriteBytes(lineEnd, std::strlen(lineEnd));
  assert(w.ok());
  return w.written();
}

}  // namespace

uint32_t ArmourCheckValue(const uint8_t* data, size_t n) {
  // Four independent words a step, so that the loads are not one chain.
  uint64_t lanes[4] = {};
  size_t i = 0;
  for (; i + 32 <= n; i += 32) {
    for (int k = 0; k < 4; ++k) {
      uint64_t w;
      std::memcpy(&w, data + i + 8 * k, 8);
      lanes[k] ^= w;
    }
  }
  uint64_t wide = lanes[0] ^ lanes[1] ^ lanes[2] ^ lanes[3];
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

int64_t FindPattern(const uint8_t* data, size_t n, std::string_view pattern) {
  if (pattern.size() > n) return -1;
  const uint8_t first = static_cast<uint8_t>(pattern[0]);
  const uint8_t* p = data;
  const uint8_t* const last = data + (n - pattern.size()) + 1;  // past the last possible start
  while (p < last) {
#if defined(KORVALIN_ARMOUR_X86)
    const ArmourPath path = Path();
    if (path >= ArmourPath::kAvx2) {
      p = armour_kernels::FindByteAvx2(p, last, first);
    } else if (path >= ArmourPath::kSse2) {
      p = armour_kernels::FindByteSse2(p, last, first);
    } else
#endif
    {
      const void* hit = std::memchr(p, first, static_cast<size_t>(last - p));
      p = hit != nullptr ? static_cast<const uint8_t*>(hit) : last;
    }
    if (p == last) return -1;
    if (std::memcmp(p + 1, pattern.data() + 1, pattern.size() - 1) == 0) return p - data;
    ++p;
  }
  return -1;
}

Status ArmorCodec::Init(MessageEnvelope* envelope) {
  envelope_ = envelope;
  return kStatusOk;
}

Status ArmorCodec::Finish() { return kStatusOk; }

Status ArmorCodec::EncodedSize(size_t n, size_t* size) {
  const size_t lineEndSize = std::strlen(envelope_->LineEnd());
  // Refuse sizes whose text would not fit a 32-bit length before any arithmetic can wrap.
  if (n > (kMaxBufferSize / 3) * 2) return kStatusNoMemory;
  const size_t symbols = 4 * ((n + 2) / 3) + 2 * kArmourFieldSymbols;
  const size_t total = (sizeof kArmourBegin - 1) + lineEndSize + lineEndSize + (sizeof kArmourEnd - 1) +
                       lineEndSize + symbols + (symbols / kArmourFirstLine) * lineEndSize;
  if (total > kMaxBufferSize) return kStatusNoMemory;
  *size = total;
  return kStatusOk;
}

Status ArmorCodec::Encode(const uint8_t* data, size_t n, uint8_t** outText, size_t* outLength) {
  *outText = nullptr;
  *outLength = 0;
  size_t total;
  const Status status = EncodedSize(n, &total);
  if (status != kStatusOk) return status;
  uint8_t* text = envelope_->AllocUnfilled(total);
  if (text == nullptr) return kStatusNoMemory;
  EncodeInto(data, n, text);
  *outText = text;
  *outLength = total;
  return kStatusOk;
}

void ArmorCodec::EncodeInto(const uint8_t* data, size_t n, uint8_t* text) {
  size_t total = 0;
  (void)EncodedSize(n, &total);
  const char* lineEnd = envelope_->LineEnd();
  char* out = reinterpret_cast<char*>(text);
  LineWriter writer(out + WriteBeginLine(lineEnd, out, total), lineEnd);

  char field[kArmourFieldSymbols];
  char* cursor = field;
  envelope_->PutHex8(static_cast<uint32_t>(n), &cursor);
  writer.Put(field, sizeof field);

  // The check value is folded as the symbols are made, while the data is in the cache: one pass
  // over the data.
  char staging[4];
  size_t i = 3 * (n / 3);
  uint32_t check = kArmourCheckStart ^ EncodeRun(data, n / 3, &writer);
  if (i < n) {
    check ^= ArmourCheckValue(data + i, n - i) ^ kArmourCheckStart;
    EncodeGroup(data[i], i + 1 < n ? data[i + 1] : 0, 0, staging);
    writer.Put(staging, 4);
  }

  cursor = field;
  envelope_->PutHex8(check, &cursor);
  writer.Put(field, sizeof field);

  char* end = writer.position();
  // The block is sized for one line end per 60 symbols but breaks every 61: the difference
  // stays as spaces after the end text.
  char* const tail = end + WriteEndLines(lineEnd, end, static_cast<size_t>(out + total - end));
  std::memset(tail, ' ', static_cast<size_t>(out + total - tail));
}

namespace {

// FindBlock sets [*from, *stop) to the characters between the first start marker and the first
// end marker; -4 when either is missing, the end comes first, or fewer than the two fields'
// characters lie between them.
Status FindBlock(const uint8_t* text, size_t n, const uint8_t** from, const uint8_t** stop) {
  const int64_t begin = FindPattern(text, n, kArmourBegin);
  const int64_t end = FindPattern(text, n, kArmourEnd);
  if (begin < 0 || end < 0) return kStatusNoArmour;
  const size_t start = static_cast<size_t>(begin) + (sizeof kArmourBegin - 1);
  if (static_cast<size_t>(end) < start) return kStatusNoArmour;
  if (static_cast<size_t>(end) - start < 2 * kArmourFieldSymbols) return kStatusNoArmour;
  *from = text + start;
  *stop = text + end;
  return kStatusOk;
}

// ReadLeadingField reads the first 8 symbols from *p on (skipping non-symbols) as the declared
// length and leaves *p after them; false when fewer than 8 symbols come before |stop|.
bool ReadLeadingField(MessageEnvelope* envelope, const uint8_t** p, const uint8_t* stop,
                      uint32_t* value) {
  char digits[kArmourFieldSymbols];
  size_t m = 0;
  while (*p < stop && m < kArmourFieldSymbols) {
    const uint8_t index = kSymbols.index[*(*p)++];
    if (index != kNotSymbol) digits[m++] = kArmourAlphabet[index];
  }
  if (m < kArmourFieldSymbols) return false;
  const char* cursor = digits;
  *value = envelope->GetHex8(&cursor);
  return true;
}

// DecoderInto gives a decoder that writes a block's |declared| bytes into |data|, made for them
// with three bytes of room past them; null when memory runs short.
std::unique_ptr<ArmourDecoder> DecoderInto(MessageEnvelope* envelope, uint32_t declared,
                                           EnvelopeBuffer* data) {
  const size_t capacity = size_t{declared} + 3;
  *data->out_data() = envelope->AllocUnfilled(capacity);
  *data->out_size() = capacity;
  std::unique_ptr<ArmourDecoder> decoder(new (std::nothrow) ArmourDecoder);
  if (data->data() == nullptr || !decoder) return nullptr;
  decoder->BeginInto(envelope, data->data(), capacity);
  return decoder;
}

// FinishInto ends the block of a decoder from DecoderInto: the decoded length in *outLength, and
// |data| handed out in *outData when the block decoded (a check mismatch included).
Status FinishInto(ArmourDecoder* decoder, uint32_t declared, EnvelopeBuffer* data,
                  uint8_t** outData, size_t* outLength) {
  size_t length = 0;
  const Status status = decoder->Finish(&length);
  // The three bytes past the data are spaces, as are the declared bytes no symbols gave.
  std::memset(data->data() + declared, ' ', 3);
  *outLength = length;
  if (status == kStatusOk || status == kStatusCheckMismatch) *outData = data->release();
  return status;
}

}  // namespace

Status ArmorCodec::Decode(const uint8_t* text, size_t n, uint8_t** outData, size_t* outLength) {
  *outData = nullptr;
  *outLength = 0;
  if (Status status; LinesPath() && DecodeByLines(text, n, outData, outLength, &status)) return status;
  const uint8_t* from;
  const uint8_t* stop;
  if (const Status found = FindBlock(text, n, &from, &stop); found != kStatusOk) return found;
  const size_t span = static_cast<size_t>(stop - from);
  const uint8_t* p = from;
  uint32_t declared;
  if (!ReadLeadingField(envelope_, &p, stop, &declared)) return kStatusNoArmour;
  // The text cannot hold more data symbols than it has characters: refuse before allocating.
  if (declared > span - 2 * kArmourFieldSymbols) {
    *outLength = declared;
    return kStatusNoArmour;
  }
  EnvelopeBuffer data(envelope_);
  const std::unique_ptr<ArmourDecoder> decoder = DecoderInto(envelope_, declared, &data);
  if (!decoder) return kStatusNoMemory;
  decoder->AddBlock(from, stop);
  return FinishInto(decoder.get(), declared, &data, outData, outLength);
}

// DecodeByLines decodes a block without searching the whole text for the end marker first: the
// lines taken straight from the text hold only symbols and line ends, so no end marker begins
// among them, and the search starts where they stop. False, with nothing handed out, for a text
// that makes Decode refuse before decoding, or cannot give a buffer: Decode's general way then
// gives the answer, the same as it always would.
bool ArmorCodec::DecodeByLines(const uint8_t* text, size_t n, uint8_t** outData, size_t* outLength,
                               Status* status) {
  constexpr size_t kEndLength = sizeof kArmourEnd - 1;
  const int64_t begin = FindPattern(text, n, kArmourBegin);
  if (begin < 0) return false;
  const size_t start = static_cast<size_t>(begin) + (sizeof kArmourBegin - 1);
  // An end marker that begins before the block's first character means no block.
  if (FindPattern(text, n < start + kEndLength - 1 ? n : start + kEndLength - 1, kArmourEnd) >= 0) return false;
  // The length field, within the first characters and with no '#' before it (which could begin
  // the end marker).
  const uint8_t* p = text + start;
  const uint8_t* const look = n - start > kLineLook ? p + kLineLook : text + n;
  char digits[kArmourFieldSymbols];
  size_t m = 0;
  for (; p < look && m < kArmourFieldSymbols; ++p) {
    if (*p == '#') return false;
    const uint8_t index = kSymbols.index[*p];
    if (index != kNotSymbol) digits[m++] = kArmourAlphabet[index];
  }
  if (m < kArmourFieldSymbols) return false;
  const char* cursor = digits;
  const uint32_t declared = envelope_->GetHex8(&cursor);
  // More than any end marker's place allows: refused the general way, before allocating.
  if (n - start < kEndLength + 2 * kArmourFieldSymbols ||
      declared > n - start - kEndLength - 2 * kArmourFieldSymbols) {
    return false;
  }
  EnvelopeBuffer data(envelope_);
  const std::unique_ptr<ArmourDecoder> decoder = DecoderInto(envelope_, declared, &data);
  if (!decoder) return false;
  const uint8_t* const reached = decoder->AddWholeLines(text + start, text + n);
  const int64_t end = FindPattern(reached, static_cast<size_t>(text + n - reached), kArmourEnd);
  if (end < 0) return false;
  const uint8_t* const stop = reached + end;
  const size_t span = static_cast<size_t>(stop - (text + start));
  if (span < 2 * kArmourFieldSymbols || declared > span - 2 * kArmourFieldSymbols) return false;
  decoder->AddBlock(reached, stop);
  *status = FinishInto(decoder.get(), declared, &data, outData, outLength);
  return true;
}

void ArmourDecoder::BeginInto(MessageEnvelope* envelope, uint8_t* data, size_t capacity) {
  Begin(envelope, nullptr);
  direct_ = data;
  capacity_ = capacity;
}

// Every area that held the block's symbols or its data is wiped.
ArmourDecoder::~ArmourDecoder() {
  platform::SecureWipe(output_, sizeof output_);
  platform::SecureWipe(staging_, sizeof staging_);
  platform::SecureWipe(seam_, sizeof seam_);
}

void ArmourDecoder::Begin(MessageEnvelope* envelope, Sink sink) {
  envelope_ = envelope;
  sink_ = std::move(sink);
  direct_ = nullptr;
  capacity_ = 0;
  state_ = State::kSeeking;
  refused_ = lengthRead_ = false;
  seen_ = blockStart_ = 0;
  seamLength_ = declared_ = needed_ = groups_ = handed_ = used_ = foldedTo_ = have_ = 0;
  folded_ = 0;
}

// FindInSeam gives the position in the whole text of the first |marker| that begins among the
// seam's characters and ends in |piece|, or -1.
int64_t ArmourDecoder::FindInSeam(const char* marker, const uint8_t* piece, size_t n) const {
  const std::string_view wanted(marker);
  if (seamLength_ == 0) return -1;
  char joined[2 * kSeam];
  const size_t k = n < wanted.size() - 1 ? n : wanted.size() - 1;
  std::memcpy(joined, seam_, seamLength_);
  std::memcpy(joined + seamLength_, piece, k);
  const int64_t at = FindPattern(reinterpret_cast<const uint8_t*>(joined), seamLength_ + k, wanted);
  if (at >= 0 && static_cast<size_t>(at) < seamLength_) return static_cast<int64_t>(seen_ - seamLength_) + at;
  return -1;
}

// FindAcross gives the position in the whole text of the first |marker| that ends in |piece|,
// or -1: one that starts among the seam's characters first, then one wholly in the piece.
int64_t ArmourDecoder::FindAcross(const char* marker, const uint8_t* piece, size_t n) const {
  if (const int64_t at = FindInSeam(marker, piece, n); at >= 0) return at;
  const int64_t at = FindPattern(piece, n, marker);
  return at < 0 ? -1 : static_cast<int64_t>(seen_) + at;
}

// KeepSeam keeps the last kSeam characters of the seam and |piece| together.
void ArmourDecoder::KeepSeam(const uint8_t* piece, size_t n) {
  if (n >= kSeam) {
    std::memcpy(seam_, piece + n - kSeam, kSeam);
    seamLength_ = kSeam;
    return;
  }
  const size_t keep = seamLength_ + n > kSeam ? kSeam - n : seamLength_;
  std::memmove(seam_, seam_ + seamLength_ - keep, keep);
  std::memcpy(seam_ + keep, piece, n);
  seamLength_ = keep + n;
}

bool ArmourDecoder::Add(const uint8_t* text, size_t n) {
  if (refused_) return false;
  if (state_ == State::kSeeking) {
    constexpr int64_t kBegin = sizeof kArmourBegin - 1;
    constexpr int64_t kEnd = sizeof kArmourEnd - 1;
    const int64_t begin = FindAcross(kArmourBegin, text, n);
    // Only an end marker that begins before the block's first character matters here: one
    // wholly after it is the block's own, which InBlock meets.
    size_t window = n;
    if (begin >= 0) {
      const int64_t reach = begin + kBegin + kEnd - static_cast<int64_t>(seen_);
      if (reach < static_cast<int64_t>(n)) window = static_cast<size_t>(reach);
    }
    const int64_t end = FindAcross(kArmourEnd, text, window);
    // The first end marker must lie after the first start marker: an end marker first, or one
    // that shares the start marker's last character, means no block.
    if (end >= 0 && (begin < 0 || end < begin + kBegin)) {
      state_ = State::kNoBlock;
    } else if (begin >= 0) {
      state_ = State::kInBlock;
      blockStart_ = static_cast<uint64_t>(begin + kBegin);
      // The start marker's last character, which an end marker could begin with, is the seam.
      const size_t skip = static_cast<size_t>(begin + kBegin - static_cast<int64_t>(seen_));
      seam_[0] = '#';
      seamLength_ = 1;
      seen_ += skip;
      InBlock(text + skip, n - skip);
      seen_ += n - skip;
      return !refused_;
    } else {
      KeepSeam(text, n);
    }
    seen_ += n;
    return true;
  }
  if (state_ == State::kInBlock) InBlock(text, n);
  seen_ += n;
  return !refused_;
}

// InBlock takes block text: the characters up to the end marker are fed as symbols, save the
// last few of each piece, which wait in the seam in case an end marker begins among them. Where
// whole lines can be taken straight from the text, the piece is decoded as it is read and the
// end marker found where the decoding meets it; otherwise the piece is searched for it first.
void ArmourDecoder::InBlock(const uint8_t* piece, size_t n) {
  if (LinesPath() && n > kSeam && FindInSeam(kArmourEnd, piece, n) < 0) {
    InBlockByLines(piece, n);
  } else {
    InBlockSearched(piece, n);
  }
}

// InBlockByLines feeds the seam, then the piece up to the end marker, in one pass where the
// text allows: FeedSymbols takes whole lines and lines free of '#' and stops before anything
// else; only from there is the text searched, a stretch at a time, for the end marker.
// REQUIRES: more than kSeam characters in the piece, and no end marker begins in the seam.
void ArmourDecoder::InBlockByLines(const uint8_t* piece, size_t n) {
  // Every marker that begins among the first |kLook| characters from a place lies within
  // kLook + kSeam of it.
  constexpr size_t kLook = kLineLook;
  const uint64_t seamStart = seen_ - seamLength_;
  if (seamStart + seamLength_ > blockStart_) {
    const size_t from = seamStart >= blockStart_ ? 0 : static_cast<size_t>(blockStart_ - seamStart);
    (void)FeedSymbols(seam_ + from, seam_ + seamLength_, false);
  }
  seamLength_ = 0;
  const uint8_t* p = piece + (blockStart_ > seen_ ? blockStart_ - seen_ : 0);
  const uint8_t* const stop = piece + n;
  while (!refused_) {
    p = FeedSymbols(p, stop, true);
    if (p >= stop || refused_) break;
    const uint8_t* const reach = static_cast<size_t>(stop - p) > kLook + kSeam ? p + kLook + kSeam : stop;
    const int64_t end = FindPattern(p, static_cast<size_t>(reach - p), kArmourEnd);
    if (end >= 0) {
      (void)FeedSymbols(p, p + end, false);
      state_ = State::kEnded;
      return;
    }
    if (reach == stop) break;
    // No marker begins in the stretch before the last kSeam characters searched.
    p = FeedSymbols(p, reach - kSeam, false);
  }
  if (refused_) return;
  // What was not fed, at most the last kSeam characters, becomes the seam.
  if (static_cast<size_t>(stop - p) > kSeam) p = FeedSymbols(p, stop - kSeam, false);
  seamLength_ = static_cast<size_t>(stop - p);
  std::memcpy(seam_, p, seamLength_);
}

// InBlockSearched searches the seam and the piece for the end marker, then feeds the characters
// before it.
void ArmourDecoder::InBlockSearched(const uint8_t* piece, size_t n) {
  const int64_t end = FindAcross(kArmourEnd, piece, n);
  const uint64_t seamStart = seen_ - seamLength_;
  uint64_t limit;
  if (end >= 0) {
    if (static_cast<uint64_t>(end) < blockStart_) {
      state_ = State::kNoBlock;
      return;
    }
    limit = static_cast<uint64_t>(end);
  } else {
    limit = seen_ + n > seamStart + kSeam ? seen_ + n - kSeam : seamStart;
  }
  // The seam's characters, then the piece's, before |limit| and from the block's start on.
  const uint64_t seamFrom = seamStart > blockStart_ ? seamStart : blockStart_;
  if (limit > seamFrom && seamFrom < seen_) {
    const uint64_t seamTo = limit < seen_ ? limit : seen_;
    (void)FeedSymbols(seam_ + (seamFrom - seamStart), seam_ + (seamTo - seamStart), false);
  }
  const uint64_t pieceFrom = seen_ > blockStart_ ? seen_ : blockStart_;
  if (limit > pieceFrom) (void)FeedSymbols(piece + (pieceFrom - seen_), piece + (limit - seen_), false);
  if (end >= 0) {
    state_ = State::kEnded;
    return;
  }
  // What was not fed becomes the seam.
  if (limit >= seen_) {
    seamLength_ = static_cast<size_t>(seen_ + n - limit);
    std::memcpy(seam_, piece + (limit - seen_), seamLength_);
  } else {
    const size_t fromSeam = static_cast<size_t>(seen_ - limit);
    std::memmove(seam_, seam_ + (seamLength_ - fromSeam), fromSeam);
    std::memcpy(seam_ + fromSeam, piece, n);
    seamLength_ = fromSeam + n;
  }
}

void ArmourDecoder::AddBlock(const uint8_t* from, const uint8_t* stop) {
  (void)FeedSymbols(from, stop, false);
  state_ = State::kEnded;
}

const uint8_t* ArmourDecoder::AddWholeLines(const uint8_t* from, const uint8_t* stop) {
  return FeedSymbols(from, stop, true);
}

// FeedSymbols gathers the symbols of [p, stop) and decodes every whole group that has at least
// the check field's 8 symbols after it; the rest waits for more text or for Finish. Lines of the
// armour's layout are decoded straight from the text where the path allows; the general way
// takes the text between them. |beforeMarker|: the text may hold the end marker, so that
// nothing is taken from the first '#' on, nor from text that has no line feed soon; the
// position reached is given (|stop| otherwise).
const uint8_t* ArmourDecoder::FeedSymbols(const uint8_t* p, const uint8_t* stop, bool beforeMarker) {
  const bool lines = LinesPath();
  while (p < stop && !refused_) {
    const uint8_t* until = stop;
    if (lines) {
      if (lengthRead_) {
        p = FeedLines(p, stop);
        if (p >= stop || refused_) break;
      }
      const uint8_t* const look = static_cast<size_t>(stop - p) > kLineLook ? p + kLineLook : stop;
      const uint8_t* const lineFeed = FindByte(p, look, '\n');
      if (lineFeed < look) {
        until = lineFeed + 1;
      } else if (beforeMarker) {
        return p;
      }
      if (beforeMarker && FindByte(p, until, '#') < until) return p;
    }
    p = GatherSymbols(p, until, staging_, &have_, kStaging);
    size_t at = 0;
    if (!lengthRead_) {
      if (have_ < kArmourFieldSymbols) continue;
      const char* cursor = reinterpret_cast<const char*>(staging_);
      declared_ = envelope_->GetHex8(&cursor);
      needed_ = (declared_ + 2) / 3;
      lengthRead_ = true;
      at = kArmourFieldSymbols;
    }
    if (have_ - at > kArmourFieldSymbols) {
      const size_t groups = (have_ - at - kArmourFieldSymbols) / 4;
      TakeGroups(staging_ + at, groups);
      at += 4 * groups;
    }
    std::memmove(staging_, staging_ + at, have_ - at);
    have_ -= at;
  }
  return p;
}

// FeedLines decodes the whole lines that begin at |p| straight from the text, when |p| begins
// one: kArmourLine symbols and a line end, the same line end on every line. The symbols waiting
// in the staging area are completed from the line and decoded first. It gives the first symbol
// not taken; |p| when no line begins there.
const uint8_t* ArmourDecoder::FeedLines(const uint8_t* p, const uint8_t* stop) {
#if defined(KORVALIN_ARMOUR_X86)
  constexpr uint64_t kWhole = (uint64_t{1} << kArmourLine) - 1;
  // A whole line, the line after it, and the reach of the validation past that.
  if (static_cast<size_t>(stop - p) < 2 * (kArmourLine + 2) + 64 || have_ > kArmourFieldSymbols + 3) return p;
  size_t lineEnd;
  if (p[kArmourLine] == '\n') {
    lineEnd = 1;
  } else if (p[kArmourLine] == '\r' && p[kArmourLine + 1] == '\n') {
    lineEnd = 2;
  } else {
    return p;
  }
  if ((armour_kernels::SymbolsAtAvx2(p) & kWhole) != kWhole) return p;
  // The groups that carry the last declared bytes go the general way, which stops at them.
  const size_t taken = (4 - have_ % 4) % 4;
  const size_t lead = (have_ + taken) / 4;
  if (groups_ + lead + 17 > needed_) return p;
  std::memcpy(staging_ + have_, p, taken);
  TakeGroups(staging_, lead);
  have_ = 0;
  const uint8_t* line = p;
  size_t phase = taken;
  while (!refused_) {
    uint8_t* out;
    size_t room;
    size_t most = needed_ - groups_ - 1;
    if (direct_ != nullptr) {
      out = direct_ + handed_;
      room = capacity_ - handed_;
    } else {
      // Pieces for the sink stay near kOutput.
      out = output_ + used_;
      room = sizeof output_ - used_;
      const size_t piece = (kOutput - used_) / 3 + 16;
      if (most > piece) most = piece;
    }
    const size_t fit = room > 32 ? (room - 32) / 3 : 0;
    if (most > fit) most = fit;
    uint8_t fold = 0;
    const size_t made = armour_kernels::DecodeLinesAvx2(&line, &phase, stop, lineEnd, most, out, &fold);
    groups_ += made;
    handed_ += 3 * made;
    if (direct_ != nullptr) {
      folded_ ^= fold;
      break;
    }
    // The kernel folded its bytes as it wrote them: the bytes before them are folded now, so
    // that Flush need not read the kernel's again.
    if (made != 0) {
      folded_ ^= static_cast<uint8_t>(ArmourCheckValue(output_ + foldedTo_, used_ - foldedTo_) ^ kArmourCheckStart) ^
                 fold;
      foldedTo_ = used_ + 3 * made;
    }
    used_ += 3 * made;
    if (used_ >= kOutput) Flush();
    // Stopped at a line that is not whole, or at the text's end, rather than at the piece's.
    if (made == 0 || most - made >= 16) break;
  }
  return line + phase;
#else
  (void)stop;
  return p;
#endif
}

// TakeGroups decodes the groups that carry declared bytes into the output area; later groups
// are only counted.
void ArmourDecoder::TakeGroups(const uint8_t* symbols, size_t groups) {
  while (groups > 0 && groups_ < needed_ && !refused_) {
    size_t k = needed_ - groups_ < groups ? needed_ - groups_ : groups;
    if (direct_ != nullptr) {
      // Straight into the caller's buffer while the wide stores stay inside it; the last groups
      // go through a small scratch area.
      uint8_t* const at = direct_ + handed_;
      const size_t room = capacity_ - handed_;
      const size_t fit = room > 8 ? (room - 8) / 3 : 0;
      size_t bytes;
      if (fit == 0) {
        uint8_t scratch[16];
        k = 1;
        DecodeGroups(symbols, 1, scratch);
        bytes = declared_ - handed_ < 3 ? declared_ - handed_ : 3;
        std::memcpy(at, scratch, bytes);
      } else {
        if (k > fit) k = fit;
        DecodeGroups(symbols, k, at);
        bytes = 3 * k < declared_ - handed_ ? 3 * k : declared_ - handed_;
      }
      folded_ ^= static_cast<uint8_t>(ArmourCheckValue(at, bytes) ^ kArmourCheckStart);
      handed_ += bytes;
      groups_ += k;
      symbols += 4 * k;
      groups -= k;
      continue;
    }
    const size_t room = (sizeof output_ - 8 - used_) / 3;
    if (k > room) k = room;
    DecodeGroups(symbols, k, output_ + used_);
    size_t bytes = 3 * k;
    if (bytes > declared_ - handed_) bytes = declared_ - handed_;
    used_ += bytes;
    handed_ += bytes;
    groups_ += k;
    symbols += 4 * k;
    groups -= k;
    if (used_ >= kOutput) Flush();
  }
  groups_ += groups;
}

void ArmourDecoder::Flush() {
  if (used_ == 0 || refused_) return;
  folded_ ^= static_cast<uint8_t>(ArmourCheckValue(output_ + foldedTo_, used_ - foldedTo_) ^ kArmourCheckStart);
  refused_ = !sink_(output_, used_);
  used_ = foldedTo_ = 0;
}

Status ArmourDecoder::Finish(size_t* declared) {
  if (declared != nullptr) *declared = 0;
  if (refused_) return kStatusFailure;
  // Text that ended before the end marker holds no block.
  if (state_ != State::kEnded || !lengthRead_) return kStatusNoArmour;
  // Every symbol still waiting lies among the last 8 (the check field) or after the last whole
  // group before them. A block too short for its two fields gives no length; one whose length
  // is more than its symbols hold gives that length with its refusal.
  const size_t symbols = kArmourFieldSymbols + 4 * groups_ + have_;
  if (symbols < 2 * kArmourFieldSymbols) return kStatusNoArmour;
  if (declared != nullptr) *declared = declared_;
  if (declared_ > symbols - 2 * kArmourFieldSymbols) return kStatusNoArmour;
  // Declared bytes that no whole group gave are spaces.
  if (direct_ != nullptr) {
    std::memset(direct_ + handed_, ' ', declared_ - handed_);
    folded_ ^= static_cast<uint8_t>(ArmourCheckValue(direct_ + handed_, declared_ - handed_) ^ kArmourCheckStart);
    handed_ = declared_;
  }
  while (handed_ < declared_ && !refused_) {
    const size_t room = kOutput - used_;
    const size_t k = declared_ - handed_ < room ? declared_ - handed_ : room;
    std::memset(output_ + used_, ' ', k);
    used_ += k;
    handed_ += k;
    if (used_ >= kOutput) Flush();
  }
  Flush();
  if (refused_) return kStatusFailure;
  const char* cursor = reinterpret_cast<const char*>(staging_ + have_ - kArmourFieldSymbols);
  return envelope_->GetHex8(&cursor) == (kArmourCheckStart ^ folded_) ? kStatusOk : kStatusCheckMismatch;
}

bool ArmourPathAvailable(ArmourPath path) {
  switch (path) {
    case ArmourPath::kTable:
      return true;
#if defined(KORVALIN_ARMOUR_X86)
    case ArmourPath::kSse2:
      return CpuHasSse2();
    case ArmourPath::kSsse3:
      return CpuHasSsse3();
    case ArmourPath::kAvx2:
      return CpuHasAvx2();
#endif
    default:
      return false;
  }
}

ArmourPath ArmourPathInUse() { return Path(); }

bool SetArmourPath(ArmourPath path) {
  if (!ArmourPathAvailable(path)) return false;
  gPath.store(static_cast<int>(path), std::memory_order_relaxed);
  return true;
}

const char* ArmourPathName(ArmourPath path) {
  switch (path) {
    case ArmourPath::kTable:
      return "table";
    case ArmourPath::kSse2:
      return "SSE2";
    case ArmourPath::kSsse3:
      return "SSSE3";
    case ArmourPath::kAvx2:
      return "AVX2";
  }
  return "?";
}

Status ArmourEncoder::BeginInto(MessageEnvelope* envelope, size_t n, uint8_t* text) {
  direct_ = reinterpret_cast<char*>(text);
  return Begin(envelope, n, nullptr);
}

Status ArmourEncoder::Begin(MessageEnvelope* envelope, size_t n, Sink sink) {
  envelope_ = envelope;
  sink_ = std::move(sink);
  if (sink_) direct_ = nullptr;
  ArmorCodec sizer;
  (void)sizer.Init(envelope);
  const Status status = sizer.EncodedSize(n, &total_);
  if (status != kStatusOk) return status;
  expected_ = n;
  added_ = handed_ = used_ = carried_ = 0;
  folded_ = 0;
  ok_ = true;
  lineLeft_ = kArmourFirstLine;
  used_ = WriteBeginLine(envelope_->LineEnd(), Area(), kTextArea);
  char field[kArmourFieldSymbols];
  char* cursor = field;
  envelope_->PutHex8(static_cast<uint32_t>(n), &cursor);
  PutSymbols(field, sizeof field);
  return kStatusOk;
}

// PutSymbols places symbols in the text area the way LineWriter does; the area keeps room for
// one staging chunk of symbols and their line ends beyond kTextArea.
void ArmourEncoder::PutSymbols(const char* symbols, size_t count) {
  char* const area = Area();
  LineWriter writer(area + used_, envelope_->LineEnd(), lineLeft_);
  writer.Put(symbols, count);
  used_ = static_cast<size_t>(writer.position() - area);
  lineLeft_ = writer.left();
}

// Drain hands on the waiting text once more than |keep| bytes wait; a text written in place
// waits for nothing.
bool ArmourEncoder::Drain(size_t keep) {
  if (direct_ != nullptr) return ok_;
  if (used_ <= keep || !ok_) return ok_;
  ok_ = sink_(reinterpret_cast<const uint8_t*>(text_), used_);
  handed_ += used_;
  used_ = 0;
  return ok_;
}

bool ArmourEncoder::Add(const uint8_t* data, size_t k) {
  if (!ok_ || k > expected_ - added_) return ok_ = false;
  added_ += k;
  char staging[4 * kGroupsPerChunk];
  // A group begun by the previous piece is completed first. Every byte is folded into the
  // check value where it is encoded, while it is in the cache.
  while (carried_ > 0 && k > 0) {
    folded_ ^= *data;
    carry_[carried_++] = *data++;
    --k;
    if (carried_ == 3) {
      EncodeGroup(carry_[0], carry_[1], carry_[2], staging);
      PutSymbols(staging, 4);
      carried_ = 0;
      if (!Drain(kTextArea)) return false;
    }
  }
  while (k >= 3) {
    size_t groups = k / 3;
    // In place, the whole block is there; in the text area, one chunk fits its slack.
    if (direct_ == nullptr && groups > kGroupsPerChunk) groups = kGroupsPerChunk;
    char* const area = Area();
    LineWriter writer(area + used_, envelope_->LineEnd(), lineLeft_);
    folded_ ^= EncodeRun(data, groups, &writer);
    used_ = static_cast<size_t>(writer.position() - area);
    lineLeft_ = writer.left();
    data += 3 * groups;
    k -= 3 * groups;
    if (!Drain(kTextArea)) return false;
  }
  while (k > 0) {
    folded_ ^= *data;
    carry_[carried_++] = *data++;
    --k;
  }
  return ok_;
}

bool ArmourEncoder::Finish() {
  if (!ok_ || added_ != expected_) return ok_ = false;
  char staging[4];
  if (carried_ > 0) {
    EncodeGroup(carry_[0], carried_ > 1 ? carry_[1] : 0, 0, staging);
    PutSymbols(staging, 4);
  }
  char field[kArmourFieldSymbols];
  char* cursor = field;
  envelope_->PutHex8(kArmourCheckStart ^ folded_, &cursor);
  PutSymbols(field, sizeof field);
  if (direct_ != nullptr) {
    char* const end = direct_ + used_;
    const size_t tail = WriteEndLines(envelope_->LineEnd(), end, total_ - used_);
    std::memset(end + tail, ' ', total_ - used_ - tail);
    return true;
  }
  if (!Drain(0)) return false;
  used_ = WriteEndLines(envelope_->LineEnd(), text_, kTextArea);
  // The trailing spaces of a block sized for one line end per 60 symbols (see EncodeInto).
  size_t spaces = total_ - handed_ - used_;
  while (spaces > 0) {
    const size_t k = spaces < kTextArea - used_ ? spaces : kTextArea - used_;
    std::memset(text_ + used_, ' ', k);
    used_ += k;
    spaces -= k;
    if (!Drain(0)) return false;
  }
  return Drain(0);
}

}  // namespace korvalin
