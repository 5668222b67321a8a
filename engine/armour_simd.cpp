// The vector inner loops of the text armour (see engine/armour_kernels.h). Each function carries
// its own target attribute, so that the rest of the build stays at the baseline instruction set
// and the same code serves the 32-bit DLL; engine/armour.cpp calls one only on a processor that
// has it.
#include "engine/armour_kernels.h"

#if defined(KORVALIN_ARMOUR_X86)

#include <immintrin.h>

#include <cstring>

#define KV_SSE2 __attribute__((target("sse2")))
#define KV_SSSE3 __attribute__((target("ssse3")))
#define KV_AVX2 __attribute__((target("avx2")))

namespace korvalin::armour_kernels {

namespace {

// Alphabet order: digits 0-9, upper case 10-35, lower case 36-61, '+' 62, '/' 63.

// Bytes of |c| from |low| to |high|, as all-ones lanes. Signed compares: bytes from 80 upward
// are negative and fall outside every range.
KV_SSE2 inline __m128i InRange(__m128i c, char low, char high) {
  return _mm_and_si128(_mm_cmpgt_epi8(c, _mm_set1_epi8(static_cast<char>(low - 1))),
                       _mm_cmplt_epi8(c, _mm_set1_epi8(static_cast<char>(high + 1))));
}

KV_AVX2 inline __m256i InRange(__m256i c, char low, char high) {
  return _mm256_and_si256(_mm256_cmpgt_epi8(c, _mm256_set1_epi8(static_cast<char>(low - 1))),
                          _mm256_cmpgt_epi8(_mm256_set1_epi8(static_cast<char>(high + 1)), c));
}

KV_SSE2 inline unsigned SymbolMask(__m128i c) {
  const __m128i valid = _mm_or_si128(
      _mm_or_si128(InRange(c, '0', '9'), InRange(c, 'A', 'Z')),
      _mm_or_si128(_mm_or_si128(InRange(c, 'a', 'z'), _mm_cmpeq_epi8(c, _mm_set1_epi8('+'))),
                   _mm_cmpeq_epi8(c, _mm_set1_epi8('/'))));
  return static_cast<unsigned>(_mm_movemask_epi8(valid));
}

KV_AVX2 inline uint32_t SymbolMask(__m256i c) {
  const __m256i valid = _mm256_or_si256(
      _mm256_or_si256(InRange(c, '0', '9'), InRange(c, 'A', 'Z')),
      _mm256_or_si256(_mm256_or_si256(InRange(c, 'a', 'z'), _mm256_cmpeq_epi8(c, _mm256_set1_epi8('+'))),
                      _mm256_cmpeq_epi8(c, _mm256_set1_epi8('/'))));
  return static_cast<uint32_t>(_mm256_movemask_epi8(valid));
}

// Indexes of 16 symbols without pshufb: the offset of each range, chosen by masks.
KV_SSE2 inline __m128i IndexesSse2(__m128i c) {
  const __m128i offset = _mm_or_si128(
      _mm_or_si128(_mm_and_si128(InRange(c, '0', '9'), _mm_set1_epi8(-48)),
                   _mm_and_si128(InRange(c, 'A', 'Z'), _mm_set1_epi8(-55))),
      _mm_or_si128(_mm_and_si128(InRange(c, 'a', 'z'), _mm_set1_epi8(-61)),
                   _mm_or_si128(_mm_and_si128(_mm_cmpeq_epi8(c, _mm_set1_epi8('+')), _mm_set1_epi8(19)),
                                _mm_and_si128(_mm_cmpeq_epi8(c, _mm_set1_epi8('/')), _mm_set1_epi8(16)))));
  return _mm_add_epi8(c, offset);
}

// Indexes of symbols by their high nibble ('+' and '/' share nibble 2 and differ by 3 more).
// REQUIRES: every byte is an alphabet symbol.
KV_SSSE3 inline __m128i IndexesSsse3(__m128i c) {
  const __m128i byNibble = _mm_setr_epi8(0, 0, 19, -48, -55, -55, -61, -61, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m128i high = _mm_and_si128(_mm_srli_epi16(c, 4), _mm_set1_epi8(0x0F));
  const __m128i slash = _mm_and_si128(_mm_cmpeq_epi8(c, _mm_set1_epi8('/')), _mm_set1_epi8(-3));
  return _mm_add_epi8(_mm_add_epi8(c, _mm_shuffle_epi8(byNibble, high)), slash);
}

KV_AVX2 inline __m256i IndexesAvx2(__m256i c) {
  const __m256i byNibble = _mm256_setr_epi8(0, 0, 19, -48, -55, -55, -61, -61, 0, 0, 0, 0, 0, 0, 0, 0,
                                            0, 0, 19, -48, -55, -55, -61, -61, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i high = _mm256_and_si256(_mm256_srli_epi16(c, 4), _mm256_set1_epi8(0x0F));
  const __m256i slash = _mm256_and_si256(_mm256_cmpeq_epi8(c, _mm256_set1_epi8('/')), _mm256_set1_epi8(-3));
  return _mm256_add_epi8(_mm256_add_epi8(c, _mm256_shuffle_epi8(byNibble, high)), slash);
}

// Symbols of 6-bit indexes: '0' + i, moved on past 9 (to 'A'), past 35 ('a') and for 62 and 63
// to '+' and '/'. The key is 0 for digits, 1 upper case, 2 lower case, 3 for 62, 4 for 63.
KV_SSSE3 inline __m128i SymbolsSsse3(__m128i index) {
  const __m128i offsets = _mm_setr_epi8(48, 55, 61, -19, -16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m128i key = _mm_sub_epi8(_mm_sub_epi8(_mm_subs_epu8(index, _mm_set1_epi8(61)),
                                                _mm_cmpgt_epi8(index, _mm_set1_epi8(9))),
                                   _mm_cmpgt_epi8(index, _mm_set1_epi8(35)));
  return _mm_add_epi8(index, _mm_shuffle_epi8(offsets, key));
}

KV_AVX2 inline __m256i SymbolsAvx2(__m256i index) {
  const __m256i offsets = _mm256_setr_epi8(48, 55, 61, -19, -16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                           48, 55, 61, -19, -16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  const __m256i key = _mm256_sub_epi8(_mm256_sub_epi8(_mm256_subs_epu8(index, _mm256_set1_epi8(61)),
                                                      _mm256_cmpgt_epi8(index, _mm256_set1_epi8(9))),
                                      _mm256_cmpgt_epi8(index, _mm256_set1_epi8(35)));
  return _mm256_add_epi8(index, _mm256_shuffle_epi8(offsets, key));
}

// Each 32-bit lane v = b0 << 16 | b1 << 8 | b2 of one group becomes its four indexes, byte k
// holding v >> 6k & 63.
KV_SSE2 inline __m128i Fields(__m128i v) {
  const __m128i six = _mm_set1_epi32(0x3F);
  return _mm_or_si128(
      _mm_or_si128(_mm_and_si128(v, six), _mm_and_si128(_mm_slli_epi32(v, 2), _mm_set1_epi32(0x3F00))),
      _mm_or_si128(_mm_and_si128(_mm_slli_epi32(v, 4), _mm_set1_epi32(0x3F0000)),
                   _mm_and_si128(_mm_slli_epi32(v, 6), _mm_set1_epi32(0x3F000000))));
}

// After a run of symbols that ends at bit |lead| of |invalid| (set for non-symbols), the length
// of the run of non-symbols that follows within |width| characters.
inline unsigned SkippedRun(uint32_t invalid, unsigned lead, unsigned width) {
  const uint32_t after = ~(invalid >> lead);
  if (lead == 0 && after == 0) return width;
  const unsigned run = static_cast<unsigned>(__builtin_ctz(after));
  return run < width - lead ? run : width - lead;
}

// A nonzero byte for each of 32 characters that is not an alphabet symbol, by two nibble
// lookups: the high nibble picks a class bit (0x10 for the classes with no symbol at all), and
// the low nibble's entry holds the classes in which that low nibble is not a symbol.
//   2: '+' (B) and '/' (F)   3: digits 0-9   4, 6: 1-F   5, 7: 0-A
KV_AVX2 inline __m256i NotSymbolsAvx2(__m256i c) {
  const __m256i notIn = _mm256_setr_epi8(0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x13, 0x1A,
                                         0x1B, 0x1B, 0x1B, 0x1A, 0x15, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11,
                                         0x11, 0x11, 0x13, 0x1A, 0x1B, 0x1B, 0x1B, 0x1A);
  const __m256i classOf = _mm256_setr_epi8(0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08, 0x10, 0x10, 0x10, 0x10,
                                           0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x01, 0x02, 0x04, 0x08, 0x04, 0x08,
                                           0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x10);
  const __m256i nibble = _mm256_set1_epi8(0x0F);
  const __m256i low = _mm256_and_si256(c, nibble);
  const __m256i high = _mm256_and_si256(_mm256_srli_epi16(c, 4), nibble);
  return _mm256_and_si256(_mm256_shuffle_epi8(notIn, low), _mm256_shuffle_epi8(classOf, high));
}

// Bit i set for each of the 32 characters that is an alphabet symbol.
KV_AVX2 inline uint32_t ValidAvx2(__m256i c) {
  return static_cast<uint32_t>(
      _mm256_movemask_epi8(_mm256_cmpeq_epi8(NotSymbolsAvx2(c), _mm256_setzero_si256())));
}

// The kArmourLine characters at |p| are all symbols; |tail| keeps the line's bytes of the
// second 32. REQUIRES: 64 readable bytes at |p|.
KV_AVX2 inline bool LineOfSymbols(const uint8_t* p, __m256i tail) {
  const __m256i bad = _mm256_or_si256(
      NotSymbolsAvx2(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))),
      _mm256_and_si256(NotSymbolsAvx2(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32))), tail));
  return _mm256_testz_si256(bad, bad) != 0;
}

// The 24 bytes of 32 symbols (all alphabet symbols), followed by 8 zero bytes.
KV_AVX2 inline __m256i DecodeBlockAvx2(__m256i symbols) {
  // t0 + 64 t1 and t2 + 64 t3 in 16 bits, then (t0 + 64 t1) + 4096 (t2 + 64 t3) in 32.
  const __m256i sixBits = _mm256_set1_epi32(0x40014001);
  const __m256i twelveBits = _mm256_set1_epi32(0x10000001);
  // Each group's bytes are v >> 16, v >> 8, v: bytes 2, 1, 0 of its lane.
  const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1,
                                         2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  // The 12 bytes of each half side by side, the zeros last.
  const __m256i together = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
  const __m256i index = IndexesAvx2(symbols);
  const __m256i value = _mm256_madd_epi16(_mm256_maddubs_epi16(index, sixBits), twelveBits);
  return _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(value, order), together);
}

KV_AVX2 inline uint64_t SymbolsAt(const uint8_t* p) {
  return ValidAvx2(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))) |
         uint64_t{ValidAvx2(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)))} << 32;
}

