// DecodeHprim of any packet with a key taken from the input: statuses of its contract, and the
// report left exactly as it was on failure.
#include <cstdint>
#include <cstring>

#include "fuzz/fuzz_support.h"
#include "lab/hprim.h"

using namespace korvalin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // The first byte is the key's length (at most 120, so that keys past 99 bytes are met too).
  const size_t keyLength = data[0] % 121 < size - 1 ? data[0] % 121 : size - 1;
  const uint8_t* key = data + 1;
  const uint8_t* packet = key + keyLength;
  const size_t length = size - 1 - keyLength;
  HprimReport report;
  static constexpr char kBefore[] = "before";
  if (!report.text.Append(kBefore, sizeof kBefore - 1)) return 0;
  std::memcpy(report.laboratory, "labo", 5);
  const Status status = DecodeHprim(packet, length, key, keyLength, &report);
  if (status == kStatusOk) {
    if (length < kHprimMinPacket) fuzzing::Die("a short packet decoded");
    if (std::strlen(report.laboratory) > kHprimNameSize ||
        std::strlen(report.recipient) > kHprimNameSize) {
      fuzzing::Die("a name too long");
    }
    if (report.text.size() != 0 &&
        std::memchr(report.text.data(), 0, report.text.size()) != nullptr) {
      fuzzing::Die("a NUL in the report");
    }
  } else {
    if (status != kStatusFailure && status != kStatusNoMemory) fuzzing::Die("unexpected status");
    if (status == kStatusFailure && length >= kHprimMinPacket) fuzzing::Die("a packet refused");
    if (report.text.size() != sizeof kBefore - 1 ||
        std::memcmp(report.text.data(), kBefore, sizeof kBefore - 1) != 0 ||
        std::strcmp(report.laboratory, "labo") != 0 || report.recipient[0] != '\0') {
      fuzzing::Die("the report changed on failure");
    }
  }
  return 0;
}
