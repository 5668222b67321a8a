/*
 * Searches mail text, encodes and decodes Base64, decodes quoted-printable in a strict and a
 * lenient manner, and folds some UTF-8 pairs to single bytes. The searches first cut the view so
 * that a position fits an int32, then report offsets into the caller's own text. The decoders
 * classify bytes through two constant tables built at compile time and write into buffers the
 * caller owns. Two of them can be resumed: Base64Decode through its state record, the lenient
 * quoted-printable decoder through its input position. The strict decoder turns digit pairs into
 * bytes with HexPairValue, the lenient one with kHexValue.
 */
#include "mail/codecs.h"

#include <array>
#include <algorithm>
#include <cstring>
#include <limits>

#include "base/ascii.h"
#include "base/hex.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvalin {
namespace {

constexpr size_t kMaxPositioned = static_cast<size_t>(std::numeric_limits<int32_t>::max());

// Positions are int32: a longer view is searched up to the last position that can be named.
std::string_view Positioned(std::string_view text) {
  return text.size() > kMaxPositioned ? text.substr(0, kMaxPositioned) : text;
}

// The narrowing cast keeps the value only because callers pass the text through Positioned first.
int32_t ToPosition(size_t p) {
  return p == std::string_view::npos ? kNoMatch : static_cast<int32_t>(p);
}

// Classes of the Base64 decoder's input bytes: symbol values 0-63, then these.
constexpr uint8_t kB64Pad = 64;
// The three classes that are not symbols are all 64 or more and below 128, so they share bit 6,
// which no symbol value has. The fast loop of Base64Decode relies on this to test four bytes with
// one OR.
constexpr uint8_t kB64Ignored = 65;
constexpr uint8_t kB64Bad = 66;
constexpr char kB64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::array<uint8_t, 256> MakeBase64Classes() {
  std::array<uint8_t, 256> table{};
  // Everything starts as bad and the known characters then overwrite their entries, so this fill
  // has to come first.
  for (auto& c : table) c = kB64Bad;
  for (int i = 0; i < 64; ++i) table[static_cast<uint8_t>(kB64Alphabet[i])] = static_cast<uint8_t>(i);
  table['='] = kB64Pad;
  table['\t'] = kB64Ignored;
  table['\n'] = kB64Ignored;
  table['\r'] = kB64Ignored;
  table[' '] = kB64Ignored;
  return table;
}
constexpr std::array<uint8_t, 256> kB64Class = MakeBase64Classes();

// Only the upper end is clamped; the counts passed in are never negative.
int32_t ClampCount(int64_t n) {
  return n > std::numeric_limits<int32_t>::max() ? std::numeric_limits<int32_t>::max()
                                                 : static_cast<int32_t>(n);
}

// HexDigitValue of every byte, -1 for a byte that is no hexadecimal digit.
constexpr std::array<int8_t, 256> MakeHexValues() {
  std::array<int8_t, 256> table{};
  for (int c = 0; c < 256; ++c) table[c] = static_cast<int8_t>(HexDigitValue(static_cast<char>(c)));
  return table;
}
constexpr std::array<int8_t, 256> kHexValue = MakeHexValues();

}  // namespace

int32_t FindNoCase(std::string_view needle, std::string_view text, int32_t start) {
  text = Positioned(text);
  // FindNoCaseAscii takes the text before the needle, the reverse of this function's own parameter
  // order.
  const size_t at = FindNoCaseAscii(text, needle, start < 0 ? 0 : static_cast<size_t>(start));
  return at == std::string_view::npos ? kNoMatch : static_cast<int32_t>(at);
}

int32_t FindInHeader(std::string_view needle, std::string_view text, int32_t start) {
  text = Positioned(text);
  const size_t from = start < 0 ? 0 : static_cast<size_t>(start);
  // A start equal to the length passes, so that an empty needle can still match at the very end.
  if (from > text.size()) return kNoMatch;
  size_t end = text.find("\n\n", from);
  if (end == std::string_view::npos) end = text.find("\r\n\r\n", from);
  if (end != std::string_view::npos) {
    // A match may begin at the header end itself, so the needle may run past it.
    const size_t limit = end + needle.size();
    // With the header end at 4 and a two-byte needle the limit is 6: a match at 4 fits, one at 5
    // would need 7 bytes. Only the tail is cut, so positions and start still refer to the caller's
    // text.
    if (limit < text.size()) text = text.substr(0, limit);
  }
  return FindNoCase(needle, text, start);
}

