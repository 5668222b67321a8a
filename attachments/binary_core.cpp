#include "attachments/binary_core.h"

#include <string_view>

#include "attachments/trace.h"
#include "engine/key_file.h"
#include "engine/key_use.h"
#include "engine/owned.h"
#include "engine/pad_cipher.h"

namespace korvalin {

using attachments_internal::Trace;

namespace {

// EncryptLayer enciphers |data| with |key|, whose lock the caller holds, into |block|.
Status EncryptLayer(PadCipher* cipher, KeyFile* key, const uint8_t* data, size_t n,
                    EnvelopeBuffer* block, int32_t trace, const char* lengthLine) {
  const Status status =
      cipher->EncryptLocked(data, n, block->out_data(), block->out_size(), key);
  if (status != kStatusOk) {
    block->reset();  // a failed pass hands out nothing
    return status;
  }
  Trace(trace, lengthLine, static_cast<int>(block->size()));
  if (trace != 0) {
    char comment[kKeyCommentCapacity];
    (void)cipher->GetKeyComment(comment, key);
    Trace(trace, "GetKeyComment: %s\n", comment);
  }
  return kStatusOk;
}

Status EncryptBoth(MessageEnvelope* envelope, const uint8_t* data, size_t length,
                   EnvelopeBuffer* result, std::string_view userName, std::string_view keyFolder,
                   int32_t trace, KeyUseReport* report) {
  char year[20];
  envelope->YearText(year, sizeof year);

  Attached<PadCipher> cipher;
  if (CreateAttached(envelope, &cipher) != kStatusOk) return kStatusFailure;

  // Both keys are found, locked and checked before the first pass, so that a refused encryption
  // leaves both key files as they were. A key that is missing, whose path does not fit, or whose
  // name would reach outside the key folder is missing (-43).
  Attached<KeyFile> masterKey;
  Attached<KeyFile> userKey;
  Status status = CreateAttached(envelope, &masterKey);
  if (status == kStatusOk) status = CreateAttached(envelope, &userKey);
  if (status != kStatusOk) return status;
  const Status masterFound = SetYearKeyPath(masterKey.get(), keyFolder, kMasterKeyName, year);
  Trace(trace, "Master Key: %s\n", masterKey->path());
  const Status userFound = SetYearKeyPath(userKey.get(), keyFolder, userName, year);
  if (length > kMaxBufferSize - kDoubleBlockOverhead) return kStatusNoMemory;
  DescribeKeyUse(report, masterKey.get(), length, userKey.get(), length + kKeyHeaderSize);
  KeyPairLock locks;
  if (masterFound != kStatusOk) {
    status = kStatusMissingFile;
  } else {
    Trace(trace, "User Key: %s\n", userKey->path());
    status = userFound != kStatusOk
                 ? kStatusMissingFile
                 : locks.Acquire(masterKey.get(), length, userKey.get(), length + kKeyHeaderSize,
                                 report);
  }
  EnvelopeBuffer inner(envelope);
  if (status == kStatusOk) {
    status = EncryptLayer(cipher.get(), masterKey.get(), data, length, &inner, trace,
                          "Crypt datalen2: %d\n");
  }
  if (status != kStatusOk) {
    Trace(trace, "KORVALIN ERR - Crypt (Master) failed \n\r");
    return status;
  }
  return EncryptLayer(cipher.get(), userKey.get(), inner.data(), inner.size(), result, trace,
                      "Crypt datalen: %d\n");
}

Status DecryptBoth(MessageEnvelope* envelope, const uint8_t* data, size_t length,
                   EnvelopeBuffer* result, int32_t trace) {
  Attached<PadCipher> cipher;
  if (CreateAttached(envelope, &cipher) != kStatusOk) return kStatusFailure;

  EnvelopeBuffer inner(envelope);
  Status status = cipher->Decrypt(data, length, inner.out_data(), inner.out_size());
  if (status != kStatusOk) return status;
  Trace(trace, "UnCrypt datalen2: %d\n", static_cast<int>(inner.size()));
  status = cipher->Decrypt(inner.data(), inner.size(), result->out_data(), result->out_size());
  if (status != kStatusOk) return status;
  Trace(trace, "UnCrypt datalen: %d\n", static_cast<int>(result->size()));
  return kStatusOk;
}

}  // namespace

Status crypterbinaireMem2(MessageEnvelope* envelope, const uint8_t* data, size_t length,
                          uint8_t** result, size_t* resultLength, const char* userName,
                          const char* keyFolder, int32_t trace, KeyUseReport* report) {
  *result = nullptr;
  *resultLength = 0;
  if (envelope == nullptr) return kStatusFailure;
  EnvelopeBuffer block(envelope);
  const Status status =
      EncryptBoth(envelope, data, length, &block, userName, keyFolder, trace, report);
  Trace(trace, "End of encoding process\n");
  if (status != kStatusOk) return status;
  *resultLength = block.size();
  *result = block.release();
  return kStatusOk;
}

Status decrypterbinaireMem2(MessageEnvelope* envelope, const uint8_t* data, size_t length,
                            uint8_t** result, size_t* resultLength, const char* keyFolder,
                            int32_t trace) {
  *result = nullptr;
  *resultLength = 0;
  if (envelope == nullptr) return kStatusFailure;
  // A folder that does not fit leaves the envelope without one: every named key is then missing.
  (void)envelope->SetKeyFolder(keyFolder);
  Trace(trace, "KORVALIN DECRYPTAGE - v1.01 - HELDOR\n");
  EnvelopeBuffer plain(envelope);
  const Status status = DecryptBoth(envelope, data, length, &plain, trace);
  if (status != kStatusOk) return status;
  *resultLength = plain.size();
  *result = plain.release();
  return kStatusOk;
}

}  // namespace korvalin
