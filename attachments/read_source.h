// Reading a source file (a file to pack, a package to extract or translate) whole, read-only,
// into a buffer of the envelope.
#pragma once

#include <cstdint>

#include "attachments/binary_core.h"
#include "attachments/trace.h"
#include "engine/envelope.h"
#include "engine/key_file.h"
#include "engine/owned.h"
#include "platform/file_io.h"
#include "platform/file_status.h"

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

// DecryptSourceFile reads the encrypted attachment file |sourceFile| (smaller than 20,000,000
// bytes: a larger one gives |tooLarge| before anything is allocated for it) and removes both of
// its layers with the keys of |keyFolder| into |plain|.
// Status: 0; -43 it cannot be opened; |tooLarge|; -7; -23 it cannot be read completely; the
// statuses of decrypterbinaireMem2.
inline Status DecryptSourceFile(MessageEnvelope* envelope, const char* sourceFile,
                                const char* keyFolder, Status tooLarge, int32_t trace,
                                EnvelopeBuffer* plain) {
  EnvelopeBuffer encrypted(envelope);
  {
    Attached<KeyFile> source;
    Status status = CreateAttached(envelope, &source);
    if (status != kStatusOk) return status;
    (void)source->SetPath({sourceFile});  // a path that does not fit fails to open
    Trace(trace, "Source file : %s\n", sourceFile);
    size_t size = 0;
    const platform::ReadResult read =
        ReadSource(envelope, source->path(), kEncryptedAttachmentLimit - 1, &encrypted, &size);
    if (read == platform::ReadResult::kCannotOpen) Trace(trace, "Err opendf");
    status = platform::StatusOfRead(read, tooLarge);
    if (status != kStatusOk) return status;
    Trace(trace, "Source file len : %d\n", static_cast<int>(size));
    Trace(trace, "Lecture OK\n");
  }
  // The buffer read is the buffer decrypted: no copy of the package is made.
  const Status status = decrypterbinaireInPlace(envelope, &encrypted, keyFolder, 0);
  if (status == kStatusOk) {
    *plain->out_data() = encrypted.data();
    *plain->out_size() = encrypted.size();
    (void)encrypted.release();
  }
  if (status != kStatusOk) {
    Trace(trace, "Err decrypterbinaireMem2 : %d\n", static_cast<int>(status));
    return status;
  }
  Trace(trace, "Decryptage OK\n");
  return kStatusOk;
}

}  // namespace korvalin::attachments_internal
