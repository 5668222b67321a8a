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

// SealBlock builds the plain message and enciphers it under both keys in one buffer: the text
// lies behind room for the two key headers, the master pass enciphers it in place behind its
// header, and the user pass enciphers that block in place behind its own. |block| receives the
// final block, |masterComment| and |userComment| the key comment lines (kKeyCommentCapacity
// bytes each), read after each key file was rewritten.
Status SealBlock(MessageEnvelope* envelope, std::string_view message, std::string_view userName,
                 std::string_view keyFolder, std::string_view to, std::string_view cc,
                 std::string_view bcc, std::string_view param, KeyUseReport* report,
                 EnvelopeBuffer* block, char* masterComment, char* userComment) {
  char year[20];
  envelope->YearText(year, sizeof year);

  constexpr size_t kHeads = 2 * kKeyHeaderSize;
  Status status = envelope->BuildDestinations(reinterpret_cast<const uint8_t*>(message.data()),
                                              message.size(), block->out_data(),
                                              block->out_size(), to, cc, bcc, param, kHeads);
  if (status != kStatusOk) return kStatusNoMemory;
  uint8_t* plainData = block->data() + kHeads;
  size_t plainLength = block->size() - kHeads;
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
  if (plainLength > kMaxBufferSize - kHeads) return kStatusNoMemory;
  DescribeKeyUse(report, masterKey.get(), plainLength, userKey.get(),
                 plainLength + kKeyHeaderSize);
  if (masterFound != kStatusOk || userFound != kStatusOk) return kStatusMissingFile;
  KeyPairLock locks;
  status = locks.Acquire(masterKey.get(), plainLength, userKey.get(),
                         plainLength + kKeyHeaderSize, report);
  if (status != kStatusOk) return status;

  status = cipher->EncryptLockedInPlace(block->data() + kKeyHeaderSize, plainLength,
                                        masterKey.get());
  if (status != kStatusOk) return status;
  (void)cipher->GetKeyComment(masterComment, masterKey.get());
  status = cipher->EncryptLockedInPlace(block->data(), plainLength + kKeyHeaderSize,
                                        userKey.get());
  if (status != kStatusOk) return status;
  (void)cipher->GetKeyComment(userComment, userKey.get());
  locks.Release();  // both headers are rewritten and on the disk
  *block->out_size() = plainLength + kHeads;  // the buffer keeps its allocation; Free ignores sizes
  return kStatusOk;
}

// Sealed makes the whole encrypted text in one buffer from the C heap: the key comment lines,
// the line end, and the armour written straight behind them.
Status Sealed(MessageEnvelope* envelope, std::string_view message, char** out,
              std::string_view userName, std::string_view keyFolder, std::string_view to,
              std::string_view cc, std::string_view bcc, std::string_view param,
              KeyUseReport* report) {
  EnvelopeBuffer block(envelope);
  char masterComment[kKeyCommentCapacity] = "";
  char userComment[kKeyCommentCapacity] = "";
  Status status = SealBlock(envelope, message, userName, keyFolder, to, cc, bcc, param, report,
                            &block, masterComment, userComment);
  if (status != kStatusOk) return status;

  Attached<ArmorCodec> codec;
  status = CreateAttached(envelope, &codec);
  if (status != kStatusOk) return status;
  size_t armourLength = 0;
  status = codec->EncodedSize(block.size(), &armourLength);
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
  codec->EncodeInto(block.data(), block.size(), reinterpret_cast<uint8_t*>(cursor));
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

Status EncryptMessageTo(std::string_view message, std::string_view userName,
                        std::string_view keyFolder, std::string_view to, std::string_view cc,
                        std::string_view bcc, std::string_view param, KeyUseReport* report,
                        const MessageTextSink& sink) {
  std::unique_ptr<MessageEnvelope> envelope(new (std::nothrow) MessageEnvelope());
  if (!envelope) return kStatusFailure;
  (void)envelope->Init(0);
  EnvelopeBuffer block(envelope.get());
  char masterComment[kKeyCommentCapacity] = "";
  char userComment[kKeyCommentCapacity] = "";
  Status status = SealBlock(envelope.get(), message, userName, keyFolder, to, cc, bcc, param,
                            report, &block, masterComment, userComment);
  if (status != kStatusOk) return status;
  const auto put = [&sink](const char* text) {
    return sink(reinterpret_cast<const uint8_t*>(text), std::strlen(text));
  };
  if (!put(masterComment) || !put(userComment) || !put(envelope->LineEnd())) return kStatusFailure;
  ArmourEncoder encoder;
  status = encoder.Begin(envelope.get(), block.size(), sink);
  if (status != kStatusOk) return status;
  return encoder.Add(block.data(), block.size()) && encoder.Finish() ? kStatusOk : kStatusFailure;
}

void ReleaseMessageText(char** text) {
  if (text == nullptr) return;
  std::free(*text);
  *text = nullptr;
}

}  // namespace korvalin
