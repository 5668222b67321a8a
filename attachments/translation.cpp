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
#include "platform/file_status.h"

namespace korvalin {

using attachments_internal::DecryptSourceFile;
using attachments_internal::Trace;

namespace {

Status Translate(MessageEnvelope* envelope, const char* sourceFile, const char* destFile,
                 const char* keyFolder, const char* userName, int32_t trace,
                 KeyUseReport* report) {
  // A source too large for any package is refused as the memory it would take (-7).
  EnvelopeBuffer plain(envelope);
  const Status decrypted =
      DecryptSourceFile(envelope, sourceFile, keyFolder, kStatusNoMemory, trace, &plain);
  if (decrypted != kStatusOk) return decrypted;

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
  // Whatever stops the write, the destination could not be made.
  constexpr platform::WriteStatuses kNotMade = {kStatusCannotCreate, kStatusCannotCreate,
                                                kStatusCannotCreate, kStatusCannotCreate};
  status = platform::StatusOfWrite(
      platform::WriteFileReplacing(destination->path(), encrypted.data(), encrypted.size()), kNotMade);
  if (status != kStatusOk) return status;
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
