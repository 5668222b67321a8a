// Base64Decode of any input: never past the capacity, the same bytes whether decoded whole or in
// two calls, and decode(encode(x)) == x for the decoded bytes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "mail/codecs.h"

using namespace korvalin;

// The first byte picks the cut point and the small capacity, and the rest is the text to decode.
// The one-call result in whole is the reference that the later decodes are compared with.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The remainder keeps split within 0..n: with size 20 and a first byte of 33, split is 13, so
  // the calls take 13 and 6 bytes and the small area below holds 13 % 8 = 5.
  const size_t split = size > 1 ? data[0] % size : 0;
  const uint8_t* input = data + 1;
  const size_t n = size - 1;

  // The extra byte keeps data() a real pointer when n is 0.
  std::vector<uint8_t> whole(n + 1);
  // The length goes in as the capacity and comes back as the number of bytes decoded.
  size_t wholeLength = whole.size();
  Base64DecodeState state;
  int32_t bad = 0;
  if (Base64Decode(input, n, whole.data(), &wholeLength, &state, &bad) != kStatusOk) {
    fuzzing::Die("input-sized output refused");
  }
  if (wholeLength > n || bad < 0 || bad != state.errorTotal) fuzzing::Die("inconsistent counts");

  // The same text in two calls gives the same bytes.
  const size_t first = split < n ? split : n;
  std::vector<uint8_t> parts(n + 1);
  size_t aLength = parts.size();
  // One state serves both calls, because the cut can fall inside a group of four characters and
  // the unfinished bits must carry over.
  Base64DecodeState twoCalls;
  if (Base64Decode(input, first, parts.data(), &aLength, &twoCalls, nullptr) != kStatusOk) {
    fuzzing::Die("first part refused");
  }
  size_t bLength = parts.size() - aLength;
  if (Base64Decode(input + first, n - first, parts.data() + aLength, &bLength, &twoCalls,
                   nullptr) != kStatusOk) {
    fuzzing::Die("second part refused");
  }
  if (aLength + bLength != wholeLength ||
      (wholeLength != 0 && std::memcmp(parts.data(), whole.data(), wholeLength) != 0) ||
      twoCalls.errorTotal != state.errorTotal) {
    fuzzing::Die("two calls differ from one");
  }

  // A small exact-size area: never written past (the sanitizer sees it), 1 when too small.
  const size_t capacity = split % 8;
  std::vector<uint8_t> small(capacity);
  size_t smallLength = capacity;
  Base64DecodeState smallState;
  // A zero capacity passes null, so the decoder must accept a null output with no room.
  const Status smallStatus = Base64Decode(input, n, small.empty() ? nullptr : small.data(),
                                          &smallLength, &smallState, nullptr);
  if (smallStatus != kStatusOk && smallStatus != kStatusOutputTooSmall) fuzzing::Die("unexpected status");
  if ((smallStatus == kStatusOutputTooSmall) != (wholeLength > capacity)) fuzzing::Die("capacity misjudged");
  // A refused decode must still have filled the area: with 6 bytes decoded and capacity 5, the
  // first 5 are compared.
  const size_t compared = smallStatus == kStatusOutputTooSmall ? capacity : wholeLength;
  if (compared != 0 && std::memcmp(small.data(), whole.data(), compared) != 0) {
    fuzzing::Die("a cut output differs");
  }

  // Round trip of the decoded bytes.
  const size_t encodedLength = Base64EncodedLength(wholeLength);
  std::vector<uint8_t> encoded(encodedLength + 1);
  if (Base64Encode(whole.data(), wholeLength, encoded.data(), encoded.size(), nullptr) != kStatusOk) {
    fuzzing::Die("encoding refused");
  }
  std::vector<uint8_t> back(wholeLength + 1);
  size_t backLength = back.size();
  Base64DecodeState backState;
  // The input may hold bad characters, but the encoder's own output must count none.
  int32_t backBad = 0;
  if (Base64Decode(encoded.data(), encodedLength, back.data(), &backLength, &backState,
                   &backBad) != kStatusOk ||
      backLength != wholeLength || backBad != 0 ||
      (wholeLength != 0 && std::memcmp(back.data(), whole.data(), wholeLength) != 0)) {
    fuzzing::Die("round trip differs");
  }
  return 0;
}
