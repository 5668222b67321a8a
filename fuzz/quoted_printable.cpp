// DecodeQuotedPrintable of any input: never longer than the input, NUL-terminated, never past
// the capacity, and a cut output a prefix of the whole one.
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "mail/codecs.h"

using namespace korvalin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t cut = data[0];
  const uint8_t* input = data + 1;
  const size_t n = size - 1;
  std::vector<uint8_t> whole(n + 1);
  size_t produced = 0;
  DecodeQuotedPrintable(input, n, whole.data(), whole.size(), &produced);
  if (produced > n || whole[produced] != '\0') fuzzing::Die("output too long or not ended");
  std::vector<uint8_t> small(cut);
  size_t smallProduced = 0;
  DecodeQuotedPrintable(input, n, small.empty() ? nullptr : small.data(), small.size(),
                        &smallProduced);
  if (cut != 0) {
    if (smallProduced >= cut || small[smallProduced] != '\0') fuzzing::Die("cut output not ended");
    if (smallProduced != (produced < cut - 1 ? produced : cut - 1) ||
        std::memcmp(small.data(), whole.data(), smallProduced) != 0) {
      fuzzing::Die("cut output is no prefix");
    }
  }
  return 0;
}
