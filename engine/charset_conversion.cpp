// The envelope's character set conversion: Windows-1252 text with CR LF line ends, as the
// host application holds it, to the Mac OS Roman text with CR line ends that travels inside a
// message, and back.
#include <cstring>

#include "engine/envelope.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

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

// Eight bytes at a time: a word with no byte from 80 upward and no line-end byte passes
// unchanged through both conversions, which is most of any text.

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

// ConvertRun converts the k bytes at |in| to p + out without branches: every byte is written,
// and the position moves on unless it was a line feed. Writing never overtakes reading, since
// p + out <= in. Gives the new position.
namespace {
size_t ConvertRun(const uint8_t* in, size_t k, uint8_t* p, size_t out) {
  for (size_t j = 0; j < k; ++j) {
    const uint8_t c = in[j];
    p[out] = kWinToMac.to[c];
    out += c != '\n';
  }
  return out;
}
}  // namespace

size_t WinToMacCopy(const uint8_t* in, size_t n, uint8_t* p) {
  size_t i = 0, out = 0;
#if defined(__SSE2__)
  // Sixteen bytes a step: a run with no byte from 80 upward and no line feed is copied whole.
  const __m128i lineFeed = _mm_set1_epi8('\n');
  while (n - i >= 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + i));
    if (_mm_movemask_epi8(_mm_or_si128(v, _mm_cmpeq_epi8(v, lineFeed))) == 0) {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p + out), v);
      i += 16;
      out += 16;
      continue;
    }
    out = ConvertRun(in + i, 16, p, out);
    i += 16;
  }
#endif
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
    p[out++] = kWinToMac.to[c];
  }
  return out;
}

Status EnvelopeBase::WinToMac(uint8_t** buffer, size_t* length) {
  *length = WinToMacCopy(*buffer, *length, *buffer);
  return kStatusOk;
}

size_t MacToWinLength(const uint8_t* p, size_t n) {
  size_t returns = 0;
  size_t i = 0;
  for (; n - i >= 8; i += 8) {
    const uint64_t w = Load64(p + i);
    if (!HasByte(w, '\r')) continue;
    for (size_t k = 0; k < 8; ++k) returns += p[i + k] == '\r';
  }
  for (; i < n; ++i) returns += p[i] == '\r';
  return n + returns;
}

void MacToWinCopy(const uint8_t* p, size_t n, uint8_t* grown) {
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
      grown[out++] = kMacToWin.to[c];
    }
  }
}

Status EnvelopeBase::MacToWin(uint8_t** buffer, size_t* length) {
  uint8_t* p = *buffer;
  const size_t n = *length;
  const size_t total = MacToWinLength(p, n);
  if (total == n) {
    for (size_t i = 0; i < n; ++i) p[i] = kMacToWin.to[p[i]];
    return kStatusOk;
  }
  if (total > kMaxBufferSize) return kStatusNoMemory;
  uint8_t* grown = AllocUnfilled(total);
  if (grown == nullptr) return kStatusNoMemory;
  MacToWinCopy(p, n, grown);
  Free(buffer, n);
  *buffer = grown;
  *length = total;
  return kStatusOk;
}

}  // namespace korvalin