// The separators are tried by kind, not by place: in "a\n\nb\r\n\r\nc" the CR LF CR LF at 4 wins
// over the earlier LF LF, and the result is 8. FindInHeader prefers LF LF instead, so the two can
// disagree on a text with mixed line ends.
int32_t FindBodyStart(std::string_view text) {
  text = Positioned(text);
  size_t p = text.find("\r\n\r\n");
  if (p != std::string_view::npos) return ToPosition(p + 4);
  p = text.find("\r\r");
  if (p != std::string_view::npos) return ToPosition(p + 2);
  p = text.find("\n\n");
  if (p != std::string_view::npos) return ToPosition(p + 2);
  return 0;
}

size_t Base64EncodedLength(size_t n) {
  // Rounding up through the remainder avoids n + 2, which would wrap for n near SIZE_MAX. For n =
  // 4 this gives 1 + 1 groups, hence 8 characters.
  const size_t groups = n / 3 + (n % 3 != 0 ? 1 : 0);
  if (groups > std::numeric_limits<size_t>::max() / 4) return std::numeric_limits<size_t>::max();
  return groups * 4;
}

Status Base64Encode(const uint8_t* data, size_t n, uint8_t* out, size_t capacity, size_t* needed) {
  const size_t length = Base64EncodedLength(n);
  if (needed != nullptr) *needed = length;
  // SIZE_MAX stands for a length that cannot be represented, so it is refused even when the
  // capacity is SIZE_MAX too.
  if (capacity < length || length == std::numeric_limits<size_t>::max()) return kStatusOutputTooSmall;
  size_t o = 0;
  size_t i = 0;
  for (; i + 3 <= n; i += 3) {
    const uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    out[o++] = static_cast<uint8_t>(kB64Alphabet[(v >> 18) & 63]);
    out[o++] = static_cast<uint8_t>(kB64Alphabet[(v >> 12) & 63]);
    out[o++] = static_cast<uint8_t>(kB64Alphabet[(v >> 6) & 63]);
    out[o++] = static_cast<uint8_t>(kB64Alphabet[v & 63]);
  }
  // One or two bytes are left. The byte 4D alone gives "TQ==", and 4D 61 gives "TWE=": the missing
  // low bits are zero and "=" fills the group.
  if (i < n) {
    const bool two = i + 1 < n;
    const uint32_t v = (uint32_t{data[i]} << 16) | (two ? uint32_t{data[i + 1]} << 8 : 0);
    out[o++] = static_cast<uint8_t>(kB64Alphabet[(v >> 18) & 63]);
    out[o++] = static_cast<uint8_t>(kB64Alphabet[(v >> 12) & 63]);
    out[o++] = two ? static_cast<uint8_t>(kB64Alphabet[(v >> 6) & 63]) : '=';
    out[o++] = '=';
  }
  if (capacity > length) out[o] = 0;
  return kStatusOk;
}

