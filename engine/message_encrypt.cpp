// EncryptMessage: plain message -> destinations and parameter appended -> transfer character set
// -> master key layer -> user key layer -> armour, behind one comment line per key.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "platform/large_buffer.h"
#include "engine/armour.h"
#include "engine/envelope.h"
#include "engine/key_file.h"
#include "engine/key_format.h"
#include "engine/key_use.h"
#include "engine/message.h"
#include "engine/owned.h"
#include "engine/pad_cipher.h"

namespace korvalin {

namespace {

std::string_view TextOrEmpty(const char* text) {
  return text != nullptr ? std::string_view(text) : std::string_view();
}

// EncryptPass enciphers |data| with |key|, whose lock the caller holds, into |block| and writes
// the key's comment line, read after the key file was rewritten, into |comment|.
Status EncryptPass(PadCipher* cipher, KeyFile* key, const uint8_t* data, size_t n,
                   EnvelopeBuffer* block, char* comment) {
  const Status status = cipher->EncryptLocked(data, n, block->out_data(), block->out_size(), key);
  if (status == kStatusOk) (void)cipher->GetKeyComment(comment, key);
  return status;
}

// Sealed runs the steps after the envelope exists; every buffer and object it makes is released
// by its guard on return, whatever the outcome.
Status Sealed(MessageEnvelope* envelope, std::string_view message, char** out,
              std::string_view userName, std::string_view keyFolder, std::string_view to,
              std::string_view cc, std::string_view bcc, std::string_view param,
              KeyUseReport* report) {
  char year[20];
  envelope->YearText(year, sizeof year);

  // The message, its destinations block and the parameter, built in one buffer.
  EnvelopeBuffer plain(envelope);
  Status status = envelope->BuildDestinations(reinterpret_cast<const uint8_t*>(message.data()),
                                              message.size(), plain.out_data(), plain.out_size(),
                                              to, cc, bcc, param);
  if (status != kStatusOk) return kStatusNoMemory;
  uint8_t* plainData = plain.data();
  size_t plainLength = plain.size();
  (void)envelope->WinToMac(&plainData, &plainLength);  // in place; only the length may shrink

  Attached<PadCipher> cipher;
  if (CreateAttached(envelope, &cipher) != kStatusOk) return kStatusFailure;

  // Both keys are found, locked and checked before the first pass: a message is encrypted under
  // both keys or leaves both key files as they were. A key that is missing, whose path does not
  // fit, or whose name would reach outside the key folder is missing (-43).
  Attached<KeyFile> masterKey;
  Attached<KeyFile> userKey;
  status = CreateAttached(envelope, &masterKey);
  if (status == kStatusOk) status = CreateAttached(envelope, &userKey);
  if (status != kStatusOk) return status;
  const Status masterFound = SetYearKeyPath(masterKey.get(), keyFolder, kMasterKeyName, year);
  const Status userFound = SetYearKeyPath(userKey.get(), keyFolder, userName, year);
  if (plainLength > kMaxBufferSize - 2 * kKeyHeaderSize) return kStatusNoMemory;
  DescribeKeyUse(report, masterKey.get(), plainLength, userKey.get(),
                 plainLength + kKeyHeaderSize);
  if (masterFound != kStatusOk || userFound != kStatusOk) return kStatusMissingFile;
  KeyPairLock locks;
  status = locks.Acquire(masterKey.get(), plainLength, userKey.get(),
                         plainLength + kKeyHeaderSize, report);
  if (status != kStatusOk) return status;

  char masterComment[kKeyCommentCapacity] = "";
  char userComment[kKeyCommentCapacity] = "";
  EnvelopeBuffer master(envelope);
  status = EncryptPass(cipher.get(), masterKey.get(), plainData, plainLength, &master,
                       masterComment);
  if (status != kStatusOk) return status;
  plain.reset();  // the plain text is no longer needed; keep the peak low for large messages

  EnvelopeBuffer user(envelope);
  status = EncryptPass(cipher.get(), userKey.get(), master.data(), master.size(), &user,
                       userComment);
  if (status != kStatusOk) return status;
  locks.Release();  // both headers are rewritten and on the disk
  master.reset();
  cipher.reset();

  Attached<ArmorCodec> codec;
  status = CreateAttached(envelope, &codec);
  if (status != kStatusOk) return status;
  size_t armourLength = 0;
  status = codec->EncodedSize(user.size(), &armourLength);
  if (status != kStatusOk) return status;

  const char* lineEnd = envelope->LineEnd();
  const size_t masterLength = std::strlen(masterComment);
  const size_t userLength = std::strlen(userComment);
  const size_t lineEndLength = std::strlen(lineEnd);
  const size_t headLength = masterLength + userLength + lineEndLength;
  if (armourLength > kMaxBufferSize - 1 - headLength) return kStatusNoMemory;
  const size_t total = headLength + armourLength;
  // The text outlives the envelope, so it comes from the C heap and goes back through
  // ReleaseMessageText. The armour is written straight into it behind the head.
  char* text = static_cast<char*>(std::malloc(total + 1));
  if (text == nullptr) return kStatusNoMemory;
  platform::AdviseLargeBuffer(text, total + 1);
  char* cursor = text;
  std::memcpy(cursor, masterComment, masterLength);
  cursor += masterLength;
  std::memcpy(cursor, userComment, userLength);
  cursor += userLength;
  std::memcpy(cursor, lineEnd, lineEndLength);
  cursor += lineEndLength;
  codec->EncodeInto(user.data(), user.size(), reinterpret_cast<uint8_t*>(cursor));
  text[total] = '\0';
  *out = text;
  return kStatusOk;
}

}  // namespace

Status EncryptMessage(const char* message, char** out, const char* userName,
                      const char* keyFolder, const char* to, const char* cc, const char* bcc,
                      const char* param, KeyUseReport* report) {
  if (out == nullptr) return kStatusFailure;
  *out = nullptr;
  std::unique_ptr<MessageEnvelope> envelope(new (std::nothrow) MessageEnvelope());
  if (!envelope) return kStatusFailure;
  (void)envelope->Init(0);
  return Sealed(envelope.get(), TextOrEmpty(message), out, TextOrEmpty(userName),
                TextOrEmpty(keyFolder), TextOrEmpty(to), TextOrEmpty(cc), TextOrEmpty(bcc),
                TextOrEmpty(param), report);
}

void ReleaseMessageText(char** text) {
  if (text == nullptr) return;
  std::free(*text);
  *text = nullptr;
}

}  // namespace korvalin
