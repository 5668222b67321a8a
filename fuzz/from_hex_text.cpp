// FromHexText of any text: exactly strlen / 2 bytes and a NUL, within the required area, and
// upper-case hexadecimal round trips through ToHexText.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/fuzz_support.h"
#include "signature/card_signer.h"

using namespace korvalin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const size_t textLength = std::strlen(text.c_str());
  std::vector<uint8_t> bytes(textLength / 2 + 1);  // exactly the required area
  size_t length = 0;
  FromHexText(text.c_str(), bytes.data(), &length);
  if (length != textLength / 2 || bytes[length] != 0) fuzzing::Die("wrong length");
  std::vector<char> hex(2 * length + 1);
  ToHexText(bytes.data(), length, hex.data());
  bool isHex = true;
  for (size_t i = 0; i < 2 * length; ++i) {
    const char c = text[i];
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) isHex = false;
  }
  if (isHex && std::memcmp(hex.data(), text.data(), 2 * length) != 0) {
    fuzzing::Die("hexadecimal text does not round trip");
  }
  return 0;
}
