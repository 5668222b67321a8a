// ArmorCodec::Decode on any text: a status of its contract, a buffer exactly for 0 and -3, and
// the check value agreeing with the status; the decoder in pieces and the table path give the
// same status and bytes. The decoder in pieces also takes the text cut where the input's last
// bytes say, on the processor's best path and on the table path, and must answer what it
// answers for the text in one piece, and what Decode answers.
#include <cstdint>
#include <cstring>
#include <string>

#include "engine/armour.h"
#include "engine/envelope.h"
#include "engine/owned.h"
#include "fuzz/fuzz_support.h"

using namespace korvalin;

namespace {

// Streamed gives the status, the declared length and the data of the decoder in pieces fed
// |data| in pieces of the lengths |cuts| gives in turn, or whole when |cuts| is empty.
std::string Streamed(MessageEnvelope* envelope, const uint8_t* data, size_t size, const uint8_t* cuts,
                     size_t cutCount) {
  std::string pieces;
  ArmourDecoder decoder;
  decoder.Begin(envelope, [&pieces](const uint8_t* d, size_t n) {
    pieces.append(reinterpret_cast<const char*>(d), n);
    return true;
  });
  size_t at = 0;
  for (size_t i = 0; at < size; ++i) {
    size_t step = size;
    if (cutCount > 0) {
      // Small pieces mostly, and now and then one long enough for many lines.
      const uint8_t c = cuts[i % cutCount];
      step = c < 192 ? size_t{c} + 1 : static_cast<size_t>(c - 191) * 257;
    }
    const size_t k = size - at < step ? size - at : step;
    if (!decoder.Add(data + at, k)) fuzzing::Die("the decoder in pieces refused text");
    at += k;
  }
  size_t declared = 0;
  const Status status = decoder.Finish(&declared);
  return std::to_string(status) + "/" + std::to_string(declared) + ":" +
         (status == kStatusOk || status == kStatusCheckMismatch ? pieces : "");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MessageEnvelope envelope;
  (void)envelope.Init(0);
  ArmorCodec codec;
  (void)codec.Init(&envelope);
  uint8_t* out = nullptr;
  size_t length = 0;
  const Status status = codec.Decode(data, size, &out, &length);
  const std::string decoded =
      out != nullptr ? std::string(reinterpret_cast<const char*>(out), length) : std::string();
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
  // Cut where the input's last 16 bytes say (the cuts are part of the text decoded).
  const size_t cutCount = size < 16 ? size : 16;
  const std::string whole = Streamed(&envelope, data, size, nullptr, 0);
  if (std::to_string(status) != whole.substr(0, whole.find('/')) && status != kStatusNoMemory) {
    fuzzing::Die("the decoder in one piece gives another status than Decode");
  }
  if ((status == kStatusOk || status == kStatusCheckMismatch) && whole.substr(whole.find(':') + 1) != decoded) {
    fuzzing::Die("the decoder in one piece gives other bytes than Decode");
  }
  if (Streamed(&envelope, data, size, data + size - cutCount, cutCount) != whole) {
    fuzzing::Die("the decoder in pieces cut elsewhere gives another answer");
  }
  (void)SetArmourPath(ArmourPath::kTable);
  const std::string tableCut = Streamed(&envelope, data, size, data + size - cutCount, cutCount);
  (void)SetArmourPath(best);
  if (tableCut != whole) fuzzing::Die("the decoder in pieces on the table path gives another answer");
  (void)codec.Finish();
  if (envelope.bytes_in_use() != 0) fuzzing::Die("buffers left allocated");
  return 0;
}
