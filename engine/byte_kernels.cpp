#include "engine/byte_kernels.h"

#include <atomic>
#include <cstring>

#include "base/cpu_features.h"

#if defined(KORVALIN_BYTE_KERNELS_X86)
#include <emmintrin.h>
#define KV_SSE2 __attribute__((target("sse2")))
#endif

namespace korvalin::byte_kernels {

namespace {

// Windows-1252 and Mac OS Roman codes of the letters that travel converted; every one is from 80
// upward, so that a run of bytes below 80 passes unchanged.
struct CharPair {
  uint8_t windows;
  uint8_t mac;
};
constexpr CharPair kCharTable[] = {
    {0xE0, 0x88}, {0xE2, 0x89}, {0xE7, 0x8D}, {0xE9, 0x8E}, {0xE8, 0x8F},
    {0xEA, 0x90}, {0xEB, 0x91}, {0xEE, 0x94}, {0xEF, 0x95}, {0xF4, 0x99},
    {0xF9, 0x9D}, {0xFB, 0x9F}, {0xB0, 0xA1}, {0x8C, 0xCE}, {0x9C, 0xCF},
};
constexpr size_t kPairs = sizeof kCharTable / sizeof kCharTable[0];
constexpr uint8_t kQuoteWindows = 0x92;  // right single quotation mark: travels as an apostrophe
constexpr uint8_t kQuoteMac = 0x27;

struct ByteMap {
  uint8_t to[256];
};

constexpr ByteMap MakeWinToMac() {
  ByteMap m{};
  for (int i = 0; i < 256; ++i) m.to[i] = static_cast<uint8_t>(i);
  for (const CharPair& p : kCharTable) m.to[p.windows] = p.mac;
  m.to[kQuoteWindows] = kQuoteMac;
  return m;
}

constexpr ByteMap MakeMacToWin() {
  ByteMap m{};
  for (int i = 0; i < 256; ++i) m.to[i] = static_cast<uint8_t>(i);
  for (const CharPair& p : kCharTable) m.to[p.mac] = p.windows;
  return m;
}

constexpr ByteMap kWinToMacMap = MakeWinToMac();
constexpr ByteMap kMacToWinMap = MakeMacToWin();

// Eight bytes at a time: a word with no byte from 80 upward and no line-end byte passes
// unchanged through both conversions, which is most of any text.
constexpr uint64_t kEveryByte = 0x0101010101010101ull;
constexpr uint64_t kHighBits = 0x8080808080808080ull;
constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;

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

// ConvertRun converts the k bytes at |in| to p + out without branches: every byte is written,
// and the position moves on unless it was a line feed. Writing never overtakes reading, since
// p + out <= in. Gives the new position.
size_t ConvertRun(const uint8_t* in, size_t k, uint8_t* p, size_t out) {
  for (size_t j = 0; j < k; ++j) {
    const uint8_t c = in[j];
    p[out] = kWinToMacMap.to[c];
    out += c != '\n';
  }
  return out;
}

}  // namespace

size_t WinToMacPortable(const uint8_t* in, size_t n, uint8_t* p) {
  size_t i = 0, out = 0;
  while (i < n) {
    if (n - i >= 8) {
      const uint64_t w = Load64(in + i);
      if (PlainWord(w, '\n')) {
        std::memcpy(p + out, &w, 8);
        i += 8;
        out += 8;
        continue;
      }
      out = ConvertRun(in + i, 8, p, out);
      i += 8;
      continue;
    }
    const uint8_t c = in[i++];
    if (c == '\n') continue;
    p[out++] = kWinToMacMap.to[c];
  }
  return out;
}

size_t CountBytePortable(const uint8_t* p, size_t n, uint8_t byte) {
  size_t count = 0;
  while (n >= 8) {
    // Each step adds one bit per matching byte at the top of its byte lane; the lanes are summed
    // before any of them can reach 256.
    uint64_t lanes = 0;
    const size_t steps = n / 8 < 255 ? n / 8 : 255;
    for (size_t s = 0; s < steps; ++s, p += 8) {
      const uint64_t x = Load64(p) ^ (kEveryByte * byte);
      lanes += (~(((x & kLow7) + kLow7) | x) >> 7) & kEveryByte;
    }
    constexpr uint64_t kPairLanes = 0x00FF00FF00FF00FFull;
    const uint64_t pairs = (lanes & kPairLanes) + ((lanes >> 8) & kPairLanes);  // four sums below 511
    count += static_cast<size_t>((pairs * 0x0001000100010001ull) >> 48);
    n -= 8 * steps;
  }
  for (; n > 0; --n) count += *p++ == byte;
  return count;
}

size_t MacToWinLengthPortable(const uint8_t* p, size_t n) { return n + CountBytePortable(p, n, '\r'); }

void MacToWinCopyPortable(const uint8_t* p, size_t n, uint8_t* grown) {
  size_t out = 0;
  size_t i = 0;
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
      grown[out++] = kMacToWinMap.to[c];
    }
  }
}

