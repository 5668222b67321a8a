// DecodeHeaderWords of any text: never longer than the text, NUL-terminated, never past the
// capacity, and a cut output a prefix of the whole one. DecodeHeaderWordsToUtf8 of it: valid
// UTF-8, with the same hint.
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "mail/header_words.h"
#include "platform/charset_convert.h"

using namespace korvalin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte chooses a cut capacity; the rest is the header text.
  const size_t cut = data[0];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t textLength = std::strlen(std::string(text).c_str());
  std::vector<char> whole(textLength + 1);
  size_t wholeLength = 0;
  const CharsetHint hint = DecodeHeaderWords(text, whole.data(), whole.size(), &wholeLength);
  if (hint != CharsetHint::None && hint != CharsetHint::Latin1 && hint != CharsetHint::Utf8) {
    fuzzing::Die("unknown hint");
  }
  if (wholeLength > textLength || whole[wholeLength] != '\0') fuzzing::Die("output too long");
  std::string utf8;
  if (DecodeHeaderWordsToUtf8(text, &utf8) != hint) fuzzing::Die("another hint in UTF-8");
  if (!platform::IsValidUtf8(utf8)) fuzzing::Die("UTF-8 text that is not UTF-8");
  // An exact-size area: the sanitizer catches a byte written past it.
  std::vector<char> small(cut);
  size_t smallLength = 0;
  (void)DecodeHeaderWords(text, small.empty() ? nullptr : small.data(), small.size(), &smallLength);
  if (cut != 0) {
    if (smallLength >= cut || small[smallLength] != '\0') fuzzing::Die("cut output not ended");
    if (smallLength > wholeLength || std::memcmp(small.data(), whole.data(), smallLength) != 0) {
      fuzzing::Die("cut output is no prefix");
    }
  }
  return 0;
}
