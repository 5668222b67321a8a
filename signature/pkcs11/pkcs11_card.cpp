// The card library's ten operations on top of a PKCS#11 module, exported as CardOrdinal1 ...
// CardOrdinal42 with the signatures of signature/card_library.h.
//
// A connection is one read-only session on the chosen token. The module is loaded and
// initialised by the first open and finalised and unloaded when the last connection closes, so
// KORVALIN_PKCS11_MODULE and KORVALIN_PKCS11_TOKEN are read again by the next open.
//
// Every operation returns 0 or a status of pkcs11_card_status.h, and writes the same number into
// its status word when it has one. The context record carries the token's serial number; it is
// filled by ordinal 4 and read by no operation, since the connection's handle already names the
// token. A PIN is handed to the module and kept nowhere.
//
// A PKCS#11 login belongs to the token and is shared by every session of the process. A
// connection signs (35) and answers (34) only once a PIN has been accepted on it (14), whatever
// the token's login, and closing the last connection that presented one logs the token out.
//
// Ordinal 34 answers authentication data with the token's authentication key when it has one
// (pkcs11_token.h, TokenCertificates), and with the holder's signing key otherwise; either way it
// refuses data shaped as a DigestInfo, so that its raw answer is never a signature of a text.
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>

#include "base/byte_reader.h"
#include "base/byte_writer.h"
#include "signature/card_library.h"
#include "signature/pkcs11/certificate.h"
#include "signature/pkcs11/der_reader.h"
#include "signature/pkcs11/pkcs11_card_status.h"
#include "signature/pkcs11/pkcs11_token.h"

#define KORVALIN_CARD_EXPORT extern "C" __attribute__((visibility("default")))

namespace korvalin::pkcs11 {
namespace {

constexpr size_t kMaxConnections = 16;
// The authentication data drawn by ordinal 18: short enough to be signed raw by any RSA key of
// 512 bits or more, long enough never to repeat.
constexpr uint16_t kAuthDataLength = 32;
static_assert(kAuthDataLength <= kCardAuthDataCapacity);
// A PIN longer than this is refused without being walked further.
constexpr size_t kMaxPinBytes = 4096;
constexpr size_t kSha1Size = 20;
// The selector of ordinal 38 for the holder's signing certificate ('A' is the authentication one).

// The DER prefix of a DigestInfo for a SHA-1 digest: SEQUENCE { SEQUENCE { OID 1.3.14.3.2.26,
// NULL }, OCTET STRING (20 bytes) }; the digest follows it.
constexpr uint8_t kSha1DigestInfoPrefix[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                                             0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};

struct Connection {
  CardHandle handle = 0;  // 0: the entry is free
  CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
  CK_SLOT_ID slot = 0;
  bool loggedIn = false;  // a PIN was accepted on this connection, and the login not ended since
};

// The library's state. The card operations may come from any thread; one lock serialises them,
// which also keeps a session from being used by two threads at once.
struct Library {
  std::mutex lock;
  Module module;
  Connection connections[kMaxConnections];
  size_t openCount = 0;
  CardHandle lastHandle = 0;

  Connection* Find(CardHandle handle) {
    if (handle == 0) return nullptr;
    for (Connection& c : connections) {
      if (c.handle == handle) return &c;
    }
    return nullptr;
  }
  // OthersLoggedIn tells whether a connection besides |c| holds a login on |c|'s token.
  bool OthersLoggedIn(const Connection& c) const {
    for (const Connection& other : connections) {
      if (&other != &c && other.handle != 0 && other.loggedIn && other.slot == c.slot) return true;
    }
    return false;
  }
  // EndLogins forgets the logins of every connection to |slot|: the token logged out.
  void EndLogins(CK_SLOT_ID slot) {
    for (Connection& c : connections) {
      if (c.handle != 0 && c.slot == slot) c.loggedIn = false;
    }
  }
  // NextHandle gives a handle no open connection has: never 0.
  CardHandle NextHandle() {
    do {
      lastHandle = static_cast<CardHandle>(lastHandle + 1);
    } while (lastHandle == 0 || Find(lastHandle) != nullptr);
    return lastHandle;
  }
};

Library& State() {
  static Library library;
  return library;
}

CardStatus Report(uint16_t* statusWord, uint16_t status) {
  if (statusWord != nullptr) *statusWord = status;
  return status;
}

// ReadHolderCertificate reads the holder certificate's DER bytes into |der|, allocated here.
uint16_t ReadHolderCertificate(const Connection& c, std::unique_ptr<uint8_t[]>* der,
                               size_t* length) {
  CK_FUNCTION_LIST* f = State().module.functions();
  CK_OBJECT_HANDLE object;
  uint16_t status = FindHolderCertificate(f, c.session, &object);
  if (status != 0) return status;
  status = ReadAttribute(f, c.session, object, CKA_VALUE, nullptr, 0, length);
  if (status != 0) return status;
  if (*length == 0) return kCardStatusBadCertificate;
  der->reset(new (std::nothrow) uint8_t[*length]);
  if (*der == nullptr) return kCardStatusNoMemory;
  return ReadAttribute(f, c.session, object, CKA_VALUE, der->get(), *length, length);
}

// IsDigestInfo tells whether |data| begins, after any zero bytes (which a loose padding check
// would take for its separator), with the shape of a PKCS#1 DigestInfo:
// SEQUENCE { SEQUENCE { OBJECT IDENTIFIER, any parameters }, OCTET STRING }, for any algorithm,
// whatever follows it. Signed raw, such data is a signature of any text with that digest.
bool IsDigestInfo(const uint8_t* data, size_t length) {
  ByteReader in(data, length);
  while (!in.empty() && in.data()[0] == 0) (void)in.Skip(1);
  ByteReader digestInfo, algorithm, oid, digest;
  return ReadDerElement(&in, 0x30, &digestInfo) &&
         ReadDerElement(&digestInfo, 0x30, &algorithm) &&
         ReadDerElement(&algorithm, 0x06, &oid) && !oid.empty() &&
         ReadDerElement(&digestInfo, 0x04, &digest);
}

}  // namespace
}  // namespace korvalin::pkcs11

