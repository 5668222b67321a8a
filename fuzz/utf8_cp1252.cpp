// Windows-1252 <-> UTF-8 of any bytes: what converts comes back exactly, what stops stops at the
// first bad character, with everything before it converted; every byte text survives the trip
// through UTF-8 and back.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/cp1252.h"
#include "fuzz/fuzz_support.h"

using namespace korvalin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::string cp1252;
  Cp1252Problem problem;
  if (Cp1252FromUtf8(input, &cp1252, &problem)) {
    std::string back;
    Utf8FromCp1252(cp1252, &back);
    if (back != input) fuzzing::Die("accepted UTF-8 does not come back");
  } else {
    if (problem.offset >= size) fuzzing::Die("problem past the end");
    std::string before;
    Cp1252Problem none;
    if (!Cp1252FromUtf8(input.substr(0, problem.offset), &before, &none) || before != cp1252) {
      fuzzing::Die("the text before the problem is not converted alone");
    }
  }
  std::string utf8;
  Utf8FromCp1252(input, &utf8);
  std::string again;
  if (!Cp1252FromUtf8(utf8, &again, &problem) || again != input) {
    fuzzing::Die("Windows-1252 does not survive UTF-8");
  }
  return 0;
}