// The exclusive or of the 32 bytes of |v|.
KV_AVX2 inline uint8_t FoldBytes(__m256i v) {
  __m128i x = _mm_xor_si128(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
  x = _mm_xor_si128(x, _mm_srli_si128(x, 8));
  x = _mm_xor_si128(x, _mm_srli_si128(x, 4));
  const uint32_t w = static_cast<uint32_t>(_mm_cvtsi128_si32(x));
  return static_cast<uint8_t>(w ^ (w >> 8) ^ (w >> 16) ^ (w >> 24));
}

}  // namespace

KV_SSSE3 void EncodeSsse3(const uint8_t* in, size_t blocks, char* out) {
  const __m128i order = _mm_setr_epi8(2, 1, 0, -1, 5, 4, 3, -1, 8, 7, 6, -1, 11, 10, 9, -1);
  for (size_t b = 0; b < blocks; ++b, in += 12, out += 16) {
    const __m128i v = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)), order);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), SymbolsSsse3(Fields(v)));
  }
}

// The 32 symbols of the 24 bytes at the start of |raw|: bytes 0-11 to the low half, 12-23 to
// the high half, then each group b0 b1 b2 to a 32-bit lane as b1 b0 b2 b1, where two masks and
// two 16-bit multiplies move the four 6-bit fields into bytes, b0's top bits first; a last
// shuffle turns each lane around, since the block's symbols go least significant first.
KV_AVX2 inline __m256i EncodeBlockAvx2(__m256i raw) {
  const __m256i halves = _mm256_setr_epi32(0, 1, 2, 0, 3, 4, 5, 0);
  const __m256i order = _mm256_setr_epi8(1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10,
                                         1, 0, 2, 1, 4, 3, 5, 4, 7, 6, 8, 7, 10, 9, 11, 10);
  const __m256i turn = _mm256_setr_epi8(3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12,
                                        3, 2, 1, 0, 7, 6, 5, 4, 11, 10, 9, 8, 15, 14, 13, 12);
  const __m256i lanes = _mm256_shuffle_epi8(_mm256_permutevar8x32_epi32(raw, halves), order);
  // b0 >> 2 and the 6 bits below it, each moved down within its 16 bits by a multiply's high
  // half; the 6 bits of b1 and b2 and the low bits of b2, moved up by a multiply's low half.
  const __m256i down = _mm256_mulhi_epu16(_mm256_and_si256(lanes, _mm256_set1_epi32(0x0FC0FC00)),
                                          _mm256_set1_epi32(0x04000040));
  const __m256i up = _mm256_mullo_epi16(_mm256_and_si256(lanes, _mm256_set1_epi32(0x003F03F0)),
                                        _mm256_set1_epi32(0x01000010));
  return SymbolsAvx2(_mm256_shuffle_epi8(_mm256_or_si256(down, up), turn));
}

