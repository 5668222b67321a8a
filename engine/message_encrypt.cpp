// EncryptMessage: plain message -> destinations and parameter appended -> transfer character set
// -> master key layer -> user key layer -> armour, behind one comment line per key. The message
// goes through every step a piece at a time: no step holds more than a piece of it.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "platform/large_buffer.h"
#include "platform/secure_memory.h"
#include "engine/armour.h"
#include "engine/buffer_pool.h"
#include "engine/byte_kernels.h"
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
  return text != nullptr ? std::string_view(text, TextLength(text)) : std::string_view();
}

// LineFeeds counts the line feeds of |text|.
size_t LineFeeds(std::string_view text) {
  return CountByte(reinterpret_cast<const uint8_t*>(text.data()), text.size(), '\n');
}

// TextOut takes the encrypted text: first its whole size, then its bytes in order.
class TextOut {
 public:
  virtual ~TextOut() = default;
  virtual bool Reserve(size_t total) = 0;
  virtual bool Put(const uint8_t* text, size_t n) = 0;
  // Claim gives the next |n| bytes of the text, to be written in place, or null when the text
  // goes on piece by piece.
  virtual uint8_t* Claim(size_t /*n*/) { return nullptr; }
};

// SinkOut hands the text on to a caller's sink.
class SinkOut : public TextOut {
 public:
  explicit SinkOut(const MessageTextSink& sink) : sink_(sink) {}
  bool Reserve(size_t) override { return true; }
  bool Put(const uint8_t* text, size_t n) override { return sink_(text, n); }

 private:
  const MessageTextSink& sink_;
};

// HeapOut builds the text in one NUL-terminated buffer (the process's pool of large blocks, or
// the C heap), which outlives the envelope and goes back through ReleaseMessageText.
class HeapOut : public TextOut {
 public:
  ~HeapOut() override { BufferPool::ReleaseBlock(text_); }
  bool Reserve(size_t total) override {
    text_ = static_cast<char*>(BufferPool::NewBlock(total + 1));
    if (text_ == nullptr) return false;
    total_ = total;
    return true;
  }
  bool Put(const uint8_t* text, size_t n) override {
    if (text_ == nullptr || n > total_ - used_) return false;
    std::memcpy(text_ + used_, text, n);
    used_ += n;
    return true;
  }
  uint8_t* Claim(size_t n) override {
    if (text_ == nullptr || n > total_ - used_) return nullptr;
    uint8_t* place = reinterpret_cast<uint8_t*>(text_ + used_);
    used_ += n;
    return place;
  }
  // Release hands out the text once all of it came; null otherwise.
  char* Release() {
    if (text_ == nullptr || used_ != total_) return nullptr;
    text_[total_] = '\0';
    char* text = text_;
    text_ = nullptr;
    return text;
  }

 private:
  char* text_ = nullptr;
  size_t total_ = 0;
  size_t used_ = 0;
};

// The plain message is converted, enciphered and armoured in pieces of this size.
constexpr size_t kPiece = 64 << 10;

// Work holds the large state of one encryption, off the stack.
struct Work {
  uint8_t piece[kPiece];
  ArmourEncoder encoder;
  EncryptionKeyStream master;
  EncryptionKeyStream user;
};

// Pass carries the plain message through the transfer character set, both key layers and the
// armour, a piece at a time.
class Pass {
 public:
  explicit Pass(Work* work) : work_(work) {}

  // Take converts |bytes| into the piece, sealing each full piece.
  bool Take(std::string_view bytes) {
    while (!bytes.empty()) {
      const size_t k = bytes.size() < kPiece - used_ ? bytes.size() : kPiece - used_;
      used_ += WinToMacCopy(reinterpret_cast<const uint8_t*>(bytes.data()), k, work_->piece + used_);
      bytes.remove_prefix(k);
      if (used_ == kPiece && !Seal()) return false;
    }
    return true;
  }
  // Seal enciphers the piece under both keys and armours it.
  bool Seal() {
    if (used_ == 0) return true;
    status_ = work_->master.Combine(work_->piece, used_);
    if (status_ == kStatusOk) status_ = work_->user.Combine(work_->piece, used_);
    if (status_ != kStatusOk) return false;
    const bool added = work_->encoder.Add(work_->piece, used_);
    used_ = 0;
    if (!added) status_ = kStatusFailure;
    return added;
  }
  Status status() const { return status_; }

 private:
  Work* work_;
  size_t used_ = 0;
  Status status_ = kStatusOk;
};

