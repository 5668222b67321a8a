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
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <type_traits>

#include "signature/card_library.h"
#include "signature/card_signer.h"
#include "signature/pkcs11/certificate.h"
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

// The DER prefix of a DigestInfo for a SHA-1 digest: SEQUENCE { SEQUENCE { OID 1.3.14.3.2.26,
// NULL }, OCTET STRING (20 bytes) }; the digest follows it.
constexpr uint8_t kSha1DigestInfoPrefix[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                                             0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};

struct Connection {
  CardHandle handle = 0;  // 0: the entry is free
  CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
  CK_SLOT_ID slot = 0;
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

}  // namespace
}  // namespace korvalin::pkcs11

using korvalin::CardHandle;
using korvalin::CardStatus;
using namespace korvalin::pkcs11;

namespace {

// SignWithHolderKey signs |data| with CKM_RSA_PKCS by the key of the holder's certificate into
// |out|, whose capacity *outLength gives on entry; *outLength then holds the signature's length.
uint16_t SignWithHolderKey(Library& s, const Connection& c, const uint8_t* data, size_t n,
                           uint8_t* out, uint16_t* outLength) {
  CK_FUNCTION_LIST* f = s.module.functions();
  CK_OBJECT_HANDLE key;
  uint16_t status = FindSigningKey(f, c.session, &key);
  if (status != 0) return status;
  size_t length = 0;
  status = SignRsaPkcs(f, c.session, key, data, n, out, *outLength, &length);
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
  Library& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  Connection* c = s.Find(handle);
  if (c == nullptr) return kCardStatusNoConnection;
  const uint16_t status = StatusOfReturnValue(s.module.functions()->C_CloseSession(c->session));
  *c = Connection();
  if (--s.openCount == 0) s.module.Stop();
  // A session the module had already dropped is closed all the same.
  return status == kCardStatusNoConnection ? 0 : status;
}

// 4: reads the token's information: the context receives its 16-character serial number, the
// buffer "label|manufacturer|model|serial" (each without trailing spaces), cut to the capacity.
KORVALIN_CARD_EXPORT CardStatus CardOrdinal4(CardHandle handle, uint16_t zero, uint8_t* context,
                                             uint16_t* statusWord, uint16_t* length,
                                             uint8_t* info) {
  (void)zero;
  Library& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  Connection* c = s.Find(handle);
  if (c == nullptr) return Report(statusWord, kCardStatusNoConnection);
  if (context == nullptr || length == nullptr || (info == nullptr && *length > 0)) {
    return Report(statusWord, kCardStatusBadArgument);
  }
  CK_TOKEN_INFO token;
  const uint16_t status =
      StatusOfReturnValue(s.module.functions()->C_GetTokenInfo(c->slot, &token));
  if (status != 0) return Report(statusWord, status);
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
  return Report(statusWord, 0);
}

// 14: logs the user in with the PIN (NUL-terminated).
KORVALIN_CARD_EXPORT CardStatus CardOrdinal14(CardHandle handle, const char* pin, uint8_t* context,
                                              uint16_t* statusWord) {
  (void)context;
  Library& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  Connection* c = s.Find(handle);
  if (c == nullptr) return Report(statusWord, kCardStatusNoConnection);
  if (pin == nullptr) return Report(statusWord, kCardStatusBadArgument);
  size_t pinLength = 0;
  while (pinLength <= kMaxPinBytes && pin[pinLength] != '\0') ++pinLength;
  if (pinLength > kMaxPinBytes) return Report(statusWord, kCardStatusPinRefused);
  return Report(statusWord, Login(s.module.functions(), c->session, c->slot, pin, pinLength));
}

// 42: the holder record: bytes 0 to 9 zero, bytes 10 to 39 the holder certificate's subject
// common name as the 30-character holder field. Nothing past byte 39 is written.
KORVALIN_CARD_EXPORT CardStatus CardOrdinal42(CardHandle handle, uint8_t* record, uint8_t* context,
                                              uint16_t* statusWord) {
  (void)context;
  Library& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  Connection* c = s.Find(handle);
  if (c == nullptr) return Report(statusWord, kCardStatusNoConnection);
  if (record == nullptr) return Report(statusWord, kCardStatusBadArgument);
  std::unique_ptr<uint8_t[]> der;
  size_t length = 0;
  uint16_t status = ReadHolderCertificate(*c, &der, &length);
  if (status != 0) return Report(statusWord, status);
  char holder[kHolderFieldSize];
  status = HolderTextOfCertificate(der.get(), length, holder);
  if (status != 0) return Report(statusWord, status);
  static_assert(kHolderFieldSize == korvalin::kHolderTextSize);
  static_assert(korvalin::kHolderTextOffset + kHolderFieldSize <= korvalin::kCardHolderRecordSize);
  std::memset(record, 0, korvalin::kHolderTextOffset);
  std::memcpy(record + korvalin::kHolderTextOffset, holder, kHolderFieldSize);
  return Report(statusWord, 0);
}

// 35: signs a 20-byte SHA-1 digest: CKM_RSA_PKCS over its DigestInfo, so the signature is the
// PKCS#1 v1.5 signature with SHA-1 that any verifier checks.
KORVALIN_CARD_EXPORT CardStatus CardOrdinal35(CardHandle handle, uint16_t digestLength,
                                              const uint8_t* digest, uint16_t* signatureLength,
                                              uint8_t* signature, uint8_t* context,
                                              uint16_t* statusWord) {
  (void)context;
  Library& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  Connection* c = s.Find(handle);
  if (c == nullptr) return Report(statusWord, kCardStatusNoConnection);
  if (digestLength != kSha1Size || digest == nullptr || signatureLength == nullptr ||
      signature == nullptr) {
    return Report(statusWord, kCardStatusBadArgument);
  }
  uint8_t digestInfo[sizeof kSha1DigestInfoPrefix + kSha1Size];
  std::memcpy(digestInfo, kSha1DigestInfoPrefix, sizeof kSha1DigestInfoPrefix);
  std::memcpy(digestInfo + sizeof kSha1DigestInfoPrefix, digest, kSha1Size);
  return Report(statusWord,
                SignWithHolderKey(s, *c, digestInfo, sizeof digestInfo, signature, signatureLength));
}

// 38: the holder certificate's DER bytes; selector 'A' only.
KORVALIN_CARD_EXPORT CardStatus CardOrdinal38(CardHandle handle, char selector, uint16_t* length,
                                              uint8_t* certificate, uint8_t* context,
                                              uint16_t* statusWord) {
  (void)context;
  Library& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  Connection* c = s.Find(handle);
  if (c == nullptr) return Report(statusWord, kCardStatusNoConnection);
  if (length == nullptr || certificate == nullptr) {
    return Report(statusWord, kCardStatusBadArgument);
  }
  if (selector != korvalin::kAuthCertificateSelector) {
    return Report(statusWord, kCardStatusNoCertificate);
  }
  CK_FUNCTION_LIST* f = s.module.functions();
  CK_OBJECT_HANDLE object;
  uint16_t status = FindHolderCertificate(f, c->session, &object);
  if (status != 0) return Report(statusWord, status);
  size_t read = 0;
  status = ReadAttribute(f, c->session, object, CKA_VALUE, certificate, *length, &read);
  if (status != 0) return Report(statusWord, status);
  *length = static_cast<uint16_t>(read);
  return Report(statusWord, 0);
}

// 18: 32 bytes from the token's random generator.
KORVALIN_CARD_EXPORT CardStatus CardOrdinal18(CardHandle handle, uint16_t* length, uint8_t* data,
                                              uint8_t* context) {
  (void)context;
  Library& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  Connection* c = s.Find(handle);
  if (c == nullptr) return kCardStatusNoConnection;
  if (length == nullptr || data == nullptr) return kCardStatusBadArgument;
  *length = 0;
  const uint16_t status = StatusOfReturnValue(
      s.module.functions()->C_GenerateRandom(c->session, data, kAuthDataLength));
  if (status != 0) return status;
  *length = kAuthDataLength;
  return 0;
}

// 34: the card's answer: CKM_RSA_PKCS over the data as given, with the holder's key.
KORVALIN_CARD_EXPORT CardStatus CardOrdinal34(CardHandle handle, uint16_t dataLength,
                                              const uint8_t* data, uint16_t* answerLength,
                                              uint8_t* answer, uint8_t* context,
                                              uint16_t* statusWord) {
  (void)context;
  Library& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  Connection* c = s.Find(handle);
  if (c == nullptr) return Report(statusWord, kCardStatusNoConnection);
  if (dataLength == 0 || data == nullptr || answerLength == nullptr || answer == nullptr) {
    return Report(statusWord, kCardStatusBadArgument);
  }
  return Report(statusWord, SignWithHolderKey(s, *c, data, dataLength, answer, answerLength));
}

// 36: checks the answer against the certificate with libcrypto; the token is not involved, but
// the connection must be open like for every other operation.
KORVALIN_CARD_EXPORT CardStatus CardOrdinal36(CardHandle handle, uint16_t certificateLength,
                                              const uint8_t* certificate, uint16_t dataLength,
                                              const uint8_t* data, uint16_t answerLength,
                                              const uint8_t* answer, uint8_t* context) {
  (void)context;
  Library& s = State();
  std::lock_guard<std::mutex> guard(s.lock);
  if (s.Find(handle) == nullptr) return kCardStatusNoConnection;
  if (dataLength == 0 || data == nullptr || answerLength == 0 || answer == nullptr) {
    return kCardStatusBadArgument;
  }
  return CheckAnswer(certificate, certificateLength, data, dataLength, answer, answerLength);
}

KORVALIN_CHECK_CARD_EXPORTS();