KV_AVX2 void EncodeAvx2(const uint8_t* in, size_t blocks, char* out) {
  for (size_t b = 0; b < blocks; ++b, in += 24, out += 32) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                        EncodeBlockAvx2(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in))));
  }
}

KV_AVX2 size_t EncodeLinesAvx2(const uint8_t* in, size_t groups, char** out, size_t* left, const char* lineEnd,
                               size_t lineEndSize, uint8_t* fold) {
  alignas(32) static constexpr uint8_t kKeep[64] = {
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  char* o = *out;
  size_t room = *left;
  // The line end as the low bytes of a word, so that it goes out with fixed-size stores.
  uint16_t end16 = 0;
  std::memcpy(&end16, lineEnd, lineEndSize);
  const uint64_t end = end16;
  size_t done = 0;
  __m256i acc = _mm256_setzero_si256();
  // A step takes at most 16 groups and reads 56 bytes from its first: 19 groups must remain.
  while (done + 19 <= groups) {
    if (room == 0) {
      std::memcpy(o, &end16, 2);
      o += lineEndSize;
      room = kArmourLine;
    }
    const size_t g = room / 4;      // groups wholly on the line: 9 to 15
    const size_t t = room - 4 * g;  // symbols of the group the line end splits
    const __m256i first = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in));
    const __m256i second = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + 24));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o), EncodeBlockAvx2(first));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(o + 32), EncodeBlockAvx2(second));
    // The group the line end splits is the second block's next one: its symbols are written
    // already, and only move apart for the line end.
    const size_t kept = g - 8 + (t != 0 ? 1 : 0);
    const __m256i keepFirst = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kKeep + 8));
    const __m256i keep = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kKeep + 32 - 3 * kept));
    acc = _mm256_xor_si256(acc, _mm256_xor_si256(_mm256_and_si256(first, keepFirst), _mm256_and_si256(second, keep)));
    in += 3 * g;
    o += 4 * g;
    done += g;
    if (t != 0) {
      uint32_t word;
      std::memcpy(&word, o, 4);
      const uint64_t symbols = word;
      // The first t symbols, the line end, the rest: one store.
      const uint64_t joined = (symbols & ((uint64_t{1} << (8 * t)) - 1)) | end << (8 * t) |
                              (symbols >> (8 * t)) << (8 * (t + lineEndSize));
      std::memcpy(o, &joined, 8);
      o += 4 + lineEndSize;
      in += 3;
      ++done;
      room = kArmourLine - (4 - t);
    } else {
      room = 0;
    }
  }
  *fold = FoldBytes(acc);
  *out = o;
  *left = room;
  return done;
}

