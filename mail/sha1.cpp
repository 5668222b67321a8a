/*
 * Computes SHA-1 over bytes that arrive in pieces of any size. A start step sets the initial state
 * and stores a block function in the context; adding feeds whole blocks to that function and keeps
 * the remainder in the context's buffer; finishing pads the remainder, compresses it and writes
 * out the state. Both block functions take and leave the state as the same five words, so the
 * steps around them don't depend on which one was chosen. The choice is made once, at the start,
 * and holds until the context is started again.
 */
#include "mail/sha1.h"

#include <cstring>

#include "base/byte_order.h"
#include "base/byte_writer.h"
#include "base/cpu_features.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define KORVALIN_SHA1_X86 1
#else
#define KORVALIN_SHA1_X86 0
#endif

namespace korvalin {
namespace {

constexpr uint32_t kInitial[5] = {0x67452301u, 0xEFCDAB89u, 0x98BADCFEu, 0x10325476u, 0xC3D2E1F0u};

// |n| must lie in 1..31: at 0 the right shift would be by 32, which is undefined for a 32-bit
// value. The rounds use 1, 5 and 30.
inline uint32_t Rotl(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

// One round; the five working variables rotate their roles by the order of the arguments, so
// five rounds in a row bring every variable back to its place.
#define KORVALIN_SHA1_ROUND(a, b, c, d, e, f, k, word) \
  do {                                                \
    e += Rotl(a, 5) + (f) + (k) + (word);             \
    b = Rotl(b, 30);                                  \
  } while (0)

// Words from the seventeenth on are made in a ring of sixteen as the rounds need them.
#define KORVALIN_SHA1_WORD(t)                                                                  \
  ((t) < 16 ? w[(t) & 15]                                                                     \
            : (w[(t) & 15] = Rotl(w[((t) + 13) & 15] ^ w[((t) + 8) & 15] ^ w[((t) + 2) & 15] ^ \
                                      w[(t) & 15],                                            \
                                  1)))

// Each line passes the variables one role further on, and |f| gets whichever three hold the roles
// b, c and d in that round.
#define KORVALIN_SHA1_FIVE(f, k, t)                                                \
  do {                                                                             \
    KORVALIN_SHA1_ROUND(a, b, c, d, e, f(b, c, d), k, KORVALIN_SHA1_WORD(t));       \
    KORVALIN_SHA1_ROUND(e, a, b, c, d, f(a, b, c), k, KORVALIN_SHA1_WORD((t) + 1)); \
    KORVALIN_SHA1_ROUND(d, e, a, b, c, f(e, a, b), k, KORVALIN_SHA1_WORD((t) + 2)); \
    KORVALIN_SHA1_ROUND(c, d, e, a, b, f(d, e, a), k, KORVALIN_SHA1_WORD((t) + 3)); \
    KORVALIN_SHA1_ROUND(b, c, d, e, a, f(c, d, e), k, KORVALIN_SHA1_WORD((t) + 4)); \
  } while (0)

// Takes the bit of |c| where |b| has a 1 (d ^ c ^ d = c) and the bit of |d| where it has a 0.
inline uint32_t Choose(uint32_t b, uint32_t c, uint32_t d) { return d ^ (b & (c ^ d)); }
inline uint32_t Parity(uint32_t b, uint32_t c, uint32_t d) { return b ^ c ^ d; }
inline uint32_t Majority(uint32_t b, uint32_t c, uint32_t d) { return (b & c) | (d & (b | c)); }

// Sixteen words suffice for eighty rounds because a new word needs none older than sixteen rounds:
// round 16 reads w[13], w[8], w[2] and w[0], then overwrites w[0], which no later round needs in
// its old form.
void CompressPortable(uint32_t state[5], const uint8_t* data, size_t blocks) {
  for (; blocks > 0; --blocks, data += kSha1BlockSize) {
    uint32_t w[16];
    for (int t = 0; t < 16; ++t) w[t] = LoadBigEndian32(data + 4 * t);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
    KORVALIN_SHA1_FIVE(Choose, 0x5A827999u, 0);
    KORVALIN_SHA1_FIVE(Choose, 0x5A827999u, 5);
    KORVALIN_SHA1_FIVE(Choose, 0x5A827999u, 10);
    // Round 15 uses the last loaded word; rounds 16 to 19 are the first to make theirs.
    KORVALIN_SHA1_FIVE(Choose, 0x5A827999u, 15);
    KORVALIN_SHA1_FIVE(Parity, 0x6ED9EBA1u, 20);
    KORVALIN_SHA1_FIVE(Parity, 0x6ED9EBA1u, 25);
    KORVALIN_SHA1_FIVE(Parity, 0x6ED9EBA1u, 30);
    KORVALIN_SHA1_FIVE(Parity, 0x6ED9EBA1u, 35);
    KORVALIN_SHA1_FIVE(Majority, 0x8F1BBCDCu, 40);
    KORVALIN_SHA1_FIVE(Majority, 0x8F1BBCDCu, 45);
    KORVALIN_SHA1_FIVE(Majority, 0x8F1BBCDCu, 50);
    KORVALIN_SHA1_FIVE(Majority, 0x8F1BBCDCu, 55);
    KORVALIN_SHA1_FIVE(Parity, 0xCA62C1D6u, 60);
    KORVALIN_SHA1_FIVE(Parity, 0xCA62C1D6u, 65);
    KORVALIN_SHA1_FIVE(Parity, 0xCA62C1D6u, 70);
    KORVALIN_SHA1_FIVE(Parity, 0xCA62C1D6u, 75);
    // The block's result is added to the state it started from, and the next block starts from
    // that sum.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
  }
}

#undef KORVALIN_SHA1_FIVE
#undef KORVALIN_SHA1_WORD
#undef KORVALIN_SHA1_ROUND

#if KORVALIN_SHA1_X86

// Message words of group i (rounds 4i..4i+3) live in m[i & 3]; a group from the fourth on is
// made from the four before it. Each group's E comes from the A of the state two groups back.
#define KORVALIN_SHA1_SCHEDULE(i)                                                              \
  m[(i) & 3] = _mm_sha1msg2_epu32(                                                             \
      _mm_xor_si128(_mm_sha1msg1_epu32(m[(i) & 3], m[((i) + 1) & 3]), m[((i) + 2) & 3]),      \
      m[((i) + 3) & 3])

// |previous| must be taken before the four rounds replace |abcd|: the next group rotates its A to
// get its own E.
#define KORVALIN_SHA1_GROUP(i, f)                \
  do {                                           \
    if ((i) >= 4) KORVALIN_SHA1_SCHEDULE(i);     \
    e = _mm_sha1nexte_epu32(previous, m[(i) & 3]); \
    previous = abcd;                             \
    abcd = _mm_sha1rnds4_epu32(abcd, e, f);      \
  } while (0)

// The target attribute lets this one function use the SHA instructions without building the whole
// program for them, so it may run only after CpuPathAvailable has said yes.
__attribute__((target("sha,sse4.1,ssse3"))) void CompressCpu(uint32_t state[5],
                                                             const uint8_t* data,
                                                             size_t blocks) {
  // Reverses all sixteen bytes, which makes the words big-endian and also puts the first word in
  // the top lane, where the SHA instructions expect it.
  const __m128i byteSwap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  // 0x1B reverses the four lanes, so state[0] (A) lands in the top one.
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
  __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
  for (; blocks > 0; --blocks, data += kSha1BlockSize) {
    const __m128i savedAbcd = abcd;
    const __m128i savedE = e0;
    __m128i m[4];
    for (int j = 0; j < 4; ++j) {
      m[j] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * j)),
                              byteSwap);
    }
    // The first group adds E as it stands; later groups derive theirs from an earlier A, which
    // still has to be rotated.
    __m128i e = _mm_add_epi32(e0, m[0]);
    __m128i previous = abcd;
    abcd = _mm_sha1rnds4_epu32(abcd, e, 0);
    KORVALIN_SHA1_GROUP(1, 0);
    KORVALIN_SHA1_GROUP(2, 0);
    KORVALIN_SHA1_GROUP(3, 0);
    KORVALIN_SHA1_GROUP(4, 0);
    // The last argument selects the round function and its constant inside the instruction; it
    // changes every five groups, that is every twenty rounds.
    KORVALIN_SHA1_GROUP(5, 1);
    KORVALIN_SHA1_GROUP(6, 1);
    KORVALIN_SHA1_GROUP(7, 1);
    KORVALIN_SHA1_GROUP(8, 1);
    KORVALIN_SHA1_GROUP(9, 1);
    KORVALIN_SHA1_GROUP(10, 2);
    KORVALIN_SHA1_GROUP(11, 2);
    KORVALIN_SHA1_GROUP(12, 2);
    KORVALIN_SHA1_GROUP(13, 2);
    KORVALIN_SHA1_GROUP(14, 2);
    KORVALIN_SHA1_GROUP(15, 3);
    KORVALIN_SHA1_GROUP(16, 3);
    KORVALIN_SHA1_GROUP(17, 3);
    KORVALIN_SHA1_GROUP(18, 3);
    KORVALIN_SHA1_GROUP(19, 3);
    // |previous| is the state before the last four rounds; its A, rotated by 30, is the final E,
    // and the same instruction adds the saved one.
    e0 = _mm_sha1nexte_epu32(previous, savedE);
    abcd = _mm_add_epi32(abcd, savedAbcd);
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
  state[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));
}

