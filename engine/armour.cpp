#include "engine/armour.h"

#include <cstring>
#include <utility>

#include "engine/armour_format.h"
#include "engine/owned.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#include <tmmintrin.h>
#endif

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

 private:
  char* out_;
  const char* lineEnd_;
  size_t lineEndSize_;
  size_t left_;
};

// Symbols are made in a small staging area that stays in cache, then copied out by lines.
constexpr size_t kGroupsPerChunk = 1024;

#if defined(__SSE2__)
// SixteenIndexes translates 16 characters that are all alphabet symbols into their indexes;
// false when any is not a symbol.
inline bool SixteenIndexes(const uint8_t* in, __m128i* indexes) {
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  // Signed compares: bytes from 80 upward are negative and fall outside every range.
  auto range = [&c](char low, char high) {
    return _mm_and_si128(_mm_cmpgt_epi8(c, _mm_set1_epi8(static_cast<char>(low - 1))),
                         _mm_cmplt_epi8(c, _mm_set1_epi8(static_cast<char>(high + 1))));
  };
  const __m128i digit = range('0', '9');
  const __m128i upper = range('A', 'Z');
  const __m128i lower = range('a', 'z');
  const __m128i plus = _mm_cmpeq_epi8(c, _mm_set1_epi8('+'));
  const __m128i slash = _mm_cmpeq_epi8(c, _mm_set1_epi8('/'));
  const __m128i valid = _mm_or_si128(_mm_or_si128(digit, upper), _mm_or_si128(_mm_or_si128(lower, plus), slash));
  if (_mm_movemask_epi8(valid) != 0xFFFF) return false;
  // Alphabet order: digits 0-9, upper case 10-35, lower case 36-61, '+' 62, '/' 63.
  const __m128i offset = _mm_or_si128(
      _mm_or_si128(_mm_and_si128(digit, _mm_set1_epi8(-48)), _mm_and_si128(upper, _mm_set1_epi8(-55))),
      _mm_or_si128(_mm_and_si128(lower, _mm_set1_epi8(-61)),
                   _mm_or_si128(_mm_and_si128(plus, _mm_set1_epi8(19)), _mm_and_si128(slash, _mm_set1_epi8(16)))));
  *indexes = _mm_add_epi8(c, offset);
  return true;
}

// SymbolMask has bit k set when in[k] is an alphabet symbol.
inline unsigned SymbolMask(const uint8_t* in) {
  const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
  auto range = [&c](char low, char high) {
    return _mm_and_si128(_mm_cmpgt_epi8(c, _mm_set1_epi8(static_cast<char>(low - 1))),
                         _mm_cmplt_epi8(c, _mm_set1_epi8(static_cast<char>(high + 1))));
  };
  const __m128i valid = _mm_or_si128(_mm_or_si128(range('0', '9'), range('A', 'Z')),
                                     _mm_or_si128(_mm_or_si128(range('a', 'z'), _mm_cmpeq_epi8(c, _mm_set1_epi8('+'))),
                                                  _mm_cmpeq_epi8(c, _mm_set1_epi8('/'))));
  return static_cast<unsigned>(_mm_movemask_epi8(valid));
}

// DecodeSixteen translates 16 symbols into four groups' values (t0 | t1 << 6 | t2 << 12 |
// t3 << 18); false, with nothing written, when any character is not a symbol.
inline bool DecodeSixteen(const uint8_t* in, uint32_t lanes[4]) {
  __m128i index;
  if (!SixteenIndexes(in, &index)) return false;
  // Pairs of 6-bit values into 12 bits, then pairs of 12 into 24, least significant first.
  const __m128i twelve = _mm_or_si128(_mm_and_si128(index, _mm_set1_epi16(0x003F)),
                                      _mm_srli_epi16(_mm_and_si128(index, _mm_set1_epi16(0x3F00)), 2));
  const __m128i value = _mm_or_si128(_mm_and_si128(twelve, _mm_set1_epi32(0x0FFF)),
                                     _mm_srli_epi32(_mm_and_si128(twelve, _mm_set1_epi32(0x0FFF0000)), 4));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), value);
  return true;
}

