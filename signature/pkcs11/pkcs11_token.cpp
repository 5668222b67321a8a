/*
 * Finds and starts a PKCS#11 module, chooses a token, and runs the certificate, key, login and
 * signing calls on a session opened elsewhere. Module::Start must succeed before FindSlot or
 * functions() is used; the function list it obtains is what the free functions take as their first
 * argument. Keys are reached through certificates: ChooseCertificates ranks them, ReadAttribute
 * fetches the chosen one's CKA_ID, and FindKeyWithId searches for the private key with the same
 * id. Apart from Module the code keeps no state, so each search ranks the token's certificates
 * afresh. Module failures that are passed on go through StatusOfReturnValue.
 */
#include "signature/pkcs11/pkcs11_token.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "base/ascii.h"
#include "signature/pkcs11/certificate.h"
#include "signature/pkcs11/pkcs11_card_status.h"

namespace korvalin::pkcs11 {
namespace {

// PKCS#11 token labels fill a fixed field padded with blanks and have no terminating null.
constexpr size_t kTokenLabelSize = 32;
// A longer CKA_ID counts as no id when certificates are ranked, and as kCardStatusNoKey in
// FindSigningKey.
constexpr size_t kMaxKeyId = 255;
// A longer label is not read at all, so it cannot mark a certificate as meant for authentication.
constexpr size_t kMaxLabel = 255;

// Finder runs one object search and always ends it, so a failed search leaves no operation
// active on the session.
class Finder {
 public:
  Finder(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE session) : f_(f), session_(session) {}
  // A session allows one object search at a time: left open, this one would make the next
  // C_FindObjectsInit fail.
  ~Finder() {
    if (active_) (void)f_->C_FindObjectsFinal(session_);
  }
  Finder(const Finder&) = delete;
  Finder& operator=(const Finder&) = delete;

  // First finds the first object matching |attributes|; *found is false when there is none.
  uint16_t First(CK_ATTRIBUTE* attributes, CK_ULONG count, CK_OBJECT_HANDLE* object, bool* found) {
    CK_ULONG n = 0;
    // With room for one handle, further matches go unnoticed; among duplicates the module's first
    // wins.
    const uint16_t status = Some(attributes, count, object, 1, &n);
    *found = status == 0 && n == 1;
    return status;
  }

  // Some finds up to |capacity| objects matching |attributes|, in the order the module gives
  // them; *n receives their number.
  uint16_t Some(CK_ATTRIBUTE* attributes, CK_ULONG count, CK_OBJECT_HANDLE* objects,
                CK_ULONG capacity, CK_ULONG* n) {
    *n = 0;
    CK_RV rv = f_->C_FindObjectsInit(session_, attributes, count);
    if (rv != CKR_OK) return StatusOfReturnValue(rv);
    // Set only once the search has begun, so the destructor does not end one that never started. A
    // Finder serves a single search, since the second would meet the first still active.
    active_ = true;
    // A module may hand out fewer handles than asked for, so the loop runs until it gives none or
    // the array is full. With capacity 32 and answers of 10, 5 and 0, *n ends at 15.
    while (*n < capacity) {
      CK_ULONG got = 0;
      rv = f_->C_FindObjects(session_, objects + *n, capacity - *n, &got);
      if (rv != CKR_OK) return StatusOfReturnValue(rv);
      // A count above the room left is not added, which keeps *n within |objects| and the
      // subtraction above from wrapping round.
      if (got == 0 || got > capacity - *n) break;
      *n += got;
    }
    return 0;
  }

 private:
  CK_FUNCTION_LIST* f_;
  CK_SESSION_HANDLE session_;
  bool active_ = false;
};

// Strips the blank padding: "CARD" followed by 28 spaces gives 4, an all-blank field gives 0.
size_t TrimmedLength(const unsigned char* text, size_t size) {
  while (size > 0 && text[size - 1] == ' ') --size;
  return size;
}

// What the library knows of one certificate object.
struct CertificateFacts {
  CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
  CertificateUse use = CertificateUse::kUnknown;
  bool authenticationLabel = false;
  uint8_t id[kMaxKeyId] = {};
  size_t idLength = 0;  // 0: no CKA_ID, or one too long to be any key's

