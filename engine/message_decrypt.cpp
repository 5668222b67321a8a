// DecryptMessage: armour -> outer layer -> inner layer (each with the key its block header names)
// -> Windows character set -> body and tail, split at the first destinations marker.
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string_view>

#include "platform/large_buffer.h"
#include "platform/secure_memory.h"
#include "engine/armour.h"
#include "engine/envelope.h"
#include "engine/message.h"
#include "engine/owned.h"
#include "engine/pad_cipher.h"

namespace korvalin {

namespace {

// ConvertedText hands out |length| Mac bytes converted to the Windows form (MacToWin) as a
// NUL-terminated text from the C heap; no bytes give the empty text. Null when memory is short.
char* ConvertedText(const uint8_t* bytes, size_t length) {
  const size_t converted = length == 0 ? 0 : MacToWinLength(bytes, length);
  if (converted > kMaxBufferSize - 1) return nullptr;
  char* text = static_cast<char*>(std::malloc(converted + 1));
  if (text == nullptr) return nullptr;
  platform::AdviseLargeBuffer(text, converted + 1);
  if (length != 0) MacToWinCopy(bytes, length, reinterpret_cast<uint8_t*>(text));
  text[converted] = '\0';
  return text;
}

// Opened decodes the armour into |outer| and removes both layers where the block lies: the plain
// message is the |plainLength| bytes at *plain, of which the first *bodyLength are the body.
Status Opened(MessageEnvelope* envelope, std::string_view text, EnvelopeBuffer* outer,
              const uint8_t** plain, size_t* plainLength, size_t* bodyLength) {
  {
    Attached<ArmorCodec> codec;
    Status status = CreateAttached(envelope, &codec);
    if (status != kStatusOk) return status;
    status = codec->Decode(reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                           outer->out_data(), outer->out_size());
    if (status != kStatusOk) return status;
  }
  Attached<PadCipher> cipher;
  if (CreateAttached(envelope, &cipher) != kStatusOk) return kStatusFailure;
  Status status = cipher->DecryptInPlace(outer->data(), outer->size());
  if (status != kStatusOk) return status;
  status = cipher->DecryptInPlace(outer->data() + kKeyHeaderSize, outer->size() - kKeyHeaderSize);
  if (status != kStatusOk) return status;
  *plain = outer->data() + 2 * kKeyHeaderSize;
  *plainLength = outer->size() - 2 * kKeyHeaderSize;
  // The marker holds no carriage return, so the split falls at the same text before and after
  // the conversion.
  *bodyLength = envelope->BodyLength(*plain, *plainLength);
  return kStatusOk;
}

// Opening gives the decrypted plain message and where its body ends to |use|, and returns what
// |use| returns. The envelope of the call (with |keyFolder|; a folder too long for it leaves it
// without one: every key then counts as missing) and the block live until |use| is done.
using PlainUse = std::function<Status(const uint8_t* plain, size_t plainLength, size_t bodyLength)>;
Status Opening(std::string_view text, const char* keyFolder, const PlainUse& use) {
  std::unique_ptr<MessageEnvelope> envelope(new (std::nothrow) MessageEnvelope());
  if (!envelope) return kStatusFailure;
  (void)envelope->Init(0);
  (void)envelope->SetKeyFolder(keyFolder != nullptr ? keyFolder : "");
  EnvelopeBuffer outer(envelope.get());
  const uint8_t* plain = nullptr;
  size_t plainLength = 0;
  size_t bodyLength = 0;
  const Status status = Opened(envelope.get(), text.substr(0, text.find('\0')), &outer, &plain,
                               &plainLength, &bodyLength);
  return status != kStatusOk ? status : use(plain, plainLength, bodyLength);
}

}  // namespace

Status DecryptMessageText(std::string_view text, char** body, const char* keyFolder,
                          char** tail) {
  if (tail != nullptr) *tail = nullptr;
  if (body == nullptr) return kStatusFailure;
  *body = nullptr;
  return Opening(text, keyFolder, [&](const uint8_t* plain, size_t plainLength, size_t bodyLength) {
    // Body and tail are converted straight into the texts handed out.
    char* tailText = ConvertedText(plain + bodyLength, plainLength - bodyLength);
    if (tailText == nullptr) return kStatusNoMemory;
    char* bodyText = ConvertedText(plain, bodyLength);
    if (bodyText == nullptr) {
      platform::FreeWiped(tailText);
      return kStatusNoMemory;
    }
    *body = bodyText;
    if (tail != nullptr) {
      *tail = tailText;
    } else {
      platform::FreeWiped(tailText);
    }
    return kStatusOk;
  });
}

Status DecryptMessageTo(std::string_view text, const char* keyFolder,
                        const MessageTextSink& body, char** tail) {
  *tail = nullptr;
  return Opening(text, keyFolder, [&](const uint8_t* plain, size_t plainLength, size_t bodyLength) {
    *tail = ConvertedText(plain + bodyLength, plainLength - bodyLength);
    if (*tail == nullptr) return kStatusNoMemory;
    // A piece converts into at most twice its size; every CR LF it makes stays within it. Large
    // pieces keep the sink's calls (and its writes) few.
    constexpr size_t kPiece = 256 << 10;
    const size_t room = 2 * (bodyLength < kPiece ? bodyLength : kPiece);
    std::unique_ptr<uint8_t[]> converted(room != 0 ? new (std::nothrow) uint8_t[room] : nullptr);
    if (room != 0 && !converted) {
      ReleaseMessageText(tail);
      return kStatusNoMemory;
    }
    const platform::WipeOnExit wipeConverted(converted.get(), room);
    for (size_t at = 0; at < bodyLength; at += kPiece) {
      const size_t k = bodyLength - at < kPiece ? bodyLength - at : kPiece;
      const size_t n = MacToWinLength(plain + at, k);
      MacToWinCopy(plain + at, k, converted.get());
      if (!body(converted.get(), n)) {
        ReleaseMessageText(tail);
        return kStatusFailure;
      }
    }
    return kStatusOk;
  });
}

Status DecryptMessage(const char* text, char** body, const char* keyFolder, char** tail) {
  return DecryptMessageText(text != nullptr ? std::string_view(text) : std::string_view(), body,
                            keyFolder, tail);
}

}  // namespace korvalin