KV_SSE2 const uint8_t* GatherSse2(const uint8_t* p, const uint8_t* stop, uint8_t* staging, size_t* have,
                                  size_t limit) {
  size_t n = *have;
  while (p < stop && n < limit) {
    if (stop - p >= 16) {
      const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(staging + n), c);
      const unsigned valid = SymbolMask(c);
      if (valid == 0xFFFF) {
        n += 16;
        p += 16;
        continue;
      }
      // The symbols before the first non-symbol are kept, the non-symbols after them skipped.
      const uint32_t invalid = ~valid & 0xFFFFu;
      const unsigned lead = static_cast<unsigned>(__builtin_ctz(invalid));
      n += lead;
      p += lead + SkippedRun(invalid | 0xFFFF0000u, lead, 16);
      continue;
    }
    const uint8_t c = *p++;
    staging[n] = c;
    n += ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '+' || c == '/');
  }
  *have = n;
  return p;
}

KV_AVX2 const uint8_t* GatherAvx2(const uint8_t* p, const uint8_t* stop, uint8_t* staging, size_t* have,
                                  size_t limit) {
  size_t n = *have;
  while (stop - p >= 64 && n < limit) {
    const __m256i c = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(staging + n), c);
    const uint32_t invalid = ~SymbolMask(c);
    if (invalid == 0) {
      n += 32;
      p += 32;
      continue;
    }
    // One run of non-symbols (a line end): the characters after it are stored again right
    // behind the symbols before it, so that the window always moves on by 32.
    if ((invalid & (invalid + (invalid & (0u - invalid)))) == 0) {
      const unsigned lead = static_cast<unsigned>(__builtin_ctz(invalid));
      const unsigned run = static_cast<unsigned>(__builtin_popcount(invalid));
      const __m256i after = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + lead + run));
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(staging + n + lead), after);
      n += 32 - run;
      p += 32;
      continue;
    }
    const unsigned lead = static_cast<unsigned>(__builtin_ctz(invalid));
    n += lead;
    p += lead + SkippedRun(invalid, lead, 32);
  }
  *have = n;
  return GatherSse2(p, stop, staging, have, limit);
}