void XorPortable(uint8_t* __restrict dst, const uint8_t* __restrict src, size_t n) {
  // Fixed-size inner blocks let the compiler turn the loop into vector instructions.
  constexpr size_t kStride = 64;
  while (n >= kStride) {
    for (size_t i = 0; i < kStride; ++i) dst[i] ^= src[i];
    dst += kStride;
    src += kStride;
    n -= kStride;
  }
  for (size_t i = 0; i < n; ++i) dst[i] ^= src[i];
}

#if defined(KORVALIN_BYTE_KERNELS_X86)

namespace {

// A conversion as sixteen-byte lanes: every byte equal to from[k] is changed by delta[k]
// (exclusive or). The codes a map changes are distinct, so no byte changes twice.
struct LaneMap {
  alignas(16) uint8_t from[kPairs + 1][16];
  alignas(16) uint8_t delta[kPairs + 1][16];
  size_t count;
};

constexpr LaneMap MakeLanes(bool toMac) {
  LaneMap m{};
  m.count = 0;
  for (const CharPair& p : kCharTable) {
    const uint8_t from = toMac ? p.windows : p.mac;
    const uint8_t to = toMac ? p.mac : p.windows;
    for (int j = 0; j < 16; ++j) {
      m.from[m.count][j] = from;
      m.delta[m.count][j] = static_cast<uint8_t>(from ^ to);
    }
    ++m.count;
  }
  if (toMac) {
    for (int j = 0; j < 16; ++j) {
      m.from[m.count][j] = kQuoteWindows;
      m.delta[m.count][j] = static_cast<uint8_t>(kQuoteWindows ^ kQuoteMac);
    }
    ++m.count;
  }
  return m;
}

constexpr LaneMap kWinToMacLanes = MakeLanes(true);
constexpr LaneMap kMacToWinLanes = MakeLanes(false);

KV_SSE2 inline __m128i MapLanes(__m128i v, const LaneMap& map) {
  __m128i r = v;
  for (size_t k = 0; k < map.count; ++k) {
    const __m128i from = _mm_load_si128(reinterpret_cast<const __m128i*>(map.from[k]));
    const __m128i delta = _mm_load_si128(reinterpret_cast<const __m128i*>(map.delta[k]));
    r = _mm_xor_si128(r, _mm_and_si128(_mm_cmpeq_epi8(v, from), delta));
  }
  return r;
}

}  // namespace

KV_SSE2 size_t WinToMacSse2(const uint8_t* in, size_t n, uint8_t* p) {
  const __m128i lineFeed = _mm_set1_epi8('\n');
  size_t i = 0, out = 0;
  for (; n - i >= 16; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    if (_mm_movemask_epi8(v) != 0) v = MapLanes(v, kWinToMacLanes);
    unsigned feeds = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lineFeed)));
    // The sixteen bytes land at p + out <= in + i, inside what was just read: writing never
    // overtakes reading, so |p| may be |in|.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p + out), v);
    if (feeds == 0) {
      out += 16;
      continue;
    }
    // Line feeds are dropped: the bytes between them close up.
    unsigned at = static_cast<unsigned>(__builtin_ctz(feeds));
    unsigned from = at + 1;
    if (out + 16 <= i) {
      // The output lags the input by a block or more, so each piece may go as a whole
      // sixteen-byte store: it ends inside the block just read, and what it writes past the
      // piece the next piece or block writes over. No copy of a length known only here: the
      // 32-bit compiler makes a byte loop of one.
      out += at;
      alignas(16) uint8_t wide[32] = {};
      _mm_store_si128(reinterpret_cast<__m128i*>(wide), v);
      for (feeds &= feeds - 1; feeds != 0; feeds &= feeds - 1) {
        at = static_cast<unsigned>(__builtin_ctz(feeds));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(p + out),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(wide + from)));
        out += at - from;
        from = at + 1;
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p + out),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(wide + from)));
      out += 16 - from;
      continue;
    }
    alignas(16) uint8_t lanes[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), v);
    out += at;
    for (feeds &= feeds - 1; feeds != 0; feeds &= feeds - 1) {
      at = static_cast<unsigned>(__builtin_ctz(feeds));
      std::memcpy(p + out, lanes + from, at - from);
      out += at - from;
      from = at + 1;
    }
    std::memcpy(p + out, lanes + from, 16 - from);
    out += 16 - from;
  }
  return out + WinToMacPortable(in + i, n - i, p + out);
}

