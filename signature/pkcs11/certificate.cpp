#include "signature/pkcs11/certificate.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <memory>

#include "base/byte_reader.h"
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

// The characters of the Windows Western code page at 0x80-0x9F; 0 where it has none.
constexpr uint16_t kWindows1252High[32] = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

X509Ptr ParseCertificate(const uint8_t* der, size_t length) {
  if (der == nullptr || length == 0 || length > 0x7FFFFFFF) return nullptr;
  const unsigned char* p = der;
  X509Ptr certificate(d2i_X509(nullptr, &p, static_cast<long>(length)));
  if (certificate == nullptr) ERR_clear_error();
  return certificate;
}

// NextCodePoint decodes one UTF-8 character from |in|, which is not empty, moving past it;
// malformed, overlong and surrogate sequences give U+FFFD and move one byte.
uint32_t NextCodePoint(ByteReader* in) {
  uint8_t lead = 0;
  if (!in->ReadU8(&lead)) return kReplacement;
  size_t extra;
  uint32_t value;
  uint32_t least;
  if (lead < 0x80) {
    return lead;
  } else if ((lead & 0xE0) == 0xC0) {
    extra = 1, value = lead & 0x1F, least = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, value = lead & 0x0F, least = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, value = lead & 0x07, least = 0x10000;
  } else {
    return kReplacement;
  }
  ByteReader rest = *in;  // taken only when the whole sequence is sound
  for (size_t i = 0; i < extra; ++i) {
    uint8_t next = 0;
    if (!rest.ReadU8(&next) || (next & 0xC0) != 0x80) return kReplacement;
    value = (value << 6) | (next & 0x3F);
  }
  if (value < least || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) {
    return kReplacement;
  }
  *in = rest;
  return value;
}

char ToWindows1252(uint32_t c) {
  if ((c >= 0x20 && c < 0x7F) || (c >= 0xA0 && c <= 0xFF)) return static_cast<char>(c);
  for (size_t i = 0; i < 32; ++i) {
    if (kWindows1252High[i] != 0 && kWindows1252High[i] == c) return static_cast<char>(0x80 + i);
  }
  return '?';
}

}  // namespace

uint16_t HolderTextOfCertificate(const uint8_t* der, size_t length, char* text) {
  X509Ptr certificate = ParseCertificate(der, length);
  if (certificate == nullptr) return kCardStatusBadCertificate;
  X509_NAME* subject = X509_get_subject_name(certificate.get());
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
  std::memset(field, ' ', sizeof field);
  ByteReader characters(utf8, static_cast<size_t>(n));
  for (size_t used = 0; !characters.empty() && used < kHolderFieldSize; ++used) {
    field[used] = ToWindows1252(NextCodePoint(&characters));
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
  return matches ? 0 : kCardStatusAnswerMismatch;
}

}  // namespace korvalin::pkcs11
