// AttachmentPackage::Load of any bytes: statuses of its contract, and every entry it holds
// readable to its last byte; serialising what it holds loads back to the same entries.
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "attachments/package.h"
#include "engine/envelope.h"
#include "fuzz/fuzz_support.h"

using namespace korvalin;

// Feeds one input to a package and then walks whatever it holds, whether or not the load
// succeeded. A fully loaded package outside LZO mode is also serialised and loaded into a second
// package, which is compared with the first entry by entry. Both packages are initialised with the
// same envelope, whose byte count is the final leak check, so each is released before that count
// is read. A broken expectation ends in Die; running out of memory for a package object does not.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Declared before the package, so it is destroyed after it on every return.
  MessageEnvelope envelope;
  (void)envelope.Init(0);
  std::unique_ptr<AttachmentPackage> package(new (std::nothrow) AttachmentPackage());
  if (!package) return 0;
  (void)package->Init(&envelope);
  const Status status = package->Load(data, size);
  if (status != kStatusOk && status != kStatusShortRead && status != kStatusLzoFailed &&
      status != kStatusLzoInit && status != kStatusNoMemory && status != kStatusTooLarge) {
    fuzzing::Die("unexpected status");
  }
  // The LZO and memory failures are left out here: entries may remain after them, and the loop
  // below reads those too.
  if ((status == kStatusShortRead || status == kStatusTooLarge) && package->GetCount() != 0) {
    fuzzing::Die("entries held after a short or refused package");
  }
  volatile uint8_t sink = 0;
  for (int32_t i = 0; i < package->GetCount(); ++i) {
    uint8_t* bytes = nullptr;
    size_t n = 0;
    if (package->GetFile(i, &bytes, &n) != kStatusOk) fuzzing::Die("entry not readable");
    if (n != 0 && bytes == nullptr) fuzzing::Die("entry without data");
    // Touching the first and last byte exposes a length that overruns its buffer; the volatile
    // sink keeps the compiler from dropping the reads.
    if (n != 0) sink = sink ^ bytes[0] ^ bytes[n - 1];
    const char* name = package->GetName(i);
    if (name == nullptr) fuzzing::Die("entry without a name");
    sink = sink ^ static_cast<uint8_t>(std::strlen(name));
  }
  if (status == kStatusOk && package->mode() != kPackageModeLzo) {
    // Stored entries serialise to a package that loads back to the same entries.
    uint8_t* again = nullptr;
    size_t againLength = 0;
    if (package->Serialize(&again, &againLength) == kStatusOk) {
      std::unique_ptr<AttachmentPackage> copy(new (std::nothrow) AttachmentPackage());
      if (copy) {
        (void)copy->Init(&envelope);
        if (copy->Load(again, againLength) != kStatusOk || copy->GetCount() != package->GetCount()) {
          fuzzing::Die("a serialised package does not load back");
        }
        for (int32_t i = 0; i < copy->GetCount(); ++i) {
          uint8_t* a = nullptr;
          uint8_t* b = nullptr;
          size_t na = 0;
          size_t nb = 0;
          (void)package->GetFile(i, &a, &na);
          (void)copy->GetFile(i, &b, &nb);
          if (na != nb || (na != 0 && std::memcmp(a, b, na) != 0) ||
              std::strcmp(package->GetName(i), copy->GetName(i)) != 0) {
            fuzzing::Die("a serialised entry differs");
          }
        }
        (void)copy->Release();
      }
      // Runs even when the second package could not be allocated, since the serialised bytes would
      // otherwise count as a leak below.
      envelope.Free(&again, againLength);
    }
  }
  (void)package->Release();
  if (envelope.bytes_in_use() != 0) fuzzing::Die("buffers left allocated");
  return 0;
}
