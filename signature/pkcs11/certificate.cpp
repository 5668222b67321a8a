/*
 * Reads DER certificates with libcrypto for the card operations: the holder's name, the use of the
 * key, and the check of an answer against the public key. Each call parses the bytes afresh and
 * frees the result on return, so no state is shared between calls. Failed libcrypto calls leave
 * entries in the thread's error queue; they are cleared here so that later libcrypto users do not
 * take them for their own.
 */
#include "signature/pkcs11/certificate.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <memory>
#include <string_view>

#include "base/cp1252.h"
#include "signature/pkcs11/pkcs11_card_status.h"

namespace korvalin::pkcs11 {
namespace {

struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct PkeyContextFree {
  void operator()(EVP_PKEY_CTX* c) const { EVP_PKEY_CTX_free(c); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

constexpr uint32_t kReplacement = 0xFFFD;

X509Ptr ParseCertificate(const uint8_t* der, size_t length) {
  // d2i_X509 takes a long, which may have 32 bits: a greater length could turn negative in the
  // cast.
  if (der == nullptr || length == 0 || length > 0x7FFFFFFF) return nullptr;
  const unsigned char* p = der;
  X509Ptr certificate(d2i_X509(nullptr, &p, static_cast<long>(length)));
  if (certificate == nullptr) ERR_clear_error();
  return certificate;
}

// ToWindows1252 is the holder text's byte for a character: its Windows-1252 byte, '?' for a
// control character and for a character the code page does not hold.
char ToWindows1252(uint32_t c) {
  if (c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0)) return '?';
  const int byte = Cp1252ByteOf(c);
  return byte < 0 ? '?' : static_cast<char>(byte);
}

}  // namespace

uint16_t HolderTextOfCertificate(const uint8_t* der, size_t length, char* text) {
  X509Ptr certificate = ParseCertificate(der, length);
  if (certificate == nullptr) return kCardStatusBadCertificate;
  X509_NAME* subject = X509_get_subject_name(certificate.get());
  // The search starts before the first entry, so the first common name counts when the subject has
  // several.
  const int at = subject != nullptr ? X509_NAME_get_index_by_NID(subject, NID_commonName, -1) : -1;
  if (at < 0) return kCardStatusBadCertificate;
  ASN1_STRING* name = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at));
  unsigned char* utf8 = nullptr;
  const int n = name != nullptr ? ASN1_STRING_to_UTF8(&utf8, name) : -1;
  if (n < 0) {
    ERR_clear_error();
    return kCardStatusBadCertificate;
  }
  char field[kHolderFieldSize];
  // The spaces laid down first are the padding: a 6-character name leaves 24 of them. An empty
  // common name gives 30 spaces and still succeeds.
  std::memset(field, ' ', sizeof field);
  // A byte that starts no UTF-8 character stands for one replacement character.
  const std::string_view characters(reinterpret_cast<const char*>(utf8), static_cast<size_t>(n));
  // The limit counts characters, not UTF-8 bytes: an accented letter may take two bytes of input
  // but fills one place in the field.
  for (size_t at = 0, used = 0; at < characters.size() && used < kHolderFieldSize; ++used) {
    uint32_t c = kReplacement;
    const size_t length = DecodeUtf8(characters, at, &c);
    field[used] = ToWindows1252(c);
    // Moving on by one after a malformed byte keeps the loop advancing.
    at += length != 0 ? length : 1;
  }
  OPENSSL_free(utf8);
  std::memcpy(text, field, sizeof field);
  return 0;
}

CertificateUse UseOfCertificate(const uint8_t* der, size_t length) {
  X509Ptr certificate = ParseCertificate(der, length);
  if (certificate == nullptr) return CertificateUse::kUnknown;
  // Both return UINT32_MAX when the extension is absent.
  const uint32_t usage = X509_get_key_usage(certificate.get());
  const uint32_t extended = X509_get_extended_key_usage(certificate.get());
  ERR_clear_error();
  // UINT32_MAX has every bit set, so without the first test an absent extension would pass for
  // nonRepudiation. This case comes before digitalSignature because a key with both bits counts as
  // a signing key.
  if (usage != UINT32_MAX && (usage & KU_NON_REPUDIATION) != 0) return CertificateUse::kSigning;
  if (usage != UINT32_MAX && (usage & KU_DIGITAL_SIGNATURE) != 0) {
    return CertificateUse::kAuthentication;
  }
  if (extended != UINT32_MAX && (extended & XKU_SSL_CLIENT) != 0) {
    return CertificateUse::kAuthentication;
  }
  return CertificateUse::kUnknown;
}

uint16_t CheckAnswer(const uint8_t* certificate, size_t certificateLength, const uint8_t* data,
                     size_t dataLength, const uint8_t* answer, size_t answerLength) {
  X509Ptr parsed = ParseCertificate(certificate, certificateLength);
  if (parsed == nullptr) return kCardStatusBadCertificate;
  // The key is borrowed from the parsed certificate and must not be freed here.
  EVP_PKEY* key = X509_get0_pubkey(parsed.get());
  if (key == nullptr || EVP_PKEY_get_base_id(key) != EVP_PKEY_RSA) {
    ERR_clear_error();
    return kCardStatusBadCertificate;
  }
  std::unique_ptr<EVP_PKEY_CTX, PkeyContextFree> context(EVP_PKEY_CTX_new(key, nullptr));
  if (context == nullptr) return kCardStatusNoMemory;
  // No digest is set: the check recovers the signed block and compares it with |data| itself.
  const bool matches = EVP_PKEY_verify_init(context.get()) > 0 &&
                       EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_PADDING) > 0 &&
                       EVP_PKEY_verify(context.get(), answer, answerLength, data, dataLength) == 1;
  ERR_clear_error();
  // EVP_PKEY_verify gives 1 only for a match; 0, a negative error and a failed setup step all end
  // as a mismatch.
  return matches ? 0 : kCardStatusAnswerMismatch;
}

}  // namespace korvalin::pkcs11