// DecodePackedBlocks decodes up to |blocks| runs of 16 symbols with SSSE3: each run's 12 bytes,
// in stream order, are made in one register and stored with one 16-byte store (the four bytes
// past them are scratch). It stops at a run holding a non-symbol and gives the runs done.
// REQUIRES: 12 * blocks + 4 writable bytes at |out|.
__attribute__((target("ssse3"))) size_t DecodePackedBlocks(const uint8_t* in, size_t blocks, uint8_t* out) {
  // t0 + 64 t1 and t2 + 64 t3 in 16 bits, then (t0 + 64 t1) + 4096 (t2 + 64 t3) in 32.
  const __m128i sixBits = _mm_set1_epi32(0x40014001);
  const __m128i twelveBits = _mm_set1_epi32(0x10000001);
  // Each group's bytes are v >> 16, v >> 8, v: bytes 2, 1, 0 of its lane.
  const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  size_t done = 0;
  for (; done < blocks; ++done, in += 16, out += 12) {
    __m128i index;
    if (!SixteenIndexes(in, &index)) break;
    const __m128i value = _mm_madd_epi16(_mm_maddubs_epi16(index, sixBits), twelveBits);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(value, order));
  }
  return done;
}

bool HasSsse3() {
  static const bool has = __builtin_cpu_supports("ssse3");
  return has;
}

// EncodePackedBlocks encodes |blocks| runs of four groups (12 bytes) into 16 symbols each with
// SSSE3. REQUIRES: 12 * blocks + 4 readable bytes at |in| (the last load reads 16).
__attribute__((target("ssse3"))) void EncodePackedBlocks(const uint8_t* in, size_t blocks, char* out) {
  // Each lane becomes v = b0 << 16 | b1 << 8 | b2 of its group.
  const __m128i order = _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
  const __m128i six = _mm_set1_epi32(0x3F);
  for (size_t b = 0; b < blocks; ++b, in += 12, out += 16) {
    const __m128i v = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), order);
    // Byte k of each lane gets v >> 6k & 63.
    const __m128i index = _mm_or_si128(
        _mm_or_si128(_mm_and_si128(v, six), _mm_and_si128(_mm_slli_epi32(v, 2), _mm_slli_epi32(six, 8))),
        _mm_or_si128(_mm_and_si128(_mm_slli_epi32(v, 4), _mm_slli_epi32(six, 16)),
                     _mm_and_si128(_mm_slli_epi32(v, 6), _mm_slli_epi32(six, 24))));
    // Index to symbol: '0' + i, moved on past 9 (to 'A'), past 35 ('a'), past 61 ('+'), past 62 ('/').
    auto past = [&index](char above, char move) {
      return _mm_and_si128(_mm_cmpgt_epi8(index, _mm_set1_epi8(above)), _mm_set1_epi8(move));
    };
    const __m128i offset = _mm_add_epi8(_mm_add_epi8(_mm_set1_epi8('0'), past(9, 7)),
                                        _mm_add_epi8(_mm_add_epi8(past(35, 6), past(61, -80)), past(62, 3)));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_add_epi8(index, offset));
  }
}
#endif

inline void EncodeGroup(uint8_t b0, uint8_t b1, uint8_t b2, char* out) {
  const uint32_t v = (uint32_t{b0} << 16) | (uint32_t{b1} << 8) | b2;
  std::memcpy(out, kPairs.pair[v & 4095], 2);
  std::memcpy(out + 2, kPairs.pair[v >> 12], 2);
}