using korvalin::ByteWriter;
using korvalin::CardHandle;
using korvalin::CardStatus;
using namespace korvalin::pkcs11;

namespace {

// OnConnection runs one card operation on the connection |handle| names, under the library's
// lock: |body|(library, connection) gives the operation's status, which is also written into
// |statusWord| when the operation has one. kCardStatusNoConnection, without running |body|, when
// no open connection has that handle.
template <typename Body>
CardStatus OnConnection(CardHandle handle, uint16_t* statusWord, Body body) {
  Library& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  Connection* c = s.Find(handle);
  return Report(statusWord, c == nullptr ? kCardStatusNoConnection : body(s, *c));
}

// SignWith signs |data| with CKM_RSA_PKCS by |key| into |out|, whose capacity *outLength gives
// on entry; *outLength then holds the signature's length.
uint16_t SignWith(Library& s, const Connection& c, CK_OBJECT_HANDLE key, const uint8_t* data,
                  size_t n, uint8_t* out, uint16_t* outLength) {
  size_t length = 0;
  const uint16_t status =
      SignRsaPkcs(s.module.functions(), c.session, key, data, n, out, *outLength, &length);
  if (status != 0) return status;
  *outLength = static_cast<uint16_t>(length);
  return 0;
}

}  // namespace

// 1: opens a session on the token. The resource name and the connection label are not
// looked at: the first label tried is accepted.
KORVALIN_CARD_EXPORT CardStatus CardOrdinal1(const char* resource, const char* label,
                                             uint8_t* value, CardHandle* handle, uint8_t* output) {
  (void)resource;
  (void)label;
  if (value != nullptr) std::memset(value, 0, korvalin::kCardValueSize);
  if (output != nullptr) *output = 0;
  if (handle == nullptr) return kCardStatusBadArgument;
  *handle = 0;
  Library& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  Connection* entry = nullptr;
  for (Connection& c : s.connections) {
    if (c.handle == 0) {
      entry = &c;
      break;
    }
  }
  if (entry == nullptr) return kCardStatusTooManyConnections;

  uint16_t status = s.module.Start();
  if (status != 0) return status;
  CK_SLOT_ID slot = 0;
  CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
  status = s.module.FindSlot(&slot);
  if (status == 0) {
    status = StatusOfReturnValue(
        s.module.functions()->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &session));
  }
  if (status != 0) {
    if (s.openCount == 0) s.module.Stop();
    return status;
  }
  entry->handle = s.NextHandle();
  entry->session = session;
  entry->slot = slot;
  ++s.openCount;
  *handle = entry->handle;
  return 0;
}

// 2: closes the session; the last close finalises and unloads the module.
KORVALIN_CARD_EXPORT CardStatus CardOrdinal2(CardHandle handle, uint8_t* value) {
  if (value != nullptr) std::memset(value, 0, korvalin::kCardValueSize);
  return OnConnection(handle, nullptr, [](Library& s, Connection& c) -> uint16_t {
    // The token's login would outlive this connection in the module's other sessions: it ends
    // here unless another connection presented a PIN of its own.
    if (c.loggedIn && !s.OthersLoggedIn(c)) {
      (void)s.module.functions()->C_Logout(c.session);
      s.EndLogins(c.slot);
    }
    const uint16_t status = StatusOfReturnValue(s.module.functions()->C_CloseSession(c.session));
    c = Connection();
    if (--s.openCount == 0) s.module.Stop();
    // A session the module had already dropped is closed all the same.
    return status == kCardStatusNoConnection ? 0 : status;
  });
}

