#include "attachments/translation.h"

#include <memory>
#include <new>

#include "attachments/attachments.h"
#include "attachments/binary_core.h"
#include "attachments/read_source.h"
#include "attachments/trace.h"
#include "engine/envelope.h"
#include "engine/key_file.h"
#include "engine/owned.h"
#include "platform/file_io.h"

namespace korvalin {

using attachments_internal::ReadSource;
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
      // The size is checked before anything is allocated for it.
      size_t size = 0;
      switch (ReadSource(envelope, source->path(), kEncryptedAttachmentLimit - 1, &encrypted,
                         &size)) {
        case platform::ReadResult::kRead: break;
        case platform::ReadResult::kCannotOpen: return kStatusMissingFile;
        case platform::ReadResult::kTooLarge:
        case platform::ReadResult::kNoMemory: return kStatusNoMemory;
        case platform::ReadResult::kShortRead: return kStatusShortRead;
      }
      Trace(trace, "Source file len : %d\n", static_cast<int>(size));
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
  // A new destination is written in place, an existing one replaced only once the new file is
  // complete: a failure leaves an existing destination whole and nothing new behind.
  if (platform::WriteFileReplacing(destination->path(), encrypted.data(), encrypted.size()) !=
      platform::WriteResult::kWritten) {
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
