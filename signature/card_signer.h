// CardSigner: one connection to the health-professional card library, and the operations behind
// the card methods of the plug-in: open and close the connection, read the authentication
// certificate, authenticate the card holder, and sign a text.
//
// A signed text is the text exactly as given, followed by the signature block:
//   "\r\n-KorSign-\r\n" "M0N0V001:" holder "\r\n" base64(signature) "\r\n-finSign-\r\n"
// where holder is the card's 30-character holder field without its trailing spaces, and the
// signature is the card's RSA signature over the SHA-1 digest of NormalizeForDigest(text).
//
// Every operation returns 0, a negative status of base/status.h, or the card library's own
// non-zero status as a number from 1 to 65,535. No operation writes a PIN anywhere but to the
// card library's PIN operation, and no copy of it is kept.
//
// signature/ holds the card signer, the card library's declaration and its loader, and in
// pkcs11/ a card library of our own over any PKCS#11 module; it uses mail/ for SHA-1 and
// Base64, base/ and platform/.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/status.h"
#include "signature/card_library.h"

namespace korvalin {

// The signature block's texts.
inline constexpr char kSignBlockStart[] = "\r\n-KorSign-\r\n";
inline constexpr char kSignHolderPrefix[] = "M0N0V001:";
inline constexpr char kSignLineEnd[] = "\r\n";
inline constexpr char kSignBlockEnd[] = "\r\n-finSign-\r\n";

// Fixed capacities of the buffers handed to the card library, and the limits they impose.
inline constexpr size_t kCardInfoCapacity = 5000;
inline constexpr size_t kCertificateCapacity = 5000;
inline constexpr size_t kCardAnswerCapacity = 512;
inline constexpr size_t kSignatureCapacity = 500;
inline constexpr size_t kMaxSignatureSize = 372;          // its Base64 form fits 496 characters
inline constexpr size_t kMaxSignatureBase64 = 496;
inline constexpr size_t kMaxReadCertificateSize = 2499;   // its hexadecimal form fits 5,000 bytes
inline constexpr size_t kMaxCertificateHexLength = 40000; // decodes into at most 20,000 bytes
inline constexpr size_t kMaxPinLength = 1999;
inline constexpr int kOpenAttempts = 41;                  // labels KORSIGN-0 to KORSIGN-40
inline constexpr char kCardResourceName[] = "CPS";
inline constexpr char kConnectionLabelPrefix[] = "KORSIGN-";

// SignedTextCapacity is the largest signed text (its NUL included) SignText can make from a text
// of |length| bytes: what an output area must hold to be sure to take it.
constexpr size_t SignedTextCapacity(size_t length) {
  return length + (sizeof kSignBlockStart - 1) + (sizeof kSignHolderPrefix - 1) +
         kHolderTextSize + (sizeof kSignLineEnd - 1) + kMaxSignatureBase64 +
         (sizeof kSignBlockEnd - 1) + 1;
}

class CardSigner {
 public:
  CardSigner() = default;
  CardSigner(const CardSigner&) = delete;
  CardSigner& operator=(const CardSigner&) = delete;

  // SignerOpen loads the card library if this signer has not loaded it yet, then opens a
  // connection, trying the labels "KORSIGN-0" to "KORSIGN-40" in turn until one is accepted.
  // Returns 0 with a connection; -1 when the library cannot be loaded; otherwise the status of
  // the last refused attempt, with no connection.
  [[nodiscard]] Status SignerOpen();

  // SignerClose asks the library to close the connection and returns its status. The handle is
  // kept: later operations reach the library, which answers for a closed connection itself.
  // -1 when the library was never loaded.
  [[nodiscard]] Status SignerClose();

  // EndConnection closes the connection, and with it the PIN login made on it, unless it is
  // closed already (by SignerClose or an earlier EndConnection) or was never opened. Returns the
  // library's status, or 0 when there was nothing to close. The handle is kept, as by SignerClose.
  Status EndConnection();

  // ReadAuthCertificate reads the card's authentication certificate and writes it into |text| as
  // two upper-case hexadecimal digits per byte and a NUL. |text| holds |capacity| bytes and is
  // the empty text on every failure (when capacity > 0).
  // Status: 0; -1 without a connection, or when the certificate is over 2,499 bytes or its text
  // would not fit |capacity|; the card's status of the first card call that failed.
  [[nodiscard]] Status ReadAuthCertificate(char* text, size_t capacity);
  // ReadCertificate is ReadAuthCertificate for the certificate |selector| names
  // (kAuthCertificateSelector or kSigningCertificateSelector).
  [[nodiscard]] Status ReadCertificate(char selector, char* text, size_t capacity);