KV_SSE2 size_t CountByteSse2(const uint8_t* p, size_t n, uint8_t byte) {
  const __m128i wanted = _mm_set1_epi8(static_cast<char>(byte));
  const __m128i zero = _mm_setzero_si128();
  size_t count = 0;
  while (n >= 64) {
    // Four blocks a step into four sums, none waiting on another; each lane counts up to 255
    // matches before the lanes are summed.
    __m128i sums[4] = {zero, zero, zero, zero};
    const size_t steps = n / 64 < 255 ? n / 64 : 255;
    for (size_t s = 0; s < steps; ++s, p += 64) {
      for (int k = 0; k < 4; ++k) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16 * k));
        sums[k] = _mm_sub_epi8(sums[k], _mm_cmpeq_epi8(v, wanted));
      }
    }
    const __m128i total = _mm_add_epi64(_mm_add_epi64(_mm_sad_epu8(sums[0], zero), _mm_sad_epu8(sums[1], zero)),
                                        _mm_add_epi64(_mm_sad_epu8(sums[2], zero), _mm_sad_epu8(sums[3], zero)));
    count += static_cast<size_t>(_mm_cvtsi128_si32(total)) +
             static_cast<size_t>(_mm_cvtsi128_si32(_mm_srli_si128(total, 8)));
    n -= 64 * steps;
  }
  while (n >= 16) {
    // Each lane counts up to 255 matches before the lanes are summed.
    __m128i lanes = zero;
    const size_t steps = n / 16 < 255 ? n / 16 : 255;
    for (size_t s = 0; s < steps; ++s, p += 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(v, wanted));
    }
    const __m128i sums = _mm_sad_epu8(lanes, zero);
    count += static_cast<size_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
    n -= 16 * steps;
  }
  return count + CountBytePortable(p, n, byte);
}

// The loads are aligned 16-byte blocks, so none reaches into a page the text does not touch;
// the bytes of the first and last blocks outside the text are read but never used, which the
// address sanitizer would report.
KV_SSE2 __attribute__((no_sanitize("address"))) size_t TextLengthSse2(const char* text) {
  const uintptr_t at = reinterpret_cast<uintptr_t>(text);
  const char* block = reinterpret_cast<const char*>(at & ~uintptr_t{15});
  const __m128i zero = _mm_setzero_si128();
  unsigned mask = static_cast<unsigned>(
                      _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(block)), zero))) >>
                  (at & 15);
  if (mask != 0) return static_cast<size_t>(__builtin_ctz(mask));
  for (;;) {
    block += 16;
    mask = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_load_si128(reinterpret_cast<const __m128i*>(block)), zero)));
    if (mask != 0) return static_cast<size_t>(block - text) + static_cast<size_t>(__builtin_ctz(mask));
  }
}

KV_SSE2 size_t MacToWinLengthSse2(const uint8_t* p, size_t n) { return n + CountByteSse2(p, n, '\r'); }