// 4: reads the token's information: the context receives its 16-character serial number, the
// buffer "label|manufacturer|model|serial" (each without trailing spaces), cut to the capacity.
KORVALIN_CARD_EXPORT CardStatus CardOrdinal4(CardHandle handle, uint16_t zero, uint8_t* context,
                                             uint16_t* statusWord, uint16_t* length,
                                             uint8_t* info) {
  (void)zero;
  return OnConnection(handle, statusWord, [&](Library& s, Connection& c) -> uint16_t {
    if (context == nullptr || length == nullptr || (info == nullptr && *length > 0)) {
      return kCardStatusBadArgument;
    }
    CK_TOKEN_INFO token;
    const uint16_t status =
        StatusOfReturnValue(s.module.functions()->C_GetTokenInfo(c.slot, &token));
    if (status != 0) return status;
    static_assert(sizeof token.serialNumber == korvalin::kCardContextSize);
    std::memcpy(context, token.serialNumber, korvalin::kCardContextSize);

    const size_t capacity = *length;
    size_t used = 0;
    auto add = [&](const unsigned char* field, size_t size, bool separator) {
      while (size > 0 && field[size - 1] == ' ') --size;
      for (size_t i = 0; i < size && used < capacity; ++i) info[used++] = field[i];
      if (separator && used < capacity) info[used++] = '|';
    };
    add(token.label, sizeof token.label, true);
    add(token.manufacturerID, sizeof token.manufacturerID, true);
    add(token.model, sizeof token.model, true);
    add(token.serialNumber, sizeof token.serialNumber, false);
    *length = static_cast<uint16_t>(used);
    return 0;
  });
}

// 14: logs the user in with the PIN (NUL-terminated).
KORVALIN_CARD_EXPORT CardStatus CardOrdinal14(CardHandle handle, const char* pin, uint8_t* context,
                                              uint16_t* statusWord) {
  (void)context;
  return OnConnection(handle, statusWord, [&](Library& s, Connection& c) -> uint16_t {
    if (pin == nullptr) return kCardStatusBadArgument;
    size_t pinLength = 0;
    while (pinLength <= kMaxPinBytes && pin[pinLength] != '\0') ++pinLength;
    if (pinLength > kMaxPinBytes) return kCardStatusPinRefused;
    const uint16_t status = Login(s.module.functions(), c.session, c.slot, pin, pinLength);
    // Login ends an earlier login before it checks the PIN: after a refusal the token is logged
    // out for every connection.
    if (status != 0) s.EndLogins(c.slot);
    c.loggedIn = status == 0;
    return status;
  });
}

// 42: the holder record: bytes 0 to 9 zero, bytes 10 to 39 the holder certificate's subject
// common name as the 30-character holder field. Nothing past byte 39 is written.
KORVALIN_CARD_EXPORT CardStatus CardOrdinal42(CardHandle handle, uint8_t* record, uint8_t* context,
                                              uint16_t* statusWord) {
  (void)context;
  return OnConnection(handle, statusWord, [&](Library&, Connection& c) -> uint16_t {
    if (record == nullptr) return kCardStatusBadArgument;
    std::unique_ptr<uint8_t[]> der;
    size_t length = 0;
    uint16_t status = ReadHolderCertificate(c, &der, &length);
    if (status != 0) return status;
    char holder[kHolderFieldSize];
    status = HolderTextOfCertificate(der.get(), length, holder);
    if (status != 0) return status;
    static_assert(kHolderFieldSize == korvalin::kHolderTextSize);
    // The bytes before the text are 0; those after it are the caller's, as they were.
    ByteWriter w(record, korvalin::kCardHolderRecordSize);
    w.Fill(0, korvalin::kHolderTextOffset);
    w.WriteBytes(holder, kHolderFieldSize);
    return 0;
  });
}

// 35: signs a 20-byte SHA-1 digest: CKM_RSA_PKCS over its DigestInfo, so the signature is the
// PKCS#1 v1.5 signature with SHA-1 that any verifier checks.
KORVALIN_CARD_EXPORT CardStatus CardOrdinal35(CardHandle handle, uint16_t digestLength,
                                              const uint8_t* digest, uint16_t* signatureLength,
                                              uint8_t* signature, uint8_t* context,
                                              uint16_t* statusWord) {
  (void)context;
  return OnConnection(handle, statusWord, [&](Library& s, Connection& c) -> uint16_t {
    if (digestLength != kSha1Size || digest == nullptr || signatureLength == nullptr ||
        signature == nullptr) {
      return kCardStatusBadArgument;
    }
    if (!c.loggedIn) return kCardStatusNotLoggedIn;
    CK_OBJECT_HANDLE key;
    const uint16_t status = FindSigningKey(s.module.functions(), c.session, &key);
    if (status != 0) return status;
    uint8_t digestInfo[sizeof kSha1DigestInfoPrefix + kSha1Size];
    ByteWriter w(digestInfo, sizeof digestInfo);
    w.WriteBytes(kSha1DigestInfoPrefix, sizeof kSha1DigestInfoPrefix);
    w.WriteBytes(digest, kSha1Size);
    return SignWith(s, c, key, digestInfo, sizeof digestInfo, signature, signatureLength);
  });
}