  // AuthenticateHolder presents |pin| and checks that the card answers with the private key of
  // the certificate given as hexadecimal text. 0: the card belongs to the certificate's holder
  // and the PIN is right.
  // Status: 0; -1 without a connection, for an empty PIN, a PIN over 1,999 characters, a
  // certificate text over 40,000 characters or authentication data or an answer larger than
  // its buffer (no card call is made for the first four); the card's status otherwise.
  [[nodiscard]] Status AuthenticateHolder(const char* certificateHex, const char* pin);

  // SignText signs the NUL-terminated |data| and writes the signed text into |text|, which holds
  // |capacity| bytes (SignedTextCapacity(strlen(data)) always suffices). With a non-empty |pin|
  // the card information is read, the PIN presented and the holder data read first; with an
  // empty one none of these calls is made and the PIN presented earlier on this connection and
  // the holder text of the last holder read are used. |messageId| and |mode| change nothing.
  // |text| is the empty text on every failure (when capacity > 0).
  // Status: 0; -1 without a connection, for a PIN over 1,999 characters, a signature over 372
  // bytes or a signed text that does not fit |capacity|; -7 without memory for the normalised
  // text; the card's status of the first card call that failed.
  [[nodiscard]] Status SignText(const char* data, char* text, size_t capacity,
                                const char* messageId, int32_t mode, const char* pin);

  // handle is the library's connection handle; 0 without a connection.
  CardHandle handle() const { return handle_; }

 private:
  Status ReadCardInformation();

  CardLibrary library_;
  CardHandle handle_ = 0;
  bool connected_ = false;  // a connection opened and not closed since
  char resourceName_[9] = {};
  char connectionLabel_[17] = {};
  uint8_t openOutput_ = 0;
  uint8_t holderRecord_[kCardHolderRecordSize] = {};
  char holderText_[kHolderTextSize + 1] = {};
  uint8_t certificate_[kCertificateCapacity] = {};
  uint32_t certificateRead_ = 0;
  uint32_t certificateLength_ = 0;
  // The context the last card-information read filled. Signing without a PIN hands the library
  // the context of the last read on this connection (all zero before the first).
  uint8_t context_[kCardContextSize] = {};
};

// NormalizeForDigest writes the form of |length| source bytes that signatures are computed over:
// leading spaces, CRs and LFs skipped; an LF right after a CR of the source dropped, any other LF
// kept; bytes of 128 and above kept when they are E9, E8, E0, E7 or F9 and made FF otherwise;
// trailing spaces and CRs removed; then a NUL. *normalisedLength receives the length before the
// NUL. Always returns 0.
// REQUIRES: |normalised| holds length + 1 bytes (the result is never longer than the source).
Status NormalizeForDigest(const char* source, size_t length, char* normalised,
                          size_t* normalisedLength);

// Sha1OfText writes the 20-byte SHA-1 digest of the bytes of |text| before its NUL.
// Status: 0; -1 when |text| or |digest| is null.
[[nodiscard]] Status Sha1OfText(const char* text, uint8_t* digest);

// ToBase64 writes the RFC 2045 Base64 form of |length| bytes without line breaks.
// *textLength := 4 * ceil(length / 3). Returns -2 and writes nothing when that exceeds
// |capacity|; writes a NUL after the text only when the text is shorter than |capacity|.
[[nodiscard]] Status ToBase64(const uint8_t* bytes, size_t length, char* text, size_t capacity,
                              size_t* textLength);

// ToHexText writes two upper-case hexadecimal digits per byte, high half first, then a NUL.
// REQUIRES: |text| holds 2 * length + 1 bytes.
void ToHexText(const uint8_t* bytes, size_t length, char* text);

// FromHexText reads the NUL-terminated |text| two characters at a time into bytes, a character
// counting as its code minus 48 up to code 64 and its code minus 55 above (so "0"-"9" and
// upper-case "A"-"F" read as hexadecimal digits); a last unpaired character is ignored. The bytes
// are followed by a NUL; *length receives their number.
// REQUIRES: |bytes| holds strlen(text) / 2 + 1 bytes.
void FromHexText(const char* text, uint8_t* bytes, size_t* length);

}  // namespace korvalin
