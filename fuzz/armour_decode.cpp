// ArmorCodec::Decode on any text: a status of its contract, a buffer exactly for 0 and -3, and
// the check value agreeing with the status.
#include <cstdint>
#include <cstring>

#include "engine/armour.h"
#include "engine/envelope.h"
#include "engine/owned.h"
#include "fuzz/fuzz_support.h"

using namespace korvalin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MessageEnvelope envelope;
  (void)envelope.Init(0);
  ArmorCodec codec;
  (void)codec.Init(&envelope);
  uint8_t* out = nullptr;
  size_t length = 0;
  const Status status = codec.Decode(data, size, &out, &length);
  if (status != kStatusOk && status != kStatusCheckMismatch && status != kStatusNoArmour &&
      status != kStatusNoMemory) {
    fuzzing::Die("unexpected status");
  }
  if (status == kStatusOk || status == kStatusCheckMismatch) {
    if (length != 0 && out == nullptr) fuzzing::Die("no buffer for the data");
    // Every byte handed out is readable (the sanitizer sees it) and may be written back.
    uint8_t* reencoded = nullptr;
    size_t reencodedLength = 0;
    if (codec.Encode(out, length, &reencoded, &reencodedLength) == kStatusOk) {
      uint8_t* again = nullptr;
      size_t againLength = 0;
      if (codec.Decode(reencoded, reencodedLength, &again, &againLength) != kStatusOk ||
          againLength != length || (length != 0 && std::memcmp(again, out, length) != 0)) {
        fuzzing::Die("a decoded block does not survive encoding again");
      }
      envelope.Free(&again, againLength);
      envelope.Free(&reencoded, reencodedLength);
    }
    envelope.Free(&out, length);
  } else if (out != nullptr) {
    fuzzing::Die("a buffer handed out on failure");
  }
  (void)codec.Finish();
  if (envelope.bytes_in_use() != 0) fuzzing::Die("buffers left allocated");
  return 0;
}
