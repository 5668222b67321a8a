// ArmorCodec::Decode on any text: a status of its contract, a buffer exactly for 0 and -3, and
// the check value agreeing with the status; the decoder in pieces and the table path give the
// same status and bytes.
#include <cstdint>
#include <cstring>
#include <string>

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
  // The same text in pieces whose size the text's first byte chooses.
  std::string pieces;
  ArmourDecoder decoder;
  decoder.Begin(&envelope, [&pieces](const uint8_t* d, size_t n) {
    pieces.append(reinterpret_cast<const char*>(d), n);
    return true;
  });
  const size_t step = size > 0 ? 1 + data[0] % 37 : 1;
  for (size_t at = 0; at < size; at += step) (void)decoder.Add(data + at, size - at < step ? size - at : step);
  const Status streamed = decoder.Finish(nullptr);
  if (status != kStatusNoMemory && streamed != status) fuzzing::Die("the decoder in pieces gives another status");
  // The table path, against the processor's best.
  const ArmourPath best = ArmourPathInUse();
  (void)SetArmourPath(ArmourPath::kTable);
  uint8_t* table = nullptr;
  size_t tableLength = 0;
  const Status tableStatus = codec.Decode(data, size, &table, &tableLength);
  (void)SetArmourPath(best);
  if (tableStatus != status && status != kStatusNoMemory) fuzzing::Die("the table path gives another status");
  if (table != nullptr) {
    if (status == kStatusOk || status == kStatusCheckMismatch) {
      if (pieces.size() != tableLength || (tableLength != 0 && std::memcmp(pieces.data(), table, tableLength) != 0)) {
        fuzzing::Die("the decoder in pieces or the vector path gives other bytes");
      }
    }
    envelope.Free(&table, tableLength);
  }
  (void)codec.Finish();
  if (envelope.bytes_in_use() != 0) fuzzing::Die("buffers left allocated");
  return 0;
}