KV_SSE2 void DecodeSse2(const uint8_t* in, size_t blocks, uint8_t* out) {
  for (size_t b = 0; b < blocks; ++b, in += 16, out += 12) {
    const __m128i index = IndexesSse2(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)));
    // Pairs of 6-bit values into 12 bits, then pairs of 12 into 24, least significant first.
    const __m128i twelve = _mm_or_si128(_mm_and_si128(index, _mm_set1_epi16(0x003F)),
                                        _mm_srli_epi16(_mm_and_si128(index, _mm_set1_epi16(0x3F00)), 2));
    const __m128i value = _mm_or_si128(_mm_and_si128(twelve, _mm_set1_epi32(0x0FFF)),
                                       _mm_srli_epi32(_mm_and_si128(twelve, _mm_set1_epi32(0x0FFF0000)), 4));
    uint32_t lanes[4];
    _mm_storeu_si128(reinterpret_cast<__m128i*>(lanes), value);
    for (int k = 0; k < 4; ++k) {
      out[3 * k] = static_cast<uint8_t>(lanes[k] >> 16);
      out[3 * k + 1] = static_cast<uint8_t>(lanes[k] >> 8);
      out[3 * k + 2] = static_cast<uint8_t>(lanes[k]);
    }
  }
}

KV_SSSE3 void DecodeSsse3(const uint8_t* in, size_t blocks, uint8_t* out) {
  // t0 + 64 t1 and t2 + 64 t3 in 16 bits, then (t0 + 64 t1) + 4096 (t2 + 64 t3) in 32.
  const __m128i sixBits = _mm_set1_epi32(0x40014001);
  const __m128i twelveBits = _mm_set1_epi32(0x10000001);
  // Each group's bytes are v >> 16, v >> 8, v: bytes 2, 1, 0 of its lane.
  const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
  for (size_t b = 0; b < blocks; ++b, in += 16, out += 12) {
    const __m128i index = IndexesSsse3(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in)));
    const __m128i value = _mm_madd_epi16(_mm_maddubs_epi16(index, sixBits), twelveBits);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(value, order));
  }
}

KV_AVX2 void DecodeAvx2(const uint8_t* in, size_t blocks, uint8_t* out) {
  for (size_t b = 0; b < blocks; ++b, in += 32, out += 24) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out),
                        DecodeBlockAvx2(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in))));
  }
}

KV_AVX2 uint64_t SymbolsAtAvx2(const uint8_t* p) { return SymbolsAt(p); }