#undef KORVALIN_SHA1_GROUP
#undef KORVALIN_SHA1_SCHEDULE

#endif

// The compression function also takes SSSE3's byte shuffle and SSE4.1's lane extraction.
bool CpuPathAvailable() { return CpuHasSha() && CpuHasSse41() && CpuHasSsse3(); }

}  // namespace

bool Sha1PathAvailable(Sha1Path path) {
  return path == Sha1Path::kPortable || CpuPathAvailable();
}

void Sha1StartWithPath(Sha1Context* context, Sha1Path path) {
  std::memcpy(context->state, kInitial, sizeof kInitial);
  context->length = 0;
  context->buffered = 0;
  context->compress = CompressPortable;
#if KORVALIN_SHA1_X86
  // The processor is checked even when the caller asks for this path, since an unsupported
  // instruction would end the program.
  if (path == Sha1Path::kCpuInstructions && CpuPathAvailable()) context->compress = CompressCpu;
#else
  (void)path;
#endif
}

void Sha1Start(Sha1Context* context) { Sha1StartWithPath(context, Sha1Path::kCpuInstructions); }

void Sha1Add(Sha1Context* context, const uint8_t* data, size_t n) {
  // Returning here keeps a null |data| with no bytes away from memcpy.
  if (n == 0) return;
  context->length += n;
  // With 60 bytes waiting and 100 added, 4 complete the buffered block, one block is compressed
  // straight from |data|, and 32 stay in the buffer.
  if (context->buffered > 0) {
    size_t take = kSha1BlockSize - context->buffered;
    if (take > n) take = n;
    std::memcpy(context->buffer + context->buffered, data, take);
    context->buffered += take;
    data += take;
    n -= take;
    if (context->buffered < kSha1BlockSize) return;
    context->compress(context->state, context->buffer, 1);
    context->buffered = 0;
  }
  const size_t blocks = n / kSha1BlockSize;
  if (blocks > 0) context->compress(context->state, data, blocks);
  data += blocks * kSha1BlockSize;
  n -= blocks * kSha1BlockSize;
  // Fewer than 64 bytes remain, so the buffer is never left full; Sha1Finish relies on this for
  // its padding byte.
  std::memcpy(context->buffer, data, n);
  context->buffered = n;
}

