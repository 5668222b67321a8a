/*
 * Runs a session with a card through the loaded library: it opens a connection, reads
 * certificates, authenticates the holder and signs texts. SignerOpen must succeed first, because
 * the reading, authenticating and signing methods refuse a zero handle_. They share context_,
 * which the library fills and gets back on later calls. A non-zero library status ends the method
 * and is passed up unchanged, while kStatusFailure marks a refusal made here. The free functions
 * at the end prepare the text for its digest and convert between bytes and text.
 */
#include "signature/card_signer.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "base/byte_reader.h"
#include "base/hex.h"
#include "mail/codecs.h"
#include "mail/sha1.h"
#include "platform/secure_memory.h"

namespace korvalin {
namespace {

// AsStatus passes a card library status up as the positive number it is.
Status AsStatus(CardStatus status) { return static_cast<Status>(status); }

// ClearText makes |text| the empty text when it has room for the NUL.
void ClearText(char* text, size_t capacity) {
  if (text != nullptr && capacity > 0) text[0] = '\0';
}

// TextLengthUpTo is strlen, stopping once it passes |limit|: a text longer than a limit is
// refused without being walked to its end.
size_t TextLengthUpTo(const char* text, size_t limit) {
  // The result is at most limit + 1, which callers test with "> limit": for a limit of 4, "1234"
  // gives 4 and "123456" gives 5. The byte at text[limit] may be read, so it must exist unless a
  // NUL comes earlier.
  size_t n = 0;
  while (n <= limit && text[n] != '\0') ++n;
  return n;
}

// The bytes above 127 that NormalizeForDigest keeps as they are: é, è, à, ç and ù in Windows-1252.
bool IsFoldedLetter(uint8_t byte) {
  return byte == 0xE9 || byte == 0xE8 || byte == 0xE0 || byte == 0xE7 || byte == 0xF9;
}

// Appender copies pieces into a fixed area and remembers when one did not fit.
class Appender {
 public:
  Appender(char* area, size_t capacity) : area_(area), capacity_(capacity) {}
  void Add(const char* bytes, size_t n) {
    // used_ stays below capacity_, so the subtraction cannot wrap and Finish has a byte for the
    // NUL. With capacity 10 and 6 used, 3 bytes fit and 4 are refused. After one refusal later
    // pieces are refused too, even short ones, so the text never has a gap.
    if (!fits_ || n >= capacity_ - used_) {  // the NUL needs one byte more
      fits_ = false;
      return;
    }
    std::memcpy(area_ + used_, bytes, n);
    used_ += n;
  }
  void Add(const char* text) { Add(text, std::strlen(text)); }
  // Finish ends the text with its NUL; false when a piece did not fit.
  bool Finish() {
    if (fits_) area_[used_] = '\0';
    return fits_;
  }

