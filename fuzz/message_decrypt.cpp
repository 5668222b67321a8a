// DecryptMessage of any text against the fuzz key folder: both outputs or neither.
#include <cstdint>
#include <string>

#include "engine/message.h"
#include "fuzz/fuzz_support.h"

using namespace korvalin;

// libFuzzer calls this once before the first input, so that making the key files is not part of
// any input's run time.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  (void)fuzzing::FuzzKeyFolder();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);  // NUL-terminated copy
  // Both start null, so that a pointer set on a failed call shows up below.
  char* body = nullptr;
  char* tail = nullptr;
  const Status status = DecryptMessage(text.c_str(), &body, fuzzing::FuzzKeyFolder().c_str(), &tail);
  if (status == kStatusOk) {
    if (body == nullptr || tail == nullptr) fuzzing::Die("an output missing on success");
  } else {
    if (body != nullptr || tail != nullptr) fuzzing::Die("an output handed out on failure");
    // A status added to DecryptMessage must be listed here too, or the target aborts on it.
    if (status != kStatusCheckMismatch && status != kStatusNoArmour &&
        status != kStatusNoBlockKey && status != kStatusBadVersion && status != kStatusFailure &&
        status != kStatusNoMemory && status != kStatusKeyRange) {
      fuzzing::Die("unexpected status");
    }
  }
  // Reached on failure too, where both pointers are null by now.
  ReleaseMessageText(&body);
  ReleaseMessageText(&tail);
  return 0;
}
