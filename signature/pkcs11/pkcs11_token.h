// The PKCS#11 side of the card library: loading and starting the module, choosing the token, and
// the few object searches and signatures the card operations are made of.
//
// Every function returns 0 or a status of pkcs11_card_status.h; none keeps a pointer to what it
// is given. The header is p11-kit's PKCS#11 header from the system, in its compatibility naming.
#pragma once

#include <p11-kit/pkcs11.h>

#include <cstddef>
#include <cstdint>

#include "platform/library.h"

namespace korvalin::pkcs11 {

// The environment variables the library reads when a connection opens.
inline constexpr char kModuleVariable[] = "KORVALIN_PKCS11_MODULE";
inline constexpr char kTokenVariable[] = "KORVALIN_PKCS11_TOKEN";

// StatusOfReturnValue maps a PKCS#11 return value to the library's status; 0 for CKR_OK.
uint16_t StatusOfReturnValue(CK_RV rv);

// Module is one loaded and initialised PKCS#11 module.
class Module {
 public:
  Module() = default;
  // Drops the library reference without calling into the module: at process exit the module
  // may already have run its own clean-up.
  ~Module() = default;
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  // Start loads the module named by KORVALIN_PKCS11_MODULE and initialises it (for use from
  // several threads, with the system's locking). A module that another user in the process has
  // initialised already is used as it is and left initialised by Stop.
  // Status: 0; kCardStatusModuleNotFound; the mapped status of a refused C_Initialize.
  [[nodiscard]] uint16_t Start();

  // Stop finalises the module when Start initialised it, and unloads it. Harmless when stopped.
  void Stop();

  bool started() const { return functions_ != nullptr; }
  // REQUIRES: started().
  CK_FUNCTION_LIST* functions() const { return functions_; }

  // FindSlot chooses the slot of the token labelled as KORVALIN_PKCS11_TOKEN says (the label's
  // 32 characters with their trailing spaces removed must equal it), or, when that variable is
  // unset or empty, the first slot that holds a token.
  // Status: 0; kCardStatusNoToken; kCardStatusNoMemory; a mapped module status.
  // REQUIRES: started().
  [[nodiscard]] uint16_t FindSlot(CK_SLOT_ID* slot) const;

 private:
  platform::SharedLibrary library_;
  CK_FUNCTION_LIST* functions_ = nullptr;
  bool initialisedHere_ = false;
};

// The largest certificate or attribute value the library reads from a token.
inline constexpr size_t kMaxObjectValue = 65535;

// The most certificates on one token that the library looks at.
inline constexpr size_t kMaxCertificates = 32;

// The token's two certificates, chosen among its X.509 certificate objects (the first
// kMaxCertificates the session sees, in the order it sees them):
// - the holder's certificate, whose key makes the signatures: the first one whose key usage
//   includes nonRepudiation; else the first that is not meant for authentication; else the first;
// - the authentication certificate: the first other one that has a CKA_ID, not the holder
//   certificate's, and is meant for authentication, by its key usage (digitalSignature without
//   nonRepudiation, or the extended key usage clientAuth) or by its label (CKA_LABEL holding
//   "auth" in any case). A token may have none.
struct TokenCertificates {
  bool hasHolder = false;
  CK_OBJECT_HANDLE holder = CK_INVALID_HANDLE;
  bool hasAuthentication = false;
  CK_OBJECT_HANDLE authentication = CK_INVALID_HANDLE;
};

// FindCertificates chooses the two certificates above. Status: 0; a mapped module status.
[[nodiscard]] uint16_t FindCertificates(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE session,
                                        TokenCertificates* certificates);

// FindHolderCertificate finds the holder's certificate (see TokenCertificates).
// Status: 0; kCardStatusNoCertificate; a mapped module status.
[[nodiscard]] uint16_t FindHolderCertificate(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE session,
                                             CK_OBJECT_HANDLE* certificate);

// FindSigningKey finds the RSA private key allowed to sign that belongs to the holder's
// certificate: the one with the certificate's CKA_ID, or, when there is no certificate or it
// has no CKA_ID, the first such key. The session must be logged in (kCardStatusNotLoggedIn
// otherwise: private objects are not visible before).
// Status: 0; kCardStatusNotLoggedIn; kCardStatusNoKey; a mapped module status.
[[nodiscard]] uint16_t FindSigningKey(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE session,
                                      CK_OBJECT_HANDLE* key);

// FindAuthenticationKey finds the RSA private key allowed to sign that has the authentication
// certificate's CKA_ID; *found is false, with status 0, when the token has no authentication
// certificate. The session must be logged in.
// Status: 0; kCardStatusNotLoggedIn; kCardStatusNoKey (a certificate without its key); a mapped
// module status.
[[nodiscard]] uint16_t FindAuthenticationKey(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE session,
                                             CK_OBJECT_HANDLE* key, bool* found);

// ReadAttribute reads one attribute of |object| into |value|, which holds |capacity| bytes, and
// sets *length to its length. With a null |value| only *length is set.
// Status: 0; kCardStatusBufferTooSmall (then *length is the length needed); a mapped module status.
[[nodiscard]] uint16_t ReadAttribute(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE session,
                                     CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type,
                                     uint8_t* value, size_t capacity, size_t* length);

// SignRsaPkcs signs |input| with |key| by CKM_RSA_PKCS (PKCS#1 v1.5 block type 1 over the input
// as given) into |signature|, which holds |capacity| bytes; *length receives its length.
// Status: 0; kCardStatusBufferTooSmall; a mapped module status.
[[nodiscard]] uint16_t SignRsaPkcs(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE session,
                                   CK_OBJECT_HANDLE key, const uint8_t* input, size_t inputLength,
                                   uint8_t* signature, size_t capacity, size_t* length);

// Login presents |pin| as the user's PIN. A login that is already there is ended first, so a
// PIN is checked every time it is presented; on a token with a protected authentication path
// (a PIN pad) the reader asks for the PIN itself.
// Status: 0; kCardStatusWrongPin; kCardStatusPinLocked (also when a wrong PIN has just locked it);
// the other mapped PIN statuses.
[[nodiscard]] uint16_t Login(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE session, CK_SLOT_ID slot,
                             const char* pin, size_t pinLength);

}  // namespace korvalin::pkcs11