// Sealed encrypts the message into |out|: the key comment lines, the line end, and the armour
// of the user key's block, whose data is the master key's block of the converted message.
Status Sealed(MessageEnvelope* envelope, std::string_view message, TextOut* out,
              std::string_view userName, std::string_view keyFolder, std::string_view to,
              std::string_view cc, std::string_view bcc, std::string_view param,
              KeyUseReport* report) {
  char year[20];
  envelope->YearText(year, sizeof year);

  // The message, its destinations block and the parameter; the conversion only drops line feeds,
  // so the converted length is known before the first piece.
  const std::string_view parts[] = {message, kDestBegin, to, ",", cc, ",", bcc, kDestEnd, param};
  size_t plainLength = 0;
  for (std::string_view part : parts) {
    const size_t kept = part.size() - LineFeeds(part);
    if (kept > kMaxBufferSize - 2 * kKeyHeaderSize - plainLength) return kStatusNoMemory;
    plainLength += kept;
  }

  Attached<PadCipher> cipher;
  if (CreateAttached(envelope, &cipher) != kStatusOk) return kStatusFailure;

  // Both keys are found, locked and checked before either is used: a message is encrypted under
  // both keys or leaves both key files as they were. A key that is missing, whose path does not
  // fit, or whose name would reach outside the key folder is missing (-43).
  Attached<KeyFile> masterKey;
  Attached<KeyFile> userKey;
  // Made after the keys, so that its key streams are closed before the keys go.
  std::unique_ptr<Work> work(new (std::nothrow) Work());
  if (!work) return kStatusFailure;
  Status status = CreateAttached(envelope, &masterKey);
  if (status == kStatusOk) status = CreateAttached(envelope, &userKey);
  if (status != kStatusOk) return status;
  const Status masterFound = SetYearKeyPath(masterKey.get(), keyFolder, kMasterKeyName, year);
  const Status userFound = SetYearKeyPath(userKey.get(), keyFolder, userName, year);
  DescribeKeyUse(report, masterKey.get(), plainLength, userKey.get(),
                 plainLength + kKeyHeaderSize);
  if (masterFound != kStatusOk || userFound != kStatusOk) return kStatusMissingFile;
  KeyPairLock locks;
  status = locks.Acquire(masterKey.get(), plainLength, userKey.get(),
                         plainLength + kKeyHeaderSize, report);
  if (status != kStatusOk) return status;

  // The block's head: the user key's header, then the master key's header under user key
  // bytes. Each key's header is rewritten past the bytes this message takes before any is read.
  uint8_t head[2 * kKeyHeaderSize];
  char masterComment[kKeyCommentCapacity] = "";
  char userComment[kKeyCommentCapacity] = "";
  status = work->master.Begin(masterKey.get(), plainLength, head + kKeyHeaderSize);
  if (status != kStatusOk) return status;
  (void)cipher->GetKeyComment(masterComment, masterKey.get());
  status = work->user.Begin(userKey.get(), plainLength + kKeyHeaderSize, head);
  if (status != kStatusOk) return status;
  (void)cipher->GetKeyComment(userComment, userKey.get());
  locks.Release();  // both headers are rewritten and on the disk; the bytes are this call's
  status = work->user.Combine(head + kKeyHeaderSize, kKeyHeaderSize);
  if (status != kStatusOk) return status;

  Attached<ArmorCodec> codec;
  status = CreateAttached(envelope, &codec);
  if (status != kStatusOk) return status;
  const size_t blockLength = plainLength + sizeof head;
  size_t armourLength = 0;
  status = codec->EncodedSize(blockLength, &armourLength);
  if (status != kStatusOk) return status;
  const char* lineEnd = envelope->LineEnd();
  const size_t headLength = std::strlen(masterComment) + std::strlen(userComment) + std::strlen(lineEnd);
  if (armourLength > kMaxBufferSize - 1 - headLength) return kStatusNoMemory;
  if (!out->Reserve(headLength + armourLength)) return kStatusNoMemory;

  const auto put = [out](const char* text) {
    return out->Put(reinterpret_cast<const uint8_t*>(text), std::strlen(text));
  };
  if (!put(masterComment) || !put(userComment) || !put(lineEnd)) return kStatusFailure;
  // The armour goes straight into a text held whole, else piece by piece to the sink.
  uint8_t* const place = out->Claim(armourLength);
  status = place != nullptr ? work->encoder.BeginInto(envelope, blockLength, place)
                            : work->encoder.Begin(envelope, blockLength,
                                                  [out](const uint8_t* text, size_t n) { return out->Put(text, n); });
  if (status != kStatusOk) return status;
  if (!work->encoder.Add(head, sizeof head)) return kStatusFailure;
  Pass pass(work.get());
  for (std::string_view part : parts) {
    if (!pass.Take(part)) return pass.status();
  }
  if (!pass.Seal()) return pass.status();
  return work->encoder.Finish() ? kStatusOk : kStatusFailure;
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
  HeapOut text;
  const Status status = Sealed(envelope.get(), TextOrEmpty(message), &text, TextOrEmpty(userName),
                               TextOrEmpty(keyFolder), TextOrEmpty(to), TextOrEmpty(cc),
                               TextOrEmpty(bcc), TextOrEmpty(param), report);
  if (status != kStatusOk) return status;
  *out = text.Release();
  return *out != nullptr ? kStatusOk : kStatusFailure;
}

Status EncryptMessageTo(std::string_view message, std::string_view userName,
                        std::string_view keyFolder, std::string_view to, std::string_view cc,
                        std::string_view bcc, std::string_view param, KeyUseReport* report,
                        const MessageTextSink& sink) {
  std::unique_ptr<MessageEnvelope> envelope(new (std::nothrow) MessageEnvelope());
  if (!envelope) return kStatusFailure;
  (void)envelope->Init(0);
  SinkOut out(sink);
  return Sealed(envelope.get(), message, &out, userName, keyFolder, to, cc, bcc, param, report);
}

void ReleaseMessageText(char** text) {
  if (text == nullptr) return;
  BufferPool::ReleaseBlock(*text);
  *text = nullptr;
}

}  // namespace korvalin