// EncodeGroups writes the 4 * groups symbols of 3 * groups bytes.
void EncodeGroups(const uint8_t* data, size_t groups, char* out) {
  size_t g = 0;
#if defined(__SSE2__)
  if (groups >= 6 && HasSsse3()) {
    const size_t blocks = (3 * groups - 4) / 12;
    EncodePackedBlocks(data, blocks, out);
    g = 4 * blocks;
  }
#endif
  for (; g < groups; ++g) EncodeGroup(data[3 * g], data[3 * g + 1], data[3 * g + 2], out + 4 * g);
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
  const size_t lineEndSize = std::strlen(lineEnd);
  const size_t beginSize = sizeof kArmourBegin - 1 + lineEndSize;
  const size_t endSize = lineEndSize + (sizeof kArmourEnd - 1) + lineEndSize;
  char* out = reinterpret_cast<char*>(text);
  std::memcpy(out, kArmourBegin, sizeof kArmourBegin - 1);
  std::memcpy(out + sizeof kArmourBegin - 1, lineEnd, lineEndSize);
  LineWriter writer(out + beginSize, lineEnd);

  char field[kArmourFieldSymbols];
  char* cursor = field;
  envelope_->PutHex8(static_cast<uint32_t>(n), &cursor);
  writer.Put(field, sizeof field);

  char staging[4 * kGroupsPerChunk];
  size_t i = 0;
  while (i + 3 <= n) {
    size_t groups = (n - i) / 3;
    if (groups > kGroupsPerChunk) groups = kGroupsPerChunk;
    EncodeGroups(data + i, groups, staging);
    i += 3 * groups;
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
  // The block is sized for one line end per 60 symbols but breaks every 61: the difference
  // stays as spaces after the end text.
  char* const tail = end + endSize;
  std::memset(tail, ' ', static_cast<size_t>(out + total - tail));
}

namespace {

// FindBlock sets [*from, *stop) to the characters between the first start marker and the first
// end marker; -4 when either is missing, the end comes first, or fewer than the two fields'
// characters lie between them.
Status FindBlock(MessageEnvelope* envelope, const uint8_t* text, size_t n, const uint8_t** from,
                 const uint8_t** stop) {
  const int64_t begin = envelope->FindFirst(text, n, kArmourBegin);
  const int64_t end = envelope->FindFirst(text, n, kArmourEnd);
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

// ReadTrailingField reads the last 8 symbols before |stop| as the check value.
// REQUIRES: at least 8 symbols lie before |stop| in the block.
uint32_t ReadTrailingField(MessageEnvelope* envelope, const uint8_t* stop) {
  char digits[kArmourFieldSymbols];
  size_t found = kArmourFieldSymbols;
  for (const uint8_t* q = stop; found > 0;) {
    const uint8_t index = kSymbols.index[*--q];
    if (index != kNotSymbol) digits[--found] = kArmourAlphabet[index];
  }
  const char* cursor = digits;
  return envelope->GetHex8(&cursor);
}

inline void StoreGroup(uint32_t v, uint8_t* out) {
  out[0] = static_cast<uint8_t>(v >> 16);
  out[1] = static_cast<uint8_t>(v >> 8);
  out[2] = static_cast<uint8_t>(v);
}

// GroupDecoder turns the symbols after the length field into groups of three bytes, the first
// |needed| of them into |out|; it counts every symbol, so that the check field and a short text
// can be told afterwards. Non-symbols anywhere are skipped: the symbols are first gathered into
// a staging area without them (line ends break a text into runs that are not whole groups),
// and whole groups are then decoded from there.
class GroupDecoder {
 public:
  GroupDecoder(uint8_t* out, size_t needed) : out_(out), needed_(needed) {}

  void Run(const uint8_t* p, const uint8_t* const stop) {
    uint8_t staging[kStaging + 16];
    size_t have = 0;
    while (p < stop) {
      p = Gather(p, stop, staging, &have);
      const size_t whole = have & ~size_t{3};
      DecodeSymbols(staging, staging + whole);
      // The symbols of an unfinished group wait for the next round.
      std::memmove(staging, staging + whole, have - whole);
      have -= whole;
    }
    symbols_ += have;  // an unfinished last group counts its symbols but gives no bytes
  }
  size_t symbols() const { return symbols_; }

 private:
  static constexpr size_t kStaging = 4096;

  // Gather copies the symbols from *p on into |staging| until it holds kStaging or more.
  static const uint8_t* Gather(const uint8_t* p, const uint8_t* stop, uint8_t* staging, size_t* have) {
    size_t n = *have;
    while (p < stop && n < kStaging) {
#if defined(__SSE2__)
      if (stop - p >= 16) {
        // The symbols before the first non-symbol are kept and that one is skipped: a line end
        // costs one step per character, a run of symbols one step per 16.
        const unsigned valid = SymbolMask(p);
        std::memcpy(staging + n, p, 16);
        if (valid == 0xFFFF) {
          n += 16;
          p += 16;
        } else {
          const unsigned lead = static_cast<unsigned>(__builtin_ctz(~valid));
          n += lead;
          p += lead + 1;
        }
        continue;
      }
#endif
      staging[n] = *p;
      n += kSymbols.index[*p++] != kNotSymbol;
    }
    *have = n;
    return p;
  }

  // DecodeSymbols decodes [p, stop): whole groups of symbols only.
  void DecodeSymbols(const uint8_t* p, const uint8_t* stop) {
#if defined(__SSE2__)
    // The 16-byte store reaches 4 bytes past a run's 4 groups: 6 groups to go keep it inside
    // the data buffer (3 * needed + 1 bytes).
    if (HasSsse3() && groups_ + 6 <= needed_) {
      size_t blocks = static_cast<size_t>(stop - p) / 16;
      const size_t room = (needed_ - groups_ - 6) / 4 + 1;
      if (blocks > room) blocks = room;
      const size_t done = DecodePackedBlocks(p, blocks, out_);
      p += 16 * done;
      out_ += 12 * done;
      groups_ += 4 * done;
      symbols_ += 16 * done;
    }
    // Runs of sixteen symbols, translated and packed in vector registers.
    while (stop - p >= 16 && groups_ + 4 <= needed_) {
      uint32_t lanes[4];
      if (!DecodeSixteen(p, lanes)) break;
      for (int k = 0; k < 4; ++k, out_ += 3) StoreGroup(lanes[k], out_);
      groups_ += 4;
      symbols_ += 16;
      p += 16;
    }
#endif
    // Groups of four (symbols stay below 64).
    for (; stop - p >= 4; p += 4) {
      const uint32_t v = kSymbols.index[p[0]] | (uint32_t{kSymbols.index[p[1]]} << 6) |
                         (uint32_t{kSymbols.index[p[2]]} << 12) | (uint32_t{kSymbols.index[p[3]]} << 18);
      if (groups_ < needed_) {
        // One 4-byte store; its fourth byte lands in the spare bytes or is overwritten next.
        const uint8_t bytes[4] = {static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                                  static_cast<uint8_t>(v), 0};
        std::memcpy(out_, bytes, 4);
        out_ += 3;
      }
      ++groups_;
      symbols_ += 4;
    }
  }

  uint8_t* out_;
  const size_t needed_;
  size_t groups_ = 0;
  size_t symbols_ = 0;
};

}  // namespace

Status ArmorCodec::Decode(const uint8_t* text, size_t n, uint8_t** outData, size_t* outLength) {
  *outData = nullptr;
  *outLength = 0;
  const uint8_t* p;
  const uint8_t* stop;
  if (const Status found = FindBlock(envelope_, text, n, &p, &stop); found != kStatusOk) return found;
  const size_t span = static_cast<size_t>(stop - p);
  uint32_t declared;
  if (!ReadLeadingField(envelope_, &p, stop, &declared)) return kStatusNoArmour;
  // The text cannot hold more data symbols than it has characters: refuse before allocating.
  if (declared > span - 2 * kArmourFieldSymbols) {
    *outLength = declared;
    return kStatusNoArmour;
  }

  // One pass over the text decodes every group straight into the data buffer. Groups that turn
  // out to hold check symbols are overwritten with spaces once the symbol count is known.
  EnvelopeBuffer data(envelope_);
  const size_t capacity = size_t{declared} + 3;
  *data.out_data() = envelope_->AllocUnfilled(capacity);
  *data.out_size() = capacity;
  if (data.data() == nullptr) return kStatusNoMemory;
  const size_t needed = (size_t{declared} + 2) / 3;
  GroupDecoder decoder(data.data(), needed);
  decoder.Run(p, stop);

  const size_t m = kArmourFieldSymbols + decoder.symbols();
  if (m < 2 * kArmourFieldSymbols) return kStatusNoArmour;
  *outLength = declared;
  const size_t dataSymbols = m - 2 * kArmourFieldSymbols;
  if (declared > dataSymbols) return kStatusNoArmour;
  // Only groups wholly before the check symbols are data; bytes no data group gave are spaces.
  size_t dataGroups = dataSymbols / 4;
  if (dataGroups > needed) dataGroups = needed;
  uint8_t* const filled = data.data() + 3 * dataGroups;
  std::memset(filled, ' ', static_cast<size_t>(data.data() + capacity - filled));

  const uint32_t check = ReadTrailingField(envelope_, stop);
  const Status status =
      check == ArmourCheckValue(data.data(), declared) ? kStatusOk : kStatusCheckMismatch;
  *outData = data.release();
  *outLength = declared;
  return status;
}

Status ArmourEncoder::Begin(MessageEnvelope* envelope, size_t n, Sink sink) {
  envelope_ = envelope;
  sink_ = std::move(sink);
  ArmorCodec sizer;
  (void)sizer.Init(envelope);
  const Status status = sizer.EncodedSize(n, &total_);
  if (status != kStatusOk) return status;
  expected_ = n;
  added_ = handed_ = used_ = carried_ = 0;
  folded_ = 0;
  ok_ = true;
  lineLeft_ = kArmourFirstLine;
  const char* lineEnd = envelope_->LineEnd();
  std::memcpy(text_, kArmourBegin, sizeof kArmourBegin - 1);
  used_ = sizeof kArmourBegin - 1;
  std::memcpy(text_ + used_, lineEnd, std::strlen(lineEnd));
  used_ += std::strlen(lineEnd);
  char field[kArmourFieldSymbols];
  char* cursor = field;
  envelope_->PutHex8(static_cast<uint32_t>(n), &cursor);
  PutSymbols(field, sizeof field);
  return kStatusOk;
}

// PutSymbols places symbols in the text area the way LineWriter does; the area keeps room for
// one staging chunk of symbols and their line ends beyond kTextArea.
void ArmourEncoder::PutSymbols(const char* symbols, size_t count) {
  LineWriter writer(text_ + used_, envelope_->LineEnd(), lineLeft_);
  writer.Put(symbols, count);
  used_ = static_cast<size_t>(writer.position() - text_);
  lineLeft_ = writer.left();
}

// Drain hands on the waiting text once more than |keep| bytes wait.
bool ArmourEncoder::Drain(size_t keep) {
  if (used_ <= keep || !ok_) return ok_;
  ok_ = sink_(reinterpret_cast<const uint8_t*>(text_), used_);
  handed_ += used_;
  used_ = 0;
  return ok_;
}

bool ArmourEncoder::Add(const uint8_t* data, size_t k) {
  if (!ok_ || k > expected_ - added_) return ok_ = false;
  added_ += k;
  folded_ ^= static_cast<uint8_t>(ArmourCheckValue(data, k) ^ kArmourCheckStart);
  char staging[4 * kGroupsPerChunk];
  // A group begun by the previous piece is completed first.
  while (carried_ > 0 && k > 0) {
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
    if (groups > kGroupsPerChunk) groups = kGroupsPerChunk;
    EncodeGroups(data, groups, staging);
    data += 3 * groups;
    k -= 3 * groups;
    PutSymbols(staging, 4 * groups);
    if (!Drain(kTextArea)) return false;
  }
  while (k > 0) {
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
  if (!Drain(0)) return false;
  const char* lineEnd = envelope_->LineEnd();
  const size_t lineEndSize = std::strlen(lineEnd);
  std::memcpy(text_, lineEnd, lineEndSize);
  std::memcpy(text_ + lineEndSize, kArmourEnd, sizeof kArmourEnd - 1);
  std::memcpy(text_ + lineEndSize + sizeof kArmourEnd - 1, lineEnd, lineEndSize);
  used_ = 2 * lineEndSize + sizeof kArmourEnd - 1;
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
