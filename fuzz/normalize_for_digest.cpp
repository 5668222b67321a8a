// NormalizeForDigest of any bytes: within length + 1, NUL-terminated, status 0, no leading or
// trailing byte it promises to remove, and every high byte one of those it keeps or FF.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "signature/card_signer.h"

using namespace korvalin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<char> out(size + 1);  // exactly the required area
  size_t n = 0;
  if (NormalizeForDigest(reinterpret_cast<const char*>(data), size, out.data(), &n) != kStatusOk) {
    fuzzing::Die("status not 0");
  }
  if (n > size || out[n] != '\0') fuzzing::Die("output too long or not ended");
  if (n != 0) {
    const char first = out[0];
    const char last = out[n - 1];
    if (first == ' ' || first == '\r' || first == '\n') fuzzing::Die("a leading blank kept");
    if (last == ' ' || last == '\r') fuzzing::Die("a trailing blank kept");
  }
  for (size_t i = 0; i < n; ++i) {
    const auto b = static_cast<uint8_t>(out[i]);
    if (b >= 128 && b != 0xE9 && b != 0xE8 && b != 0xE0 && b != 0xE7 && b != 0xF9 && b != 0xFF) {
      fuzzing::Die("a high byte not made FF");
    }
  }
  return 0;
}