 private:
  char* area_;
  size_t capacity_;  // > 0
  size_t used_ = 0;
  bool fits_ = true;
};

}  // namespace

Status CardSigner::SignerOpen() {
  std::memcpy(resourceName_, kCardResourceName, sizeof kCardResourceName);
  certificateRead_ = 0;
  certificateLength_ = 0;
  if (!library_.IsLoaded() && library_.Load() != kStatusOk) {
    handle_ = 0;
    return kStatusFailure;
  }
  CardStatus status = 0;
  // Each attempt uses a new label, the prefix followed by 0, 1, 2 and so on, until the library
  // accepts one. If none is accepted, the caller gets the status of the last attempt.
  for (int attempt = 0; attempt < kOpenAttempts; ++attempt) {
    // The number in a byte: the compiler then sees that the label always fits.
    static_assert(kOpenAttempts <= 256);
    std::snprintf(connectionLabel_, sizeof connectionLabel_, "%s%d", kConnectionLabelPrefix,
                  static_cast<uint8_t>(attempt));
    handle_ = 0;
    uint8_t value[kCardValueSize] = {};
    status = library_.open(resourceName_, connectionLabel_, value, &handle_, &openOutput_);
    if (status == 0) break;
  }
  // The library may have written a handle even while refusing; zero makes the later methods fail
  // early.
  if (status != 0) handle_ = 0;
  connected_ = status == 0;
  return AsStatus(status);
}

Status CardSigner::SignerClose() {
  if (!library_.IsLoaded()) return kStatusFailure;
  uint8_t value[kCardValueSize] = {};
  const Status status = AsStatus(library_.close(handle_, value));
  // After a refused close connected_ stays set, so EndConnection will try again.
  if (status == kStatusOk) connected_ = false;
  return status;
}

// Can be called at any time: without a connection it reports success, where SignerClose would fail
// or call the library.
Status CardSigner::EndConnection() {
  if (!connected_ || !library_.IsLoaded()) return kStatusOk;
  return SignerClose();
}

// The information itself is dropped; callers need the status and the context_ that this call fills
// for the operations after it.
Status CardSigner::ReadCardInformation() {
  uint8_t info[kCardInfoCapacity];
  uint16_t statusWord = 0;
  uint16_t length = kCardInfoCapacity;
  return AsStatus(library_.readInfo(handle_, 0, context_, &statusWord, &length, info));
}

Status CardSigner::ReadAuthCertificate(char* text, size_t capacity) {
  return ReadCertificate(kAuthCertificateSelector, text, capacity);
}

Status CardSigner::ReadCertificate(char selector, char* text, size_t capacity) {
  ClearText(text, capacity);
  if (handle_ == 0 || text == nullptr) return kStatusFailure;
  Status status = ReadCardInformation();
  if (status != kStatusOk) return status;
  uint16_t statusWord = 0;
  uint16_t length = kCertificateCapacity;
  status = AsStatus(library_.readCertificate(handle_, selector, &length,
                                             certificate_, context_, &statusWord));
  if (status != kStatusOk) return status;
  // Two digits per byte plus the NUL must fit: 1,000 bytes need a capacity of at least 2,001. The
  // check comes before ToHexText, which is given no capacity.
  if (length > kMaxReadCertificateSize || 2 * static_cast<size_t>(length) >= capacity) {
    return kStatusFailure;
  }
  ToHexText(certificate_, length, text);
  certificateLength_ = length;
  certificateRead_ = 1;
  return kStatusOk;
}

// Has the card answer its own authentication data once the PIN is accepted, then lets the library
// check that answer against the caller's certificate. Status 0 therefore means that both the PIN
// and the certificate matched. The arguments are checked before the first card call, so an empty
// or overlong PIN is never presented.
Status CardSigner::AuthenticateHolder(const char* certificateHex, const char* pin) {
  if (handle_ == 0 || pin == nullptr || pin[0] == '\0') return kStatusFailure;
  if (TextLengthUpTo(pin, kMaxPinLength) > kMaxPinLength) return kStatusFailure;
  if (certificateHex == nullptr) certificateHex = "";
  const size_t hexLength = TextLengthUpTo(certificateHex, kMaxCertificateHexLength);
  if (hexLength > kMaxCertificateHexLength) return kStatusFailure;

  Status status = ReadCardInformation();
  if (status != kStatusOk) return status;
  uint16_t statusWord = 0;
  status = AsStatus(library_.presentPin(handle_, pin, context_, &statusWord));
  if (status != kStatusOk) return status;
  uint8_t data[kCardAuthDataCapacity] = {};
  uint16_t dataLength = 0;
  status = AsStatus(library_.authData(handle_, &dataLength, data, context_));
  if (status != kStatusOk) return status;
  // The library sets this length, and the next calls use it as the number of bytes to read from
  // data.
  if (dataLength > kCardAuthDataCapacity) return kStatusFailure;
  uint8_t answer[kCardAnswerCapacity] = {};
  uint16_t answerLength = kCardAnswerCapacity;
  status = AsStatus(library_.answer(handle_, dataLength, data, &answerLength, answer, context_,
                                    &statusWord));
  if (status != kStatusOk) return status;
  if (answerLength > kCardAnswerCapacity) return kStatusFailure;

  // At most 20,000 bytes and the NUL: kept off the stack of a host thread.
  std::unique_ptr<uint8_t[]> certificate(new (std::nothrow) uint8_t[hexLength / 2 + 1]);
  if (certificate == nullptr) return kStatusNoMemory;
  size_t certificateLength = 0;
  FromHexText(certificateHex, certificate.get(), &certificateLength);
  // The cast loses nothing: 20,000 bytes at most is below 65,536.
  return AsStatus(library_.check(handle_, static_cast<uint16_t>(certificateLength),
                                 certificate.get(), dataLength, data, answerLength, answer,
                                 context_));
}

// Writes the text followed by a block with the holder's name and the signature in base64. The two
// unnamed arguments are ignored. The output is cleared before data is read, so the two must not
// share a buffer.
Status CardSigner::SignText(const char* data, char* text, size_t capacity, const char*,
                            int32_t, const char* pin) {
  ClearText(text, capacity);
  if (handle_ == 0 || text == nullptr || capacity == 0) return kStatusFailure;
  if (data == nullptr) data = "";
  if (pin == nullptr) pin = "";
  if (TextLengthUpTo(pin, kMaxPinLength) > kMaxPinLength) return kStatusFailure;

  // Without a PIN the card is asked only to sign, and holderText_ keeps the name read by the last
  // call that gave one.
  if (pin[0] != '\0') {
    Status status = ReadCardInformation();
    if (status != kStatusOk) return status;
    uint16_t statusWord = 0;
    status = AsStatus(library_.presentPin(handle_, pin, context_, &statusWord));
    if (status != kStatusOk) return status;
    status = AsStatus(library_.readHolder(handle_, holderRecord_, context_, &statusWord));
    if (status != kStatusOk) return status;
    ByteReader record(holderRecord_, sizeof holderRecord_);
    if (!record.Skip(kHolderTextOffset) || !record.CopyBytes(holderText_, kHolderTextSize)) {
      return kStatusFailure;  // cannot happen: the field lies inside the record
    }
    // This NUL also bounds the TextLengthUpTo scan below when the name fills the whole field.
    holderText_[kHolderTextSize] = '\0';
  }

  const size_t length = std::strlen(data);
  if (length >= SIZE_MAX - 1) return kStatusNoMemory;
  // Normalising only drops or replaces bytes, so the source length plus the NUL is always enough.
  std::unique_ptr<char[]> normalised(new (std::nothrow) char[length + 1]);
  if (normalised == nullptr) return kStatusNoMemory;
  size_t normalisedLength = 0;
  (void)NormalizeForDigest(data, length, normalised.get(), &normalisedLength);
  uint8_t digest[kSha1DigestSize];
  (void)Sha1OfText(normalised.get(), digest);
  // The normalised copy is the text itself: wiped before it goes.
  platform::SecureWipe(normalised.get(), length + 1);
  normalised.reset();

  uint8_t signature[kSignatureCapacity] = {};
  uint16_t signatureLength = kSignatureCapacity;
  uint16_t statusWord = 0;
  const Status status =
      AsStatus(library_.sign(handle_, kSha1DigestSize, digest, &signatureLength, signature,
                             context_, &statusWord));
  if (status != kStatusOk) return status;
  // Checked before the library's length decides how many bytes ToBase64 reads.
  if (signatureLength > kMaxSignatureSize) return kStatusFailure;
  char base64[kMaxSignatureBase64 + 1];
  size_t base64Length = 0;
  if (ToBase64(signature, signatureLength, base64, sizeof base64, &base64Length) != kStatusOk) {
    return kStatusFailure;
  }

  // The holder field is NUL-free only as far as the card wrote it: stop at a NUL, then drop
  // the trailing spaces.
  size_t holderLength = TextLengthUpTo(holderText_, kHolderTextSize);
  while (holderLength > 0 && holderText_[holderLength - 1] == ' ') --holderLength;

  Appender out(text, capacity);
  // The original text goes out, not the normalised copy that was signed; whoever checks the
  // signature must normalise it the same way.
  out.Add(data, length);
  out.Add(kSignBlockStart);
  out.Add(kSignHolderPrefix);
  out.Add(holderText_, holderLength);
  out.Add(kSignLineEnd);
  out.Add(base64, base64Length);
  out.Add(kSignBlockEnd);
  // A text cut short is never handed back: the pieces already copied are cleared.
  if (!out.Finish()) {
    ClearText(text, capacity);
    return kStatusFailure;
  }
  return kStatusOk;
}

// Gives the form of a text that is signed, so that CRLF or CR line ends and outer blanks do not
// change the digest. " A\r\nB \r\n" becomes "A\rB": the leading space is skipped, each LF after a
// CR is dropped, then the trailing CR and space go. A lone LF inside the text or at its end is
// kept.
Status NormalizeForDigest(const char* source, size_t length, char* normalised,
                          size_t* normalisedLength) {
  const auto* in = reinterpret_cast<const uint8_t*>(source);
  size_t i = 0;
  while (i < length && (in[i] == ' ' || in[i] == '\r' || in[i] == '\n')) ++i;
  size_t n = 0;
  for (; i < length; ++i) {
    uint8_t byte = in[i];
    if (byte == '\n' && i > 0 && in[i - 1] == '\r') continue;
    // Works byte by byte, so the encoding matters: é stays 0xE9 in Windows-1252, but its UTF-8
    // bytes C3 A9 become FF FF.
    if (byte >= 128 && !IsFoldedLetter(byte)) byte = 0xFF;
    normalised[n++] = static_cast<char>(byte);
  }
  while (n > 0 && (normalised[n - 1] == ' ' || normalised[n - 1] == '\r')) --n;
  normalised[n] = '\0';
  *normalisedLength = n;
  return kStatusOk;
}

Status Sha1OfText(const char* text, uint8_t* digest) {
  if (text == nullptr || digest == nullptr) return kStatusFailure;
  // The digest covers the bytes before the first NUL, so the text must be terminated.
  Sha1Digest(reinterpret_cast<const uint8_t*>(text), std::strlen(text), digest);
  return kStatusOk;
}

Status ToBase64(const uint8_t* bytes, size_t length, char* text, size_t capacity,
                size_t* textLength) {
  return Base64Encode(bytes, length, reinterpret_cast<uint8_t*>(text), capacity, textLength);
}

// The buffer must hold 2 * length + 1 characters.
void ToHexText(const uint8_t* bytes, size_t length, char* text) {
  HexText(bytes, length, text);
  text[2 * length] = '\0';
}

void FromHexText(const char* text, uint8_t* bytes, size_t* length) {
  size_t n = 0;
  // Testing the first digit before the second keeps the read from passing the NUL. An odd last
  // digit is dropped: "41424" gives two bytes.
  while (text[2 * n] != '\0' && text[2 * n + 1] != '\0') {
    bytes[n] = static_cast<uint8_t>(16 * HexDigitFromA(text[2 * n]) + HexDigitFromA(text[2 * n + 1]));
    ++n;
  }
  // This NUL is not counted in the length, so the buffer needs one byte more than the number of
  // pairs.
  bytes[n] = '\0';
  *length = n;
}

}  // namespace korvalin
