// DecryptMessage: armour -> outer layer -> inner layer (each with the key its block header names)
// -> Windows character set -> body and tail, split at the first destinations marker.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "platform/large_buffer.h"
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

// Opened runs the steps after the envelope exists; its guards release every intermediate buffer
// and object on return. Outputs are stored only when the whole call succeeds. Both layers are
// removed where the block lies, and the body and the tail are converted straight into the texts
// handed out.
Status Opened(MessageEnvelope* envelope, std::string_view text, char** body, char** tail) {
  EnvelopeBuffer outer(envelope);
  {
    Attached<ArmorCodec> codec;
    Status status = CreateAttached(envelope, &codec);
    if (status != kStatusOk) return status;
    status = codec->Decode(reinterpret_cast<const uint8_t*>(text.data()), text.size(),
                           outer.out_data(), outer.out_size());
    if (status != kStatusOk) return status;
  }

  const uint8_t* plain = nullptr;
  size_t plainLength = 0;
  {
    Attached<PadCipher> cipher;
    if (CreateAttached(envelope, &cipher) != kStatusOk) return kStatusFailure;
    Status status = cipher->DecryptInPlace(outer.data(), outer.size());
    if (status != kStatusOk) return status;
    status = cipher->DecryptInPlace(outer.data() + kKeyHeaderSize, outer.size() - kKeyHeaderSize);
    if (status != kStatusOk) return status;
    plain = outer.data() + 2 * kKeyHeaderSize;
    plainLength = outer.size() - 2 * kKeyHeaderSize;
  }

  // The marker holds no carriage return, so the split falls at the same text before and after
  // the conversion.
  const size_t bodyLength = envelope->BodyLength(plain, plainLength);
  char* tailText = ConvertedText(plain + bodyLength, plainLength - bodyLength);
  if (tailText == nullptr) return kStatusNoMemory;
  char* bodyText = ConvertedText(plain, bodyLength);
  if (bodyText == nullptr) {
    std::free(tailText);
    return kStatusNoMemory;
  }
  *body = bodyText;
  if (tail != nullptr) {
    *tail = tailText;
  } else {
    std::free(tailText);
  }
  return kStatusOk;
}

}  // namespace

Status DecryptMessageText(std::string_view text, char** body, const char* keyFolder,
                          char** tail) {
  if (tail != nullptr) *tail = nullptr;
  if (body == nullptr) return kStatusFailure;
  *body = nullptr;
  std::unique_ptr<MessageEnvelope> envelope(new (std::nothrow) MessageEnvelope());
  if (!envelope) return kStatusFailure;
  (void)envelope->Init(0);
  // A folder too long for the envelope leaves it without one: every key then counts as missing.
  (void)envelope->SetKeyFolder(keyFolder != nullptr ? keyFolder : "");
  return Opened(envelope.get(), text.substr(0, text.find('\0')), body, tail);
}

Status DecryptMessage(const char* text, char** body, const char* keyFolder, char** tail) {
  return DecryptMessageText(text != nullptr ? std::string_view(text) : std::string_view(), body,
                            keyFolder, tail);
}

}  // namespace korvalin
