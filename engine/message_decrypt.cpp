// DecryptMessage: armour -> outer layer -> inner layer (each with the key its block header names)
// -> Windows character set -> body and tail, split at the first destinations marker.
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "platform/large_buffer.h"
#include "platform/secure_memory.h"
#include "engine/armour.h"
#include "engine/byte_kernels.h"
#include "engine/buffer_pool.h"
#include "engine/envelope.h"
#include "engine/message.h"
#include "engine/owned.h"
#include "engine/pad_cipher.h"

namespace korvalin {

namespace {

// UpToNul is |text| before its first NUL byte, found by the armour's byte search (the 32-bit
// Windows C library's memchr goes a byte at a time over the megabytes of a message).
std::string_view UpToNul(std::string_view text) {
  const int64_t at = FindPattern(reinterpret_cast<const uint8_t*>(text.data()), text.size(), std::string_view("\0", 1));
  return at < 0 ? text : text.substr(0, static_cast<size_t>(at));
}

// ConvertedText hands out |length| Mac bytes converted to the Windows form (MacToWin) as a
// NUL-terminated text from BufferPool::NewBlock; no bytes give the empty text. Null when memory
// is short.
char* ConvertedText(const uint8_t* bytes, size_t length) {
  const size_t converted = length == 0 ? 0 : MacToWinLength(bytes, length);
  if (converted > kMaxBufferSize - 1) return nullptr;
  char* text = static_cast<char*>(BufferPool::NewBlock(converted + 1));
  if (text == nullptr) return nullptr;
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
  const Status status = Opened(envelope.get(), UpToNul(text), &outer, &plain,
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
      BufferPool::ReleaseBlock(tailText);
      return kStatusNoMemory;
    }
    *body = bodyText;
    if (tail != nullptr) {
      *tail = tailText;
    } else {
      BufferPool::ReleaseBlock(tailText);
    }
    return kStatusOk;
  });
}

namespace {

// LayerPieces removes one pad-cipher layer from a block handed over in pieces: it reads the
// block's 224-byte header, then deciphers the data in pieces of kLayerPiece with the key bytes of
// the key file the header names, from the header's position on (cyclically, as DecryptInPlace
// does), and hands each deciphered piece on. The first failure sticks; later bytes are dropped.
class LayerPieces {
 public:
  using Next = std::function<void(const uint8_t* data, size_t n)>;
  static constexpr size_t kLayerPiece = 512 << 10;

  LayerPieces(MessageEnvelope* envelope, PadCipher* cipher, Next next)
      : envelope_(envelope), cipher_(cipher), next_(std::move(next)) {}

  // The piece holds the block once deciphered, the stream its key bytes: both are wiped when
  // they go, and the key bytes are kept out of swap.
  bool Make() { return piece_.Allocate(kLayerPiece) && stream_.Allocate(kLayerPiece, true); }

  void Add(const uint8_t* data, size_t n) {
    while (n > 0 && status_ == kStatusOk) {
      if (headerHave_ < kKeyHeaderSize) {
        const size_t k = n < kKeyHeaderSize - headerHave_ ? n : kKeyHeaderSize - headerHave_;
        std::memcpy(header_ + headerHave_, data, k);
        headerHave_ += k;
        data += k;
        n -= k;
        if (headerHave_ == kKeyHeaderSize) OpenKey();
        continue;
      }
      const size_t k = n < kLayerPiece - used_ ? n : kLayerPiece - used_;
      std::memcpy(piece_.get() + used_, data, k);
      used_ += k;
      data += k;
      n -= k;
      if (used_ == kLayerPiece) Decipher();
    }
  }

  // Finish deciphers what waits: the status DecryptInPlace gives for the whole block.
  Status Finish() {
    if (status_ != kStatusOk) return status_;
    if (headerHave_ < kKeyHeaderSize) return kStatusNoArmour;
    // A block without data still has its key's header and range checked.
    if (used_ > 0 || done_ == 0) Decipher();
    return status_;
  }