KV_SSE2 void MacToWinCopySse2(const uint8_t* p, size_t n, uint8_t* grown) {
  const __m128i carriageReturn = _mm_set1_epi8('\r');
  size_t i = 0, out = 0;
  for (; n - i >= 16; i += 16) {
    __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    if (_mm_movemask_epi8(v) != 0) v = MapLanes(v, kMacToWinLanes);
    unsigned returns = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, carriageReturn)));
    if (returns == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(grown + out), v);
      out += 16;
      continue;
    }
    // Each carriage return is followed by a line feed.
    if (n - i >= 32) {
      // At least sixteen more bytes follow this block's output, so each piece may go as a whole
      // sixteen-byte store: what it writes past the piece is written over by the line feed, the
      // next piece or the next block, and never reaches past the end of |grown|. No copy of a
      // run of bytes whose length is known only here: the 32-bit compiler makes a byte loop of
      // one, and every block of a text of short lines has some.
      alignas(16) uint8_t wide[32] = {};
      _mm_store_si128(reinterpret_cast<__m128i*>(wide), v);
      unsigned from = 0;
      for (; returns != 0; returns &= returns - 1) {
        const unsigned at = static_cast<unsigned>(__builtin_ctz(returns)) + 1;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(grown + out),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(wide + from)));
        out += at - from;
        grown[out++] = '\n';
        from = at;
      }
      _mm_storeu_si128(reinterpret_cast<__m128i*>(grown + out),
                       _mm_loadu_si128(reinterpret_cast<const __m128i*>(wide + from)));
      out += 16 - from;
      continue;
    }
    alignas(16) uint8_t lanes[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(lanes), v);
    unsigned from = 0;
    for (; returns != 0; returns &= returns - 1) {
      const unsigned at = static_cast<unsigned>(__builtin_ctz(returns)) + 1;
      std::memcpy(grown + out, lanes + from, at - from);
      out += at - from;
      grown[out++] = '\n';
      from = at;
    }
    std::memcpy(grown + out, lanes + from, 16 - from);
    out += 16 - from;
  }
  MacToWinCopyPortable(p + i, n - i, grown + out);
}

KV_SSE2 void XorSse2(uint8_t* dst, const uint8_t* src, size_t n) {
  size_t i = 0;
  for (; n - i >= 64; i += 64) {
    for (size_t k = 0; k < 64; k += 16) {
      const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i + k));
      const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i + k));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + k), _mm_xor_si128(a, b));
    }
  }
  for (; n - i >= 16; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), _mm_xor_si128(a, b));
  }
  XorPortable(dst + i, src + i, n - i);
}

#endif

namespace {

// -1 until the first use asks the processor; then 0 or 1.
std::atomic<int> gSse2{-1};

bool ProcessorHasSse2() {
#if defined(__SSE2__)
  return true;
#elif defined(KORVALIN_BYTE_KERNELS_X86)
  return CpuHasSse2();
#else
  return false;
#endif
}

}  // namespace

bool UseSse2() {
  int on = gSse2.load(std::memory_order_relaxed);
  if (on < 0) {
    on = ProcessorHasSse2() ? 1 : 0;
    gSse2.store(on, std::memory_order_relaxed);
  }
  return on != 0;
}

bool SetSse2(bool on) {
  if (on && !ProcessorHasSse2()) return false;
  gSse2.store(on ? 1 : 0, std::memory_order_relaxed);
  return true;
}

}  // namespace korvalin::byte_kernels

namespace korvalin {

using namespace byte_kernels;  // NOLINT(google-build-using-namespace): the entry points below

size_t TextLength(const char* text) {
#if defined(KORVALIN_BYTE_KERNELS_X86)
  if (UseSse2()) return TextLengthSse2(text);
#endif
  return std::strlen(text);
}

size_t CountByte(const uint8_t* p, size_t n, uint8_t byte) {
#if defined(KORVALIN_BYTE_KERNELS_X86)
  if (UseSse2()) return CountByteSse2(p, n, byte);
#endif
  return CountBytePortable(p, n, byte);
}

size_t WinToMacCopy(const uint8_t* in, size_t n, uint8_t* out) {
#if defined(KORVALIN_BYTE_KERNELS_X86)
  if (UseSse2()) return WinToMacSse2(in, n, out);
#endif
  return WinToMacPortable(in, n, out);
}

size_t MacToWinLength(const uint8_t* p, size_t n) {
#if defined(KORVALIN_BYTE_KERNELS_X86)
  if (UseSse2()) return MacToWinLengthSse2(p, n);
#endif
  return MacToWinLengthPortable(p, n);
}

void MacToWinCopy(const uint8_t* p, size_t n, uint8_t* out) {
#if defined(KORVALIN_BYTE_KERNELS_X86)
  if (UseSse2()) return MacToWinCopySse2(p, n, out);
#endif
  MacToWinCopyPortable(p, n, out);
}

void XorInto(uint8_t* dst, const uint8_t* src, size_t n) {
#if defined(KORVALIN_BYTE_KERNELS_X86)
  if (UseSse2()) return XorSse2(dst, src, n);
#endif
  XorPortable(dst, src, n);
}

}  // namespace korvalin
