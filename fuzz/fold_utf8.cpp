// FoldUtf8 of any bytes: never longer than the text before its first NUL, NUL-terminated, and
// the same result in place as into another area.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "mail/codecs.h"

using namespace korvalin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> out(size + 1);
  const size_t n = FoldUtf8(data, size, out.data());
  const uint8_t* nul = static_cast<const uint8_t*>(std::memchr(data, 0, size));
  const size_t textLength = nul != nullptr ? static_cast<size_t>(nul - data) : size;
  if (n > textLength || out[n] != 0) fuzzing::Die("output too long or not ended");
  std::vector<uint8_t> inPlace(data, data + size);
  inPlace.push_back(0);
  const size_t m = FoldUtf8(inPlace.data(), size, inPlace.data());
  if (m != n || std::memcmp(inPlace.data(), out.data(), n + 1) != 0) {
    fuzzing::Die("in place differs");
  }
  return 0;
}
