// DecryptMessage: armour -> outer layer -> inner layer (each with the key its block header names)
// -> Windows character set -> body and tail, split at the first destinations marker.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "platform/large_buffer.h"
#include "engine/armour.h"
#include "engine/envelope.h"
#include "engine/message.h"
#include "engine/owned.h"
#include "engine/pad_cipher.h"

namespace korvalin {

namespace {

// CopyText hands out |length| bytes as a NUL-terminated text from the C heap; no buffer (an
// empty part) gives the empty text. Null when memory is short.
char* CopyText(const uint8_t* bytes, size_t length) {
  if (length > kMaxBufferSize - 1) return nullptr;
  char* text = static_cast<char*>(std::malloc(length + 1));
  if (text == nullptr) return nullptr;
  platform::AdviseLargeBuffer(text, length + 1);
  if (length != 0) std::memcpy(text, bytes, length);
  text[length] = '\0';
  return text;
}

// Opened runs the steps after the envelope exists; its guards release every intermediate buffer
// and object on return. Outputs are stored only when the whole call succeeds.
Status Opened(MessageEnvelope* envelope, const char* text, char** body, char** tail) {
  EnvelopeBuffer outer(envelope);
  {
    Attached<ArmorCodec> codec;
    Status status = CreateAttached(envelope, &codec);
    if (status != kStatusOk) return status;
    status = codec->Decode(reinterpret_cast<const uint8_t*>(text), std::strlen(text),
                           outer.out_data(), outer.out_size());
    if (status != kStatusOk) return status;
  }

  EnvelopeBuffer plain(envelope);
  {
    Attached<PadCipher> cipher;
    if (CreateAttached(envelope, &cipher) != kStatusOk) return kStatusFailure;
    EnvelopeBuffer inner(envelope);
    Status status = cipher->Decrypt(outer.data(), outer.size(), inner.out_data(), inner.out_size());
    if (status != kStatusOk) return status;
    outer.reset();
    status = cipher->Decrypt(inner.data(), inner.size(), plain.out_data(), plain.out_size());
    if (status != kStatusOk) return status;
  }

  // MacToWin may hand out a longer buffer in place of the old one; the guard takes back whichever
  // buffer holds the text afterwards.
  uint8_t* plainData = plain.data();
  size_t plainLength = plain.size();
  (void)plain.release();
  const Status converted = envelope->MacToWin(&plainData, &plainLength);
  *plain.out_data() = plainData;
  *plain.out_size() = plainLength;
  if (converted != kStatusOk) return converted;

  // Body and tail are copied straight from the converted text, split at the first marker.
  const size_t bodyLength = envelope->BodyLength(plain.data(), plain.size());
  char* tailText = CopyText(plain.data() + bodyLength, plain.size() - bodyLength);
  if (tailText == nullptr) return kStatusNoMemory;
  char* bodyText = CopyText(plain.data(), bodyLength);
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

Status DecryptMessage(const char* text, char** body, const char* keyFolder, char** tail) {
  if (tail != nullptr) *tail = nullptr;
  if (body == nullptr) return kStatusFailure;
  *body = nullptr;
  std::unique_ptr<MessageEnvelope> envelope(new (std::nothrow) MessageEnvelope());
  if (!envelope) return kStatusFailure;
  (void)envelope->Init(0);
  // A folder too long for the envelope leaves it without one: every key then counts as missing.
  (void)envelope->SetKeyFolder(keyFolder != nullptr ? keyFolder : "");
  return Opened(envelope.get(), text != nullptr ? text : "", body, tail);
}

}  // namespace korvalin