KV_AVX2 size_t DecodeLinesAvx2(const uint8_t** line, size_t* phase, const uint8_t* stop, size_t lineEnd,
                               size_t maxGroups, uint8_t* out, uint8_t* fold) {
  // The first 24 - k bytes of a block's output are kept for the check value where only k are
  // data: the rest of the second block of a line is written over later.
  alignas(32) static constexpr uint8_t kKeep[64] = {
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const uint8_t* q = *line;
  size_t taken = *phase;
  const size_t span = kArmourLine + lineEnd;
  const __m256i tail = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kKeep + 32 - (kArmourLine - 32)));
  // The line end's bytes as they lie in memory: CR LF, or LF and whatever follows it.
  const uint16_t endWord = lineEnd == 2 ? uint16_t{'\r' | '\n' << 8} : uint16_t{'\n'};
  const uint16_t endMask = lineEnd == 2 ? 0xFFFF : 0x00FF;
  size_t groups = 0;
  __m256i acc = _mm256_setzero_si256();
  while (groups + 16 <= maxGroups && static_cast<size_t>(stop - q) >= span + 64) {
    const uint8_t* const next = q + span;
    uint16_t ends;
    std::memcpy(&ends, next + kArmourLine, 2);
    if (!LineOfSymbols(next, tail) || (ends & endMask) != endWord) break;
    const size_t g = (kArmourLine - taken) / 4;     // groups wholly inside the line: 14 or 15
    const size_t t = kArmourLine - taken - 4 * g;  // symbols of the group the line end splits
    __m256i symbols = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + taken + 32));
    if (t != 0) {
      // The group the line end splits, put together, goes in the second block's next lane.
      uint32_t head;
      uint32_t rest;
      std::memcpy(&head, q + taken + 4 * g, 4);
      std::memcpy(&rest, next, 4);
      const uint32_t x = (head & ((1u << (8 * t)) - 1)) | (rest << (8 * t));
      const __m256i lane = _mm256_cmpeq_epi32(_mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7),
                                              _mm256_set1_epi32(static_cast<int>(g - 8)));
      symbols = _mm256_blendv_epi8(symbols, _mm256_set1_epi32(static_cast<int>(x)), lane);
    }
    const size_t made = g + (t != 0 ? 1 : 0);
    const __m256i first = DecodeBlockAvx2(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(q + taken)));
    const __m256i second = DecodeBlockAvx2(symbols);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out), first);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 24), second);
    const __m256i keep = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(kKeep + 32 - 3 * (made - 8)));
    acc = _mm256_xor_si256(acc, _mm256_xor_si256(first, _mm256_and_si256(second, keep)));
    out += 3 * made;
    groups += made;
    taken = t != 0 ? 4 - t : 0;
    q = next;
  }
  *fold = FoldBytes(acc);
  *line = q;
  *phase = taken;
  return groups;
}

KV_SSE2 const uint8_t* FindByteSse2(const uint8_t* p, const uint8_t* stop, uint8_t byte) {
  const __m128i wanted = _mm_set1_epi8(static_cast<char>(byte));
  for (; stop - p >= 16; p += 16) {
    const unsigned hits = static_cast<unsigned>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), wanted)));
    if (hits != 0) return p + __builtin_ctz(hits);
  }
  for (; p < stop; ++p) {
    if (*p == byte) return p;
  }
  return stop;
}

KV_AVX2 const uint8_t* FindByteAvx2(const uint8_t* p, const uint8_t* stop, uint8_t byte) {
  const __m256i wanted = _mm256_set1_epi8(static_cast<char>(byte));
  for (; stop - p >= 64; p += 64) {
    const __m256i a = _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)), wanted);
    const __m256i b = _mm256_cmpeq_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32)), wanted);
    if (!_mm256_testz_si256(_mm256_or_si256(a, b), _mm256_or_si256(a, b))) {
      const uint32_t low = static_cast<uint32_t>(_mm256_movemask_epi8(a));
      if (low != 0) return p + __builtin_ctz(low);
      return p + 32 + __builtin_ctz(static_cast<uint32_t>(_mm256_movemask_epi8(b)));
    }
  }
  return FindByteSse2(p, stop, byte);
}

}  // namespace korvalin::armour_kernels

#endif