 private:
  void OpenKey() {
    KeyHeader header = KeyHeaderFromFile(header_);
    if (header.version != kKeyVersion) {
      status_ = kStatusBadVersion;
      return;
    }
    position_ = header.keyPosition;
    key_.reset(envelope_->OpenKeyForHeader(&header));
    if (!key_ || key_->Exists() != kStatusOk) status_ = kStatusNoBlockKey;
  }

  void Decipher() {
    uint8_t keyHeader[kKeyHeaderSize];
    // Past the first piece the position runs on within the key's length, wrapping at its end.
    int32_t position = position_;
    if (done_ > 0) {
      position = static_cast<int32_t>((static_cast<uint64_t>(position_) + done_) % static_cast<uint64_t>(keyLength_));
    }
    status_ = cipher_->MakeKeystreamInto(keyHeader, stream_.get(), used_, key_.get(), position, false);
    if (status_ != kStatusOk) return;
    keyLength_ = KeyHeaderFromFile(keyHeader).keyLength;
    XorInto(piece_.get(), stream_.get(), used_);
    done_ += used_;
    next_(piece_.get(), used_);
    used_ = 0;
  }

  MessageEnvelope* envelope_;
  PadCipher* cipher_;
  Next next_;
  Status status_ = kStatusOk;
  uint8_t header_[kKeyHeaderSize] = {};
  size_t headerHave_ = 0;
  Attached<KeyFile> key_;
  int32_t position_ = 0;
  int32_t keyLength_ = 1;
  uint64_t done_ = 0;  // data bytes deciphered
  platform::SecretArray piece_;
  platform::SecretArray stream_;
  size_t used_ = 0;
};

// BodySplit takes the plain message in pieces: the bytes before the first "#DESTBEGIN#" go to
// the body, converted to the Windows form, the rest is kept as the tail. The last bytes of a
// piece wait in case the marker begins among them.
class BodySplit {
 public:
  explicit BodySplit(const MessageTextSink& body) : body_(body) {}

  void Add(const uint8_t* data, size_t n) {
    if (refused_) return;
    if (inTail_) {
      tail_.append(reinterpret_cast<const char*>(data), n);
      return;
    }
    constexpr size_t kHold = sizeof kDestBegin - 2;
    const std::string_view marker(kDestBegin);
    // A marker that begins among the waiting bytes.
    if (!held_.empty()) {
      platform::SecretString joined(held_);
      joined.append(reinterpret_cast<const char*>(data), n < kHold ? n : kHold);
      const size_t at = joined.find(marker);
      if (at != std::string::npos && at < held_.size()) {
        Emit(reinterpret_cast<const uint8_t*>(held_.data()), at);
        inTail_ = true;
        tail_.assign(held_, at);
        tail_.append(reinterpret_cast<const char*>(data), n);
        held_.clear();
        return;
      }
    }
    const size_t at = std::string_view(reinterpret_cast<const char*>(data), n).find(marker);
    if (at != std::string_view::npos) {
      Emit(reinterpret_cast<const uint8_t*>(held_.data()), held_.size());
      held_.clear();
      Emit(data, at);
      inTail_ = true;
      tail_.assign(reinterpret_cast<const char*>(data) + at, n - at);
      return;
    }
    if (held_.size() + n <= kHold) {
      held_.append(reinterpret_cast<const char*>(data), n);
      return;
    }
    // Everything but the last kHold bytes of the waiting ones and the piece goes out.
    if (n >= kHold) {
      Emit(reinterpret_cast<const uint8_t*>(held_.data()), held_.size());
      Emit(data, n - kHold);
      held_.assign(reinterpret_cast<const char*>(data) + n - kHold, kHold);
    } else {
      const size_t out = held_.size() + n - kHold;
      Emit(reinterpret_cast<const uint8_t*>(held_.data()), out);
      held_.erase(0, out);
      held_.append(reinterpret_cast<const char*>(data), n);
    }
  }