  // The certificate's own key usage outranks its label: a kSigning certificate labelled "auth" is
  // still not one for authentication. The label decides only when the use is unknown.
  bool ForAuthentication() const {
    return use == CertificateUse::kAuthentication ||
           (use == CertificateUse::kUnknown && authenticationLabel);
  }
};

bool HoldsAuth(const uint8_t* text, size_t length) {
  const std::string_view label(reinterpret_cast<const char*>(text), length);
  return FindNoCaseAscii(label, "auth", 0) != std::string_view::npos;
}

// ReadFacts reads the certificate's use, label and CKA_ID; an attribute the module cannot give
// counts as absent.
uint16_t ReadFacts(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE session, CertificateFacts* facts) {
  size_t length = 0;
  // The null buffer asks for the length alone, so that the allocation below fits the certificate.
  uint16_t status = ReadAttribute(f, session, facts->object, CKA_VALUE, nullptr, 0, &length);
  // Only a lost session ends the work here. After other failures |use| stays kUnknown and the
  // label decides.
  if (status == kCardStatusNoConnection) return status;
  if (status == 0 && length > 0) {
    std::unique_ptr<uint8_t[]> der(new (std::nothrow) uint8_t[length]);
    if (der == nullptr) return kCardStatusNoMemory;
    // |length| is both the capacity, passed by value, and the output, so ReadAttribute can reset
    // it to 0 without losing the buffer's size.
    if (ReadAttribute(f, session, facts->object, CKA_VALUE, der.get(), length, &length) == 0) {
      facts->use = UseOfCertificate(der.get(), length);
    }
  }
  uint8_t label[kMaxLabel];
  if (ReadAttribute(f, session, facts->object, CKA_LABEL, label, sizeof label, &length) == 0) {
    facts->authenticationLabel = HoldsAuth(label, length);
  }
  // After kCardStatusBufferTooSmall |length| may hold the length needed, say 300. It must be
  // cleared, or the id comparison in ChooseCertificates would run past the 255 bytes of |id|.
  if (ReadAttribute(f, session, facts->object, CKA_ID, facts->id, sizeof facts->id, &length) != 0) {
    length = 0;
  }
  facts->idLength = length;
  return 0;
}

// FindKeyWithId finds the RSA private key allowed to sign with the CKA_ID |id|, or the first
// such key when |idLength| is 0.
uint16_t FindKeyWithId(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE session, uint8_t* id,
                       size_t idLength, CK_OBJECT_HANDLE* key) {
  // Before login a search does not see private keys and would end as kCardStatusNoKey. Asking for
  // the session state first lets the caller learn that a PIN is missing.
  CK_SESSION_INFO info;
  CK_RV rv = f->C_GetSessionInfo(session, &info);
  if (rv != CKR_OK) return StatusOfReturnValue(rv);
  if (info.state == CKS_RO_PUBLIC_SESSION || info.state == CKS_RW_PUBLIC_SESSION) {
    return kCardStatusNotLoggedIn;
  }
  CK_OBJECT_CLASS objectClass = CKO_PRIVATE_KEY;
  CK_KEY_TYPE type = CKK_RSA;
  CK_BBOOL canSign = CK_TRUE;
  // CKA_ID must stay last: a count of 3 then leaves it out, and the bytes of |id|, which may be
  // unset, are not looked at.
  CK_ATTRIBUTE attributes[] = {
      {CKA_CLASS, &objectClass, sizeof objectClass},
      {CKA_KEY_TYPE, &type, sizeof type},
      {CKA_SIGN, &canSign, sizeof canSign},
      {CKA_ID, id, static_cast<CK_ULONG>(idLength)},
  };
  Finder finder(f, session);
  bool found = false;
  const uint16_t status = finder.First(attributes, idLength > 0 ? 4 : 3, key, &found);
  if (status != 0) return status;
  return found ? 0 : kCardStatusNoKey;
}

// ChooseCertificates reads every certificate's facts into |facts| (kMaxCertificates of them)
// and picks the holder's and the authentication certificate (TokenCertificates); |holder| and
// |authentication| index |facts|, -1 for none.
uint16_t ChooseCertificates(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE session,
                            CertificateFacts* facts, int* holder, int* authentication) {
  *holder = -1;
  *authentication = -1;
  CK_OBJECT_CLASS objectClass = CKO_CERTIFICATE;
  CK_CERTIFICATE_TYPE type = CKC_X_509;
  CK_ATTRIBUTE attributes[] = {
      {CKA_CLASS, &objectClass, sizeof objectClass},
      {CKA_CERTIFICATE_TYPE, &type, sizeof type},
  };
  CK_OBJECT_HANDLE objects[kMaxCertificates];
  // The inner block ends the search before the attribute reads begin.
  CK_ULONG count = 0;
  {
    Finder finder(f, session);
    const uint16_t status = finder.Some(attributes, 2, objects, kMaxCertificates, &count);
    if (status != 0) return status;
  }
  const int n = static_cast<int>(count);
  for (int i = 0; i < n; ++i) {
    facts[i].object = objects[i];
    // ReadFacts fails only on a lost session or lack of memory, so one unreadable certificate does
    // not spoil the choice among the others.
    const uint16_t status = ReadFacts(f, session, &facts[i]);
    if (status != 0) return status;
  }
  // Three passes of falling preference, each skipped once a holder is found. For an
  // authentication, an unlabelled unknown and a signing certificate, in that order, the holder is
  // index 2; without the signing one it is 1; with the first alone it is 0.
  for (int i = 0; i < n && *holder < 0; ++i) {
    if (facts[i].use == CertificateUse::kSigning) *holder = i;
  }
  for (int i = 0; i < n && *holder < 0; ++i) {
    if (!facts[i].ForAuthentication()) *holder = i;
  }
  if (*holder < 0 && n > 0) *holder = 0;
  if (*holder < 0) return 0;
  const CertificateFacts& h = facts[*holder];
  for (int i = 0; i < n && *authentication < 0; ++i) {
    const CertificateFacts& a = facts[i];
    // Lengths are compared first, so memcmp stays within both ids. An authentication certificate
    // needs an id of its own: an empty one would make FindKeyWithId take the first signing key,
    // and the holder's would lead to the holder's key. With holder id 01, a candidate with 01 is
    // passed over and one with 02 is taken.
    const bool sameId = a.idLength == h.idLength && std::memcmp(a.id, h.id, a.idLength) == 0;
    if (i != *holder && a.ForAuthentication() && a.idLength > 0 && !sameId) *authentication = i;
  }
  return 0;
}

}  // namespace

// Values without a case, vendor codes among them, become kCardStatusModuleFailed. That includes
// the code for an attribute the object lacks, so ReadAttribute reports a missing attribute this
// way.
uint16_t StatusOfReturnValue(CK_RV rv) {
  switch (rv) {
    case CKR_OK: return 0;
    case CKR_TOKEN_NOT_PRESENT:
    case CKR_DEVICE_REMOVED:
    case CKR_SLOT_ID_INVALID: return kCardStatusNoToken;
    case CKR_DEVICE_ERROR:
    case CKR_DEVICE_MEMORY:
    case CKR_TOKEN_NOT_RECOGNIZED: return kCardStatusTokenError;
    case CKR_SESSION_HANDLE_INVALID:
    case CKR_SESSION_CLOSED: return kCardStatusNoConnection;
    case CKR_SESSION_COUNT: return kCardStatusTooManyConnections;
    case CKR_PIN_INCORRECT: return kCardStatusWrongPin;
    case CKR_PIN_LOCKED: return kCardStatusPinLocked;
    case CKR_PIN_LEN_RANGE:
    case CKR_PIN_INVALID: return kCardStatusPinRefused;
    case CKR_PIN_EXPIRED: return kCardStatusPinExpired;
    case CKR_USER_PIN_NOT_INITIALIZED: return kCardStatusPinNotInitialised;
    case CKR_USER_NOT_LOGGED_IN: return kCardStatusNotLoggedIn;
    case CKR_KEY_HANDLE_INVALID: return kCardStatusNoKey;
    case CKR_BUFFER_TOO_SMALL: return kCardStatusBufferTooSmall;
    case CKR_ARGUMENTS_BAD:
    case CKR_DATA_LEN_RANGE:
    case CKR_DATA_INVALID: return kCardStatusBadArgument;
    case CKR_SIGNATURE_INVALID:
    case CKR_SIGNATURE_LEN_RANGE: return kCardStatusAnswerMismatch;
    case CKR_MECHANISM_INVALID:
    case CKR_MECHANISM_PARAM_INVALID:
    case CKR_KEY_TYPE_INCONSISTENT:
    case CKR_KEY_FUNCTION_NOT_PERMITTED:
    case CKR_KEY_SIZE_RANGE: return kCardStatusMechanismRefused;
    case CKR_RANDOM_NO_RNG: return kCardStatusNoRandom;
    case CKR_HOST_MEMORY: return kCardStatusNoMemory;
    default: return kCardStatusModuleFailed;
  }
}

uint16_t Module::Start() {
  if (started()) return 0;
  if (library_.Open(std::getenv(kModuleVariable)) != 0) return kCardStatusModuleNotFound;
  const auto getList =
      reinterpret_cast<CK_C_GetFunctionList>(library_.FindExport("C_GetFunctionList"));
  // The list belongs to the module and is valid only while the library stays loaded.
  CK_FUNCTION_LIST* list = nullptr;
  if (getList == nullptr || getList(&list) != CKR_OK || list == nullptr) {
    library_.Close();
    return kCardStatusModuleNotFound;
  }
  CK_C_INITIALIZE_ARGS args = {};
  args.flags = CKF_OS_LOCKING_OK;
  const CK_RV rv = list->C_Initialize(&args);
  if (rv != CKR_OK && rv != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
    library_.Close();
    const uint16_t status = StatusOfReturnValue(rv);
    // The arguments were built here, not by the caller, so CKR_ARGUMENTS_BAD is reported as 1102
    // instead of 1117.
    return status == kCardStatusBadArgument ? kCardStatusModuleFailed : status;
  }
  // C_Finalize acts on the whole process, so Stop may call it only if this call did the
  // initialising.
  initialisedHere_ = rv == CKR_OK;
  // Set last, so started() stays false after any failure and Start can be tried again.
  functions_ = list;
  return 0;
}

void Module::Stop() {
  // Finalising comes before the unloading, because the function list and its code live in the
  // library.
  if (functions_ != nullptr && initialisedHere_) (void)functions_->C_Finalize(nullptr);
  functions_ = nullptr;
  initialisedHere_ = false;
  library_.Close();
}

uint16_t Module::FindSlot(CK_SLOT_ID* slot) const {
  CK_ULONG count = 0;
  CK_RV rv = functions_->C_GetSlotList(CK_TRUE, nullptr, &count);
  if (rv != CKR_OK) return StatusOfReturnValue(rv);
  if (count == 0) return kCardStatusNoToken;
  std::unique_ptr<CK_SLOT_ID[]> slots(new (std::nothrow) CK_SLOT_ID[count]);
  if (slots == nullptr) return kCardStatusNoMemory;
  // |count| goes in as the room in |slots| and comes back as the number filled. It can have
  // dropped to 0 if the token was pulled out meanwhile, hence the second check.
  rv = functions_->C_GetSlotList(CK_TRUE, slots.get(), &count);
  if (rv != CKR_OK) return StatusOfReturnValue(rv);  // a token came between the two calls
  if (count == 0) return kCardStatusNoToken;

  const char* wanted = std::getenv(kTokenVariable);
  if (wanted == nullptr || wanted[0] == '\0') {
    *slot = slots[0];
    return 0;
  }
  const size_t wantedLength = std::strlen(wanted);
  if (wantedLength > kTokenLabelSize) return kCardStatusNoToken;
  for (CK_ULONG i = 0; i < count; ++i) {
    CK_TOKEN_INFO info;
    // A slot that cannot be queried is passed over, so that a faulty reader does not hide the
    // wanted token in another.
    if (functions_->C_GetTokenInfo(slots[i], &info) != CKR_OK) continue;
    static_assert(sizeof info.label == kTokenLabelSize);
    // Equal lengths rule out prefixes: "CARD" does not match "CARD 2". The comparison minds case,
    // and a wanted name ending in a space matches nothing, since the label has lost its own.
    if (TrimmedLength(info.label, sizeof info.label) == wantedLength &&
        std::memcmp(info.label, wanted, wantedLength) == 0) {
      *slot = slots[i];
      return 0;
    }
  }
  return kCardStatusNoToken;
}

uint16_t FindCertificates(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE session,
                          TokenCertificates* certificates) {
  *certificates = TokenCertificates();
  std::unique_ptr<CertificateFacts[]> facts(new (std::nothrow) CertificateFacts[kMaxCertificates]);
  if (facts == nullptr) return kCardStatusNoMemory;
  int holder = -1;
  int authentication = -1;
  const uint16_t status = ChooseCertificates(f, session, facts.get(), &holder, &authentication);
  if (status != 0) return status;
  if (holder >= 0) {
    certificates->hasHolder = true;
    certificates->holder = facts[holder].object;
  }
  if (authentication >= 0) {
    certificates->hasAuthentication = true;
    certificates->authentication = facts[authentication].object;
  }
  return 0;
}

uint16_t FindHolderCertificate(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE session,
                               CK_OBJECT_HANDLE* certificate) {
  TokenCertificates certificates;
  const uint16_t status = FindCertificates(f, session, &certificates);
  if (status != 0) return status;
  // FindCertificates treats a token without certificates as success; here it becomes an error.
  if (!certificates.hasHolder) return kCardStatusNoCertificate;
  *certificate = certificates.holder;
  return 0;
}

uint16_t FindSigningKey(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE* key) {
  uint8_t id[kMaxKeyId];
  size_t idLength = 0;
  CK_OBJECT_HANDLE certificate;
  uint16_t status = FindHolderCertificate(f, session, &certificate);
  if (status == 0) {
    status = ReadAttribute(f, session, certificate, CKA_ID, id, sizeof id, &idLength);
    // Falling back to length 0 here would let FindKeyWithId return the first signing key, perhaps
    // that of another certificate.
    if (status == kCardStatusBufferTooSmall) return kCardStatusNoKey;  // no key carries such an id
    if (status != 0) idLength = 0;  // a certificate without CKA_ID
  } else if (status != kCardStatusNoCertificate) {
    return status;
  }
  return FindKeyWithId(f, session, id, idLength, key);
}

uint16_t FindAuthenticationKey(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE session,
                               CK_OBJECT_HANDLE* key, bool* found) {
  *found = false;
  TokenCertificates certificates;
  uint16_t status = FindCertificates(f, session, &certificates);
  // One return for two outcomes: a failed search gives its status, a token without an
  // authentication certificate gives 0 with *found false.
  if (status != 0 || !certificates.hasAuthentication) return status;
  uint8_t id[kMaxKeyId];
  size_t idLength = 0;
  status = ReadAttribute(f, session, certificates.authentication, CKA_ID, id, sizeof id, &idLength);
  // Unlike in FindSigningKey, a failed read does not fall back to the first signing key, which
  // might be the holder's.
  if (status != 0) return status;
  status = FindKeyWithId(f, session, id, idLength, key);
  *found = status == 0;
  return status;
}

uint16_t ReadAttribute(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE object,
                       CK_ATTRIBUTE_TYPE type, uint8_t* value, size_t capacity, size_t* length) {
  *length = 0;
  CK_ATTRIBUTE attribute = {type, nullptr, 0};
  CK_RV rv = f->C_GetAttributeValue(session, object, &attribute, 1);
  if (rv != CKR_OK) return StatusOfReturnValue(rv);
  // This marker is the largest CK_ULONG, so it must be tested before the size limit, which would
  // report it as a buffer too small.
  if (attribute.ulValueLen == CK_UNAVAILABLE_INFORMATION) return kCardStatusModuleFailed;
  if (attribute.ulValueLen > kMaxObjectValue) return kCardStatusBufferTooSmall;
  *length = static_cast<size_t>(attribute.ulValueLen);
  if (value == nullptr) return 0;
  if (*length > capacity) return kCardStatusBufferTooSmall;
  attribute.pValue = value;
  // The full capacity is offered, not the length just learned, so a value that grew between the
  // two calls is still read if it fits.
  attribute.ulValueLen = static_cast<CK_ULONG>(capacity);
  rv = f->C_GetAttributeValue(session, object, &attribute, 1);
  if (rv != CKR_OK) {
    *length = 0;
    return StatusOfReturnValue(rv);
  }
  // A length beyond the buffer, the unavailable marker included, must not reach callers, who use
  // *length to index |value|.
  if (attribute.ulValueLen > capacity) return kCardStatusModuleFailed;
  *length = static_cast<size_t>(attribute.ulValueLen);
  return 0;
}

uint16_t SignRsaPkcs(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE session, CK_OBJECT_HANDLE key,
                     const uint8_t* input, size_t inputLength, uint8_t* signature, size_t capacity,
                     size_t* length) {
  *length = 0;
  CK_MECHANISM mechanism = {CKM_RSA_PKCS, nullptr, 0};
  CK_RV rv = f->C_SignInit(session, &mechanism, key);
  if (rv != CKR_OK) return StatusOfReturnValue(rv);
  // A signature into a buffer too small would leave the operation active; sign into one that
  // takes any RSA key of up to 16,384 bits, then check the caller's capacity.
  uint8_t out[2048];
  CK_ULONG n = sizeof out;
  // |n| goes in as the room in |out| and comes back as the signature's length, 256 for a 2048-bit
  // key. The cast is there because C_Sign takes a non-const pointer.
  rv = f->C_Sign(session, const_cast<uint8_t*>(input), static_cast<CK_ULONG>(inputLength), out, &n);
  if (rv != CKR_OK) return StatusOfReturnValue(rv);
  if (n > sizeof out) return kCardStatusModuleFailed;
  // The signature has already been made by now; the caller's buffer stays untouched and *length
  // stays 0.
  if (n > capacity) return kCardStatusBufferTooSmall;
  std::memcpy(signature, out, n);
  *length = static_cast<size_t>(n);
  return 0;
}

uint16_t Login(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE session, CK_SLOT_ID slot, const char* pin,
               size_t pinLength) {
  CK_TOKEN_INFO token;
  CK_RV rv = f->C_GetTokenInfo(slot, &token);
  if (rv != CKR_OK) return StatusOfReturnValue(rv);
  const bool pinPad = (token.flags & CKF_PROTECTED_AUTHENTICATION_PATH) != 0;
  // A null PIN is how PKCS#11 tells the module to collect it on the reader; |pin| is then ignored.
  auto* pinBytes = pinPad ? nullptr : reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(pin));
  const CK_ULONG pinSize = pinPad ? 0 : static_cast<CK_ULONG>(pinLength);

  rv = f->C_Login(session, CKU_USER, pinBytes, pinSize);
  // Login state is shared by all of the application's sessions on the token, so the earlier login
  // may come from another one. The logout ends it there too, and if the new PIN fails they all
  // stay logged out.
  if (rv == CKR_USER_ALREADY_LOGGED_IN) {
    (void)f->C_Logout(session);
    rv = f->C_Login(session, CKU_USER, pinBytes, pinSize);
  }
  // The flags are read again because this very attempt may have used up the last try: the result
  // is then 1108, not 1107. If the token information cannot be read, the status stays
  // kCardStatusWrongPin.
  if (rv == CKR_PIN_INCORRECT && f->C_GetTokenInfo(slot, &token) == CKR_OK &&
      (token.flags & CKF_USER_PIN_LOCKED) != 0) {
    return kCardStatusPinLocked;
  }
  return StatusOfReturnValue(rv);
}

}  // namespace korvalin::pkcs11
