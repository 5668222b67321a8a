#include "attachments/translation.h"

#include <memory>
#include <new>

#include "attachments/attachments.h"
#include "attachments/binary_core.h"
#include "attachments/trace.h"
#include "engine/envelope.h"
#include "engine/key_file.h"
#include "engine/owned.h"
#include "platform/file_io.h"

namespace korvalin {

using attachments_internal::Trace;

namespace {

Status Translate(MessageEnvelope* envelope, const char* sourceFile, const char* destFile,
                 const char* keyFolder, const char* userName, int32_t trace,
                 KeyUseReport* report) {
  EnvelopeBuffer plain(envelope);
  {
    EnvelopeBuffer encrypted(envelope);
    {
      Attached<KeyFile> source;
      Status status = CreateAttached(envelope, &source);
      if (status != kStatusOk) return status;
      (void)source->SetPath({sourceFile});  // a path that does not fit fails to open
      Trace(trace, "Source file : %s\n", sourceFile);
      if (source->Open(kOpenReadOnly) != kStatusOk) return kStatusMissingFile;
      int64_t size = 0;
      if (source->GetSize(&size) != kStatusOk) return kStatusShortRead;
      Trace(trace, "Source file len : %d\n", static_cast<int>(size));
      // Checked before anything is allocated for it.
      if (size >= kEncryptedAttachmentLimit) return kStatusNoMemory;
      if (size > 0) {
        *encrypted.out_data() = envelope->AllocUnfilled(static_cast<size_t>(size));
        if (encrypted.data() == nullptr) return kStatusNoMemory;
        *encrypted.out_size() = static_cast<size_t>(size);
        if (source->Seek(0) != kStatusOk ||
            source->Read(encrypted.data(), encrypted.size()) != kStatusOk) {
          return kStatusShortRead;
        }
      }
      Trace(trace, "Lecture OK\n");
    }
    const Status status = decrypterbinaireMem2(envelope, encrypted.data(), encrypted.size(),
                                               plain.out_data(), plain.out_size(), keyFolder, 0);
    if (status != kStatusOk) {
      Trace(trace, "Err decrypterbinaireMem2 : %d\n", static_cast<int>(status));
      return status;
    }
  }
  Trace(trace, "Decryptage OK\n");

  EnvelopeBuffer encrypted(envelope);
  Status status = crypterbinaireMem2(envelope, plain.data(), plain.size(), encrypted.out_data(),
                                     encrypted.out_size(), userName, keyFolder, 0, report);
  if (status != kStatusOk) return status;
  plain.reset();

  Attached<KeyFile> destination;
  status = CreateAttached(envelope, &destination);
  if (status != kStatusOk) return status;
  if (destination->SetPath({destFile}) != kStatusOk) return kStatusCannotCreate;
  // The new file replaces the destination only once complete: a failure leaves an existing
  // destination whole and nothing new behind.
  if (platform::WriteFileReplacing(destination->path(), encrypted.data(), encrypted.size()) != 0) {
    return kStatusCannotCreate;
  }
  Trace(trace, "Cryptage OK, fichier resultat : %s\n", destFile);
  return kStatusOk;
}

}  // namespace

Status TranslateAttachment(const char* sourceFile, const char* destFile, const char* keyFolder,
                           const char* userName, int32_t trace, KeyUseReport* report) {
  std::unique_ptr<MessageEnvelope> envelope(new (std::nothrow) MessageEnvelope());
  if (!envelope) return kStatusNoMemory;
  (void)envelope->Init(0);
  return Translate(envelope.get(), sourceFile, destFile, keyFolder, userName, trace, report);
}

}  // namespace korvalin
