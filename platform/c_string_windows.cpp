// strlen and memchr of the C library, sixteen bytes a step, for the 32-bit Windows plug-in.
//
// Wine's msvcrt.dll, the C library the plug-in imports under Wine, goes a byte at a time in both,
// and both run over whole messages and mails: the length of a host string of megabytes,
// the search for a mail's first NUL (some 4 ms each for RBDEMIMER's 10.7 MB). Linked into
// korvalin.dll itself, these definitions take the place of msvcrt's for every caller inside it
// (our code, libstdc++'s string_view and char_traits), and the DLL imports neither any more.
// They give exactly what the C library's give.
//
// Every load is an aligned sixteen-byte block that holds at least one byte of the text or the
// range, so no load reaches into a page that the caller's bytes do not touch; the bytes of such a
// block outside the range are read and never used.
#include <emmintrin.h>

#include <cstddef>
#include <cstdint>

namespace {

inline unsigned Matches(const uint8_t* block, __m128i wanted) {
  const __m128i v = _mm_load_si128(reinterpret_cast<const __m128i*>(block));
  return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, wanted)));
}

}  // namespace

extern "C" {

size_t strlen(const char* text) {
  const auto at = reinterpret_cast<uintptr_t>(text);
  const auto* block = reinterpret_cast<const uint8_t*>(at & ~uintptr_t{15});
  const __m128i zero = _mm_setzero_si128();
  unsigned mask = Matches(block, zero) >> (at & 15);
  if (mask != 0) return static_cast<size_t>(__builtin_ctz(mask));
  block += 16;
  // Four blocks a step once the first is behind; their least byte is 0 where any holds a NUL.
  while ((reinterpret_cast<uintptr_t>(block) & 63) != 0) {
    mask = Matches(block, zero);
    if (mask != 0) return static_cast<size_t>(block - reinterpret_cast<const uint8_t*>(text)) + __builtin_ctz(mask);
    block += 16;
  }
  for (;; block += 64) {
    const __m128i* b = reinterpret_cast<const __m128i*>(block);
    const __m128i least = _mm_min_epu8(_mm_min_epu8(_mm_load_si128(b), _mm_load_si128(b + 1)),
                                       _mm_min_epu8(_mm_load_si128(b + 2), _mm_load_si128(b + 3)));
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(least, zero)) != 0) break;
  }
  for (;; block += 16) {
    mask = Matches(block, zero);
    if (mask != 0) return static_cast<size_t>(block - reinterpret_cast<const uint8_t*>(text)) + __builtin_ctz(mask);
  }
}

void* memchr(const void* bytes, int value, size_t n) {
  if (n == 0) return nullptr;
  const auto* p = static_cast<const uint8_t*>(bytes);
  const __m128i wanted = _mm_set1_epi8(static_cast<char>(value));
  const auto at = reinterpret_cast<uintptr_t>(p);
  const auto* block = reinterpret_cast<const uint8_t*>(at & ~uintptr_t{15});
  const size_t skip = at & 15;
  // The first block: its bits for p[0] up to the block's end.
  unsigned mask = Matches(block, wanted) >> skip;
  if (mask != 0) {
    const size_t i = static_cast<size_t>(__builtin_ctz(mask));
    return i < n ? const_cast<uint8_t*>(p + i) : nullptr;
  }
  if (n <= 16 - skip) return nullptr;
  block += 16;
  size_t left = n - (16 - skip);  // bytes of the range from |block| on
  for (; left >= 64; left -= 64, block += 64) {
    const __m128i* b = reinterpret_cast<const __m128i*>(block);
    const __m128i any = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(_mm_load_si128(b), wanted), _mm_cmpeq_epi8(_mm_load_si128(b + 1), wanted)),
        _mm_or_si128(_mm_cmpeq_epi8(_mm_load_si128(b + 2), wanted), _mm_cmpeq_epi8(_mm_load_si128(b + 3), wanted)));
    if (_mm_movemask_epi8(any) != 0) break;  // the blocks below find it
  }
  // No block is read once the range is used up: the next one may lie on a page of its own.
  for (; left > 0; block += 16) {
    mask = Matches(block, wanted);
    if (mask != 0) {
      const size_t i = static_cast<size_t>(__builtin_ctz(mask));
      return i < left ? const_cast<uint8_t*>(block + i) : nullptr;
    }
    if (left <= 16) break;
    left -= 16;
  }
  return nullptr;
}

}  // extern "C"