Status Base64Decode(const uint8_t* input, size_t n, uint8_t* out, size_t* capacity,
                    Base64DecodeState* state, int32_t* badCount) {
  // Progress is kept in locals and stored only at the end. A return with -2 therefore leaves the
  // record as it was, and the same input can be decoded again into a larger buffer.
  const size_t room = *capacity;
  size_t produced = 0;
  int64_t bad = 0;
  uint16_t phase = state->phase;
  int64_t pads = state->pendingPads;
  uint8_t partial = state->partialByte;
  size_t i = 0;
  while (i < n) {
    // Whole groups of four symbols at a group boundary: the common case, three bytes at once.
    if (phase == 0 && pads == 0) {
      while (i + 4 <= n && room - produced >= 3) {
        const uint8_t a = kB64Class[input[i]], b = kB64Class[input[i + 1]];
        const uint8_t c = kB64Class[input[i + 2]], d = kB64Class[input[i + 3]];
        // Any class of 64 or more sets bit 6 in the OR. Nothing of the group is consumed then, and
        // the code below takes its bytes one at a time.
        if ((a | b | c | d) >= 64) break;
        const uint32_t v = (uint32_t{a} << 18) | (uint32_t{b} << 12) | (uint32_t{c} << 6) | d;
        out[produced] = static_cast<uint8_t>(v >> 16);
        out[produced + 1] = static_cast<uint8_t>(v >> 8);
        out[produced + 2] = static_cast<uint8_t>(v);
        produced += 3;
        i += 4;
      }
      // The fast loop may have used up the input, and the next line reads input[i]
      // unconditionally.
      if (i >= n) break;
    }
    const uint8_t cls = kB64Class[input[i++]];
    if (cls == kB64Ignored) continue;
    if (cls == kB64Bad) {
      ++bad;
      continue;
    }
    if (cls == kB64Pad) {
      ++pads;
      continue;
    }
    // Pads count as bad only once a symbol follows them, even if it arrives in a later call. They
    // do not reset the phase: a symbol after "QQ==" continues the group left open at phase 2.
    bad += pads;
    pads = 0;
    // The first symbol of a group supplies just six bits and yields no byte, so it is accepted
    // even when the output is full. That is why the room check comes after this case.
    if (phase == 0) {
      partial = static_cast<uint8_t>(cls << 2);
      phase = 1;
      continue;
    }
    if (produced == room) return kStatusOutputTooSmall;  // out holds exactly |room| bytes
    switch (phase) {
      case 1:
        out[produced++] = static_cast<uint8_t>(partial | (cls >> 4));
        partial = static_cast<uint8_t>((cls & 15) << 4);
        phase = 2;
        break;
      case 2:
        out[produced++] = static_cast<uint8_t>(partial | (cls >> 2));
        partial = static_cast<uint8_t>((cls & 3) << 6);
        phase = 3;
        break;
      default:
        out[produced++] = static_cast<uint8_t>(partial | cls);
        phase = 0;
        break;
    }
  }
  *capacity = produced;
  state->phase = phase;
  state->pendingPads = ClampCount(pads);
  state->partialByte = partial;
  // The sum is made in 64 bits, so a total already at the int32 maximum stays there instead of
  // overflowing.
  state->errorTotal = ClampCount(int64_t{state->errorTotal} + bad);
  if (badCount != nullptr) *badCount = ClampCount(bad);
  return kStatusOk;
}

void DecodeQuotedPrintable(const uint8_t* input, size_t n, uint8_t* out, size_t capacity,
                           size_t* produced) {
  *produced = 0;
  if (capacity == 0) return;
  const size_t room = capacity - 1;  // one byte stays for the NUL
  size_t o = 0;
  size_t i = 0;
  while (i < n && o < room) {
    // Literal mode: copy the run up to the next "=".
    const void* eq = std::memchr(input + i, '=', n - i);
    const size_t runEnd = eq == nullptr ? n : static_cast<size_t>(static_cast<const uint8_t*>(eq) - input);
    size_t run = runEnd - i;
    if (run > room - o) run = room - o;
    std::memcpy(out + o, input + i, run);
    o += run;
    i += run;
    if (i != runEnd || i == n) break;  // output full, or input done
    // Escape mode: a later "=" starts the escape afresh.
    ++i;
    size_t got = 0;
    uint8_t first = 0;
    while (i < n && got < 2) {
      const uint8_t b = input[i];
      if (b == '=') {
        // In "=4=41" the second "=" discards the collected "4", and the pair 4, 1 then gives 41
        // hexadecimal.
        got = 0;
      } else if (got == 0) {
        first = b;
        got = 1;
      } else {
        if (first != '\r') {
          // This leaves got at 1, so the check after the loop ends the decoding as well.
          if (o == room) break;  // output full: the pair stays undecoded
          out[o++] = HexPairValue(first, b);
        }
        got = 2;
      }
      ++i;
    }
    if (got < 2) break;  // an escape open at the end, or the output full
  }
  out[o] = 0;
  *produced = o;
}

// "3" and "D" give 48 + 13 = 61. Lower-case letters are not rejected but give other values: "e"
// counts as 53, so "e9" gives 857 modulo 256 = 89.
uint8_t HexPairValue(uint8_t first, uint8_t second) {
  // unsigned wrap is the modulo
  return static_cast<uint8_t>(16u * HexDigitAToF(static_cast<char>(first)) + HexDigitAToF(static_cast<char>(second)));
}

