#include "attachments/binary_core.h"

#include <cstring>
#include <string_view>

#include "attachments/trace.h"
#include "engine/key_file.h"
#include "engine/key_use.h"
#include "engine/owned.h"
#include "engine/pad_cipher.h"

namespace korvalin {

using attachments_internal::Trace;

namespace {

// EncryptLayer enciphers the |n| bytes at block + 224 in place with |key|, whose lock the caller
// holds, behind the key's header.
Status EncryptLayer(PadCipher* cipher, KeyFile* key, uint8_t* block, size_t n, int32_t trace,
                    const char* lengthLine) {
  const Status status = cipher->EncryptLockedInPlace(block, n, key);
  if (status != kStatusOk) return status;
  Trace(trace, lengthLine, static_cast<int>(n + kKeyHeaderSize));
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
  // Both layers are made in the one result buffer: the data behind room for both headers. A
  // caller's block that holds them already is used as it is.
  const bool inPlace = result->data() != nullptr && result->size() == length + kDoubleBlockOverhead;
  if (status == kStatusOk && !inPlace) {
    *result->out_data() = envelope->AllocUnfilled(length + kDoubleBlockOverhead);
    if (result->data() == nullptr) status = kStatusNoMemory;
  }
  if (status == kStatusOk) {
    if (!inPlace) {
      *result->out_size() = length + kDoubleBlockOverhead;
      if (length != 0) std::memcpy(result->data() + kDoubleBlockOverhead, data, length);
    }
    status = EncryptLayer(cipher.get(), masterKey.get(), result->data() + kKeyHeaderSize, length,
                          trace, "Crypt datalen2: %d\n");
  }
  if (status != kStatusOk) {
    result->reset();  // a failed pass hands out nothing
    Trace(trace, "KORVALIN ERR - Crypt (Master) failed \n\r");
    return status;
  }
  status = EncryptLayer(cipher.get(), userKey.get(), result->data(), length + kKeyHeaderSize,
                        trace, "Crypt datalen: %d\n");
  if (status != kStatusOk) result->reset();
  return status;
}

// OpenBlock removes both layers of the double block in |block| where it lies and moves the data
// to the buffer's front; |block| then holds the data alone (no buffer for none).
Status OpenBlock(MessageEnvelope* envelope, EnvelopeBuffer* block, int32_t trace) {
  Attached<PadCipher> cipher;
  if (CreateAttached(envelope, &cipher) != kStatusOk) return kStatusFailure;
  const size_t length = block->size();
  if (length < kKeyHeaderSize) return kStatusNoArmour;
  Status status = cipher->DecryptInPlace(block->data(), length);
  if (status != kStatusOk) return status;
  Trace(trace, "UnCrypt datalen2: %d\n", static_cast<int>(length - kKeyHeaderSize));
  status = cipher->DecryptInPlace(block->data() + kKeyHeaderSize, length - kKeyHeaderSize);
  if (status != kStatusOk) return status;
  const size_t n = length - kDoubleBlockOverhead;
  Trace(trace, "UnCrypt datalen: %d\n", static_cast<int>(n));
  if (n == 0) {
    block->reset();  // no data: no buffer, as for any empty result
    return kStatusOk;
  }
  std::memmove(block->data(), block->data() + kDoubleBlockOverhead, n);
  uint8_t* data = envelope->Shrink(block->release(), n);
  *block->out_data() = data;
  *block->out_size() = n;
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

Status crypterbinaireInPlace(MessageEnvelope* envelope, EnvelopeBuffer* block,
                             const char* userName, const char* keyFolder, int32_t trace,
                             KeyUseReport* report) {
  if (envelope == nullptr || block->size() < kDoubleBlockOverhead) return kStatusFailure;
  const size_t length = block->size() - kDoubleBlockOverhead;
  const Status status =
      EncryptBoth(envelope, nullptr, length, block, userName, keyFolder, trace, report);
  Trace(trace, "End of encoding process\n");
  if (status != kStatusOk) block->reset();
  return status;
}

Status decrypterbinaireMem2(MessageEnvelope* envelope, const uint8_t* data, size_t length,
                            uint8_t** result, size_t* resultLength, const char* keyFolder,
                            int32_t trace) {
  *result = nullptr;
  *resultLength = 0;
  if (envelope == nullptr) return kStatusFailure;
  EnvelopeBuffer block(envelope);
  if (length >= kKeyHeaderSize) {
    *block.out_data() = envelope->AllocUnfilled(length);
    if (block.data() == nullptr) return kStatusNoMemory;
    *block.out_size() = length;
    std::memcpy(block.data(), data, length);
  }
  const Status status = decrypterbinaireInPlace(envelope, &block, keyFolder, trace);
  if (status != kStatusOk) return status;
  *resultLength = block.size();
  *result = block.release();
  return kStatusOk;
}

Status decrypterbinaireInPlace(MessageEnvelope* envelope, EnvelopeBuffer* block,
                               const char* keyFolder, int32_t trace) {
  if (envelope == nullptr) return kStatusFailure;
  // A folder that does not fit leaves the envelope without one: every named key is then missing.
  (void)envelope->SetKeyFolder(keyFolder);
  Trace(trace, "KORVALIN DECRYPTAGE - v1.01 - HELDOR\n");
  const Status status = OpenBlock(envelope, block, trace);
  if (status != kStatusOk) block->reset();
  return status;
}

}  // namespace korvalin