void Sha1Finish(Sha1Context* context, uint8_t digest[kSha1DigestSize]) {
  const uint64_t bits = context->length * 8;
  uint8_t* block = context->buffer;
  size_t used = context->buffered;
  block[used++] = 0x80;
  // The length needs the last 8 bytes. With 55 bytes waiting, the 0x80 makes 56 and one block is
  // enough; with 56 it makes 57, so this block is filled with zeros and the length goes into
  // another.
  if (used > kSha1BlockSize - 8) {
    std::memset(block + used, 0, kSha1BlockSize - used);
    context->compress(context->state, block, 1);
    used = 0;
  }
  // The last block ends with the message's length in bits, as one big-endian 64-bit number.
  ByteWriter tail(block + used, kSha1BlockSize - used);
  tail.Fill(0, kSha1BlockSize - 8 - used);
  tail.WriteBigEndian32(static_cast<uint32_t>(bits >> 32));
  tail.WriteBigEndian32(static_cast<uint32_t>(bits));
  context->compress(context->state, block, 1);
  ByteWriter out(digest, kSha1DigestSize);
  for (int i = 0; i < 5; ++i) out.WriteBigEndian32(context->state[i]);
  context->buffered = 0;
}

void Sha1Digest(const uint8_t* data, size_t n, uint8_t digest[kSha1DigestSize]) {
  Sha1Context context;
  Sha1Start(&context);
  Sha1Add(&context, data, n);
  Sha1Finish(&context, digest);
}

}  // namespace korvalin