// Each step writes at most one byte for every byte it reads, so o never passes i; this is what
// lets out be the same buffer as in.
size_t FoldUtf8(const uint8_t* in, size_t n, uint8_t* out) {
  const void* nul = std::memchr(in, 0, n);
  if (nul != nullptr) n = static_cast<size_t>(static_cast<const uint8_t*>(nul) - in);
  size_t o = 0;
  size_t i = 0;
  while (i < n) {
    const uint8_t lead = in[i];
    if (lead != 0xC2 && lead != 0xC3 && lead != 0xC5) {
      out[o++] = lead;
      ++i;
      continue;
    }
    if (i + 1 == n) break;  // a lead byte that ends the text is dropped
    const uint8_t second = in[i + 1];
    int folded = -1;
    // Most of these pairs map by adding 40 hexadecimal to the second byte: C3 A9 becomes E9. A6 is
    // an exception and gives 9C, the same byte as C5 93.
    if (lead == 0xC3) {
      if (second == 0x9F) folded = 0xDF;
      else if (second >= 0xA0 && second <= 0xA5) folded = second + 0x40;
      else if (second == 0xA6) folded = 0x9C;
      else if (second >= 0xA7 && second <= 0xAF) folded = second + 0x40;
      else if (second >= 0xB1 && second <= 0xB6) folded = second + 0x40;
      else if (second >= 0xB8 && second <= 0xBC) folded = second + 0x40;
    } else if (lead == 0xC5) {
      if (second == 0x93) folded = 0x9C;
    } else if (second == 0xB0 || second == 0xB5) {
      folded = second;
    }
    if (folded < 0) {
      // Stepping over the lead alone lets the next byte be a lead itself: C3 C3 A9 still gives E9.
      ++i;  // drop the lead; the next byte is handled on its own
      continue;
    }
    out[o++] = static_cast<uint8_t>(folded);
    i += 2;
  }
  out[o] = 0;
  return o;
}

// The runs between two "=" are copied in blocks: 16 bytes are stored at once and the output
// position moves only up to the first "=" among them; a block is stored only where the output
// has room for all 16 bytes.
size_t DecodeQuotedPrintableLenientPart(std::string_view in, size_t* at, uint8_t* out, size_t room) {
  const auto* s = reinterpret_cast<const uint8_t*>(in.data());
  const size_t size = in.size();
  size_t n = 0;
  size_t i = *at;
  for (;;) {
    bool escape = false;
#if defined(__SSE2__)
    const __m128i equals = _mm_set1_epi8('=');
    // Both bounds are needed because the store writes all 16 bytes, wherever the first "=" lies.
    while (i + 16 <= size && n + 16 <= room) {
      const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + i));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(out + n), block);
      const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(block, equals)));
      if (mask == 0) {
        i += 16;
        n += 16;
        continue;
      }
      // The lowest set bit is the index of the first "=". If it is 5, both positions advance by 5,
      // and the bytes stored beyond n are overwritten later or lie outside the returned count.
      const unsigned k = static_cast<unsigned>(__builtin_ctz(mask));
      i += k;
      n += k;
      escape = true;
      break;
    }
#endif
    // Handles what the block loop left: fewer than 16 bytes of input or room, or the whole run in
    // a build without SSE2.
    if (!escape) {
      const void* eq = std::memchr(s + i, '=', size - i);
      const size_t e = eq == nullptr ? size : static_cast<size_t>(static_cast<const uint8_t*>(eq) - s);
      const size_t take = std::min(e - i, room - n);
      if (take > 0) std::memcpy(out + n, s + i, take);
      n += take;
      i += take;
      if (i == size || i < e) break;  // input done, or output full
    }
    // s[i] is "=".
    if (n == room) break;
    // An escape cut off by the end of the view is not held back: a final "=4" comes out as those
    // two characters. Input must therefore be passed as one whole view, with only the output split
    // into parts.
    if (i + 2 < size) {
      const int high = kHexValue[s[i + 1]];
      const int low = kHexValue[s[i + 2]];
      // The OR is negative as soon as one of the two values is -1.
      if ((high | low) >= 0) {
        out[n++] = static_cast<uint8_t>(high * 16 + low);
        i += 3;
        continue;
      }
    }
    // j looks ahead while i stays put. If no line end follows the blanks, only "=" is written and
    // the blanks are then copied as ordinary text.
    size_t j = i + 1;
    while (j < size && IsBlank(static_cast<char>(s[j]))) ++j;
    if (j < size && s[j] == '\r' && j + 1 < size && s[j + 1] == '\n') {
      i = j + 2;
    } else if (j < size && s[j] == '\n') {
      i = j + 1;
    } else if (j == size) {
      // An "=" followed by nothing but blanks up to the end of the input is dropped together with
      // them.
      i = size;
      break;
    } else {
      out[n++] = '=';
      ++i;
    }
  }
  *at = i;
  return n;
}

// The whole of |in| into |out|, which holds in.size() bytes (the output is never longer).
size_t DecodeQuotedPrintableLenient(std::string_view in, uint8_t* out) {
  size_t at = 0;
  return DecodeQuotedPrintableLenientPart(in, &at, out, in.size());
}

}  // namespace korvalin