// 38: a certificate's DER bytes: for selector 'A' the authentication certificate, or the holder's
// certificate on a token without one; for 'S' the holder's certificate, whose key signs (35).
KORVALIN_CARD_EXPORT CardStatus CardOrdinal38(CardHandle handle, char selector, uint16_t* length,
                                              uint8_t* certificate, uint8_t* context,
                                              uint16_t* statusWord) {
  (void)context;
  return OnConnection(handle, statusWord, [&](Library& s, Connection& c) -> uint16_t {
    if (length == nullptr || certificate == nullptr) return kCardStatusBadArgument;
    if (selector != korvalin::kAuthCertificateSelector &&
        selector != korvalin::kSigningCertificateSelector) {
      return kCardStatusNoCertificate;
    }
    CK_FUNCTION_LIST* f = s.module.functions();
    TokenCertificates certificates;
    uint16_t status = FindCertificates(f, c.session, &certificates);
    if (status != 0) return status;
    if (!certificates.hasHolder) return kCardStatusNoCertificate;
    const bool authentication =
        selector == korvalin::kAuthCertificateSelector && certificates.hasAuthentication;
    const CK_OBJECT_HANDLE object =
        authentication ? certificates.authentication : certificates.holder;
    size_t read = 0;
    status = ReadAttribute(f, c.session, object, CKA_VALUE, certificate, *length, &read);
    if (status != 0) return status;
    *length = static_cast<uint16_t>(read);
    return 0;
  });
}

// 18: 32 bytes from the token's random generator.
KORVALIN_CARD_EXPORT CardStatus CardOrdinal18(CardHandle handle, uint16_t* length, uint8_t* data,
                                              uint8_t* context) {
  (void)context;
  return OnConnection(handle, nullptr, [&](Library& s, Connection& c) -> uint16_t {
    if (length == nullptr || data == nullptr) return kCardStatusBadArgument;
    *length = 0;
    const uint16_t status = StatusOfReturnValue(
        s.module.functions()->C_GenerateRandom(c.session, data, kAuthDataLength));
    if (status != 0) return status;
    *length = kAuthDataLength;
    return 0;
  });
}

// 34: the card's answer: CKM_RSA_PKCS over the data as given, with the authentication key, or
// with the holder's key on a token without one; data shaped as a DigestInfo is refused.
KORVALIN_CARD_EXPORT CardStatus CardOrdinal34(CardHandle handle, uint16_t dataLength,
                                              const uint8_t* data, uint16_t* answerLength,
                                              uint8_t* answer, uint8_t* context,
                                              uint16_t* statusWord) {
  (void)context;
  return OnConnection(handle, statusWord, [&](Library& s, Connection& c) -> uint16_t {
    if (dataLength == 0 || data == nullptr || answerLength == nullptr || answer == nullptr) {
      return kCardStatusBadArgument;
    }
    if (!c.loggedIn) return kCardStatusNotLoggedIn;
    if (IsDigestInfo(data, dataLength)) return kCardStatusDigestRefused;
    CK_FUNCTION_LIST* f = s.module.functions();
    CK_OBJECT_HANDLE key;
    bool found = false;
    uint16_t status = FindAuthenticationKey(f, c.session, &key, &found);
    if (status == 0 && !found) status = FindSigningKey(f, c.session, &key);
    if (status != 0) return status;
    return SignWith(s, c, key, data, dataLength, answer, answerLength);
  });
}

// 36: checks the answer against the certificate with libcrypto; the token is not involved, but
// the connection must be open like for every other operation.
KORVALIN_CARD_EXPORT CardStatus CardOrdinal36(CardHandle handle, uint16_t certificateLength,
                                              const uint8_t* certificate, uint16_t dataLength,
                                              const uint8_t* data, uint16_t answerLength,
                                              const uint8_t* answer, uint8_t* context) {
  (void)context;
  return OnConnection(handle, nullptr, [&](Library&, Connection&) -> uint16_t {
    if (dataLength == 0 || data == nullptr || answerLength == 0 || answer == nullptr) {
      return kCardStatusBadArgument;
    }
    return CheckAnswer(certificate, certificateLength, data, dataLength, answer, answerLength);
  });
}

KORVALIN_CHECK_CARD_EXPORTS();
