// Reading a source file (a file to pack, a package to extract or translate) whole, read-only,
// into a buffer of the envelope.
#pragma once

#include <cstdint>

#include "engine/envelope.h"
#include "engine/owned.h"
#include "platform/file_io.h"

namespace korvalin::attachments_internal {

// ReadSource reads the file at |path| into |into| (its size taken first and checked against
// |maximum| before anything is allocated); |size| is the file's size once known.
inline platform::ReadResult ReadSource(MessageEnvelope* envelope, const char* path,
                                       uint64_t maximum, EnvelopeBuffer* into, size_t* size) {
  uint8_t** data = into->out_data();
  const platform::ReadResult result = platform::ReadWholeFile(
      path, maximum,
      [](void* e, size_t n) { return static_cast<MessageEnvelope*>(e)->AllocUnfilled(n); },
      [](void* e, uint8_t* d, size_t n) { static_cast<MessageEnvelope*>(e)->Free(&d, n); },
      envelope, data, size);
  *into->out_size() = *data != nullptr ? *size : 0;
  return result;
}

}  // namespace korvalin::attachments_internal
