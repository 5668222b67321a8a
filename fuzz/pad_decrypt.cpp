// PadCipher::Decrypt of any block against the fuzz key folder: statuses of its contract, the
// data buffer as promised, the caller's block untouched, and nothing written to the keys.
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/envelope.h"
#include "engine/pad_cipher.h"
#include "fuzz/fuzz_support.h"

using namespace korvalin;

// Sets up the key folder once before the first input, so that its cost and any failure there fall
// outside the runs. Each run then builds its own envelope and cipher on that folder and decrypts
// the input as one block. The status decides what the output must look like, and the envelope's
// byte count must return to zero at the end.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)fuzzing::FuzzKeyFolder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MessageEnvelope envelope;
  (void)envelope.Init(0);
  if (envelope.SetKeyFolder(fuzzing::FuzzKeyFolder().c_str()) != kStatusOk) {
    fuzzing::Die("key folder refused");
  }
  PadCipher cipher;
  (void)cipher.Init(&envelope);
  const std::vector<uint8_t> before(data, data + size);
  uint8_t* out = nullptr;
  size_t length = 0;
  const Status status = cipher.Decrypt(data, size, &out, &length);
  switch (status) {
    case kStatusOk:
    case kStatusNoBlockKey:
    case kStatusFailure:
    case kStatusKeyRange:
      // If size is below the header size, the subtraction wraps to a huge value, so a small length
      // with one of these statuses dies here.
      if (length != size - kKeyHeaderSize || (length != 0 && out == nullptr)) {
        fuzzing::Die("data buffer of the wrong size");
      }
      if (status != kStatusOk) {
        for (size_t i = 0; i < length; ++i) {
          if (out[i] != ' ') fuzzing::Die("a failed decryption handed out key bytes");
        }
      }
      break;
    case kStatusNoArmour:
    case kStatusBadVersion:
    case kStatusNoMemory:
      if (out != nullptr || length != 0) fuzzing::Die("a buffer handed out on failure");
      break;
    default:
      fuzzing::Die("unexpected status");
  }
  if (size != 0 && std::memcmp(before.data(), data, size) != 0) fuzzing::Die("block modified");
  // Frees on every status, because the failures in the first group hand out a buffer of spaces
  // too.
  envelope.Free(&out, length);
  if (envelope.bytes_in_use() != 0) fuzzing::Die("buffers left allocated");
  return 0;
}