  // Finish sends the waiting bytes (no marker began among them); false when the body refused a
  // piece or memory ran short.
  bool Finish() {
    if (!inTail_) Emit(reinterpret_cast<const uint8_t*>(held_.data()), held_.size());
    held_.clear();
    return !refused_;
  }
  bool refused() const { return refused_; }
  // The status of a refusal: -7 when memory ran short, -1 when the body refused a piece.
  Status failure() const { return noMemory_ ? kStatusNoMemory : kStatusFailure; }
  const platform::SecretString& tail() const { return tail_; }

 private:
  // Emit converts |n| bytes and hands them to the body, in pieces that hold whole CR LF pairs.
  void Emit(const uint8_t* data, size_t n) {
    constexpr size_t kPiece = 256 << 10;
    for (size_t at = 0; at < n && !refused_; at += kPiece) {
      const size_t k = n - at < kPiece ? n - at : kPiece;
      if (!converted_ && !converted_.Allocate(2 * kPiece)) {
        refused_ = noMemory_ = true;
        return;
      }
      const size_t length = MacToWinLength(data + at, k);
      MacToWinCopy(data + at, k, converted_.get());
      refused_ = !body_(converted_.get(), length);
    }
  }

  const MessageTextSink& body_;
  platform::SecretArray converted_;  // the body's text in the Windows form, a piece at a time
  platform::SecretString held_;
  platform::SecretString tail_;
  bool inTail_ = false;
  bool refused_ = false;
  bool noMemory_ = false;
};

}  // namespace

Status DecryptMessageStreamed(std::string_view text, const char* keyFolder,
                              const MessageTextSink& body, char** tail) {
  *tail = nullptr;
  text = UpToNul(text);
  std::unique_ptr<MessageEnvelope> envelope(new (std::nothrow) MessageEnvelope());
  if (!envelope) return kStatusFailure;
  (void)envelope->Init(0);
  (void)envelope->SetKeyFolder(keyFolder != nullptr ? keyFolder : "");
  Attached<PadCipher> cipher;
  if (CreateAttached(envelope.get(), &cipher) != kStatusOk) return kStatusFailure;
  BodySplit split(body);
  LayerPieces inner(envelope.get(), cipher.get(), [&split](const uint8_t* d, size_t n) { split.Add(d, n); });
  LayerPieces outer(envelope.get(), cipher.get(), [&inner](const uint8_t* d, size_t n) { inner.Add(d, n); });
  std::unique_ptr<ArmourDecoder> decoder(new (std::nothrow) ArmourDecoder);
  if (!decoder || !inner.Make() || !outer.Make()) return kStatusNoMemory;
  decoder->Begin(envelope.get(), [&outer, &split](const uint8_t* d, size_t n) {
    outer.Add(d, n);
    return !split.refused();
  });
  constexpr size_t kTextPiece = 1 << 20;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  for (size_t at = 0; at < text.size() && !decoder->Ended(); at += kTextPiece) {
    const size_t k = text.size() - at < kTextPiece ? text.size() - at : kTextPiece;
    if (!decoder->Add(bytes + at, k)) break;
  }
  // The armour's status comes first, then each layer's, as when the block is held whole.
  Status status = decoder->Finish(nullptr);
  if (status == kStatusOk) status = outer.Finish();
  if (status == kStatusOk) status = inner.Finish();
  if (split.refused()) return split.failure();
  if (status != kStatusOk) return status;
  if (!split.Finish()) return split.failure();
  const platform::SecretString& plainTail = split.tail();
  *tail = ConvertedText(reinterpret_cast<const uint8_t*>(plainTail.data()), plainTail.size());
  return *tail == nullptr ? kStatusNoMemory : kStatusOk;
}

Status DecryptMessage(const char* text, char** body, const char* keyFolder, char** tail) {
  return DecryptMessageText(text != nullptr ? std::string_view(text, TextLength(text)) : std::string_view(), body,
                            keyFolder, tail);
}

}  // namespace korvalin
