// What the card library reads from X.509 certificates with libcrypto: the holder's name, and
// whether an answer was made with a certificate's key.
#pragma once

#include <cstddef>
#include <cstdint>

namespace korvalin::pkcs11 {

inline constexpr size_t kHolderFieldSize = 30;

// HolderTextOfCertificate writes the subject common name of the DER certificate as the holder
// field: kHolderFieldSize bytes of the Windows Western code page, cut at 30 and padded with
// spaces, no NUL. Characters that code page lacks, and control characters, become '?'.
// Status: 0; kCardStatusBadCertificate when the bytes are not a certificate or the subject has no
// common name (|text| is then untouched).
[[nodiscard]] uint16_t HolderTextOfCertificate(const uint8_t* der, size_t length, char* text);

// What a certificate's key is meant for, by its extensions.
enum class CertificateUse {
  kUnknown,         // no key usage that tells, or not a certificate
  kSigning,         // key usage includes nonRepudiation (contentCommitment)
  kAuthentication,  // key usage digitalSignature without nonRepudiation, or extended key usage
                    // clientAuth (and no nonRepudiation)
};

// UseOfCertificate reads the key usage and extended key usage of the DER certificate.
CertificateUse UseOfCertificate(const uint8_t* der, size_t length);

// CheckAnswer tells whether |answer| is the PKCS#1 v1.5 (block type 1) signature of exactly
// |data| by the private key of the RSA public key in the DER certificate.
// Status: 0; kCardStatusAnswerMismatch; kCardStatusBadCertificate when the bytes are not a
// certificate or its key is not RSA; kCardStatusNoMemory.
[[nodiscard]] uint16_t CheckAnswer(const uint8_t* certificate, size_t certificateLength,
                                   const uint8_t* data, size_t dataLength, const uint8_t* answer,
                                   size_t answerLength);

}  // namespace korvalin::pkcs11
