// The fake card library. Recorded call lines, one per call, "h<handle>" standing for the handle:
//   "1 <resource> <label>"            "2 h<n>"
//   "4 h<n> <zero> <capacity>"        "14 h<n> <pin> <ctx>"
//   "42 h<n> <ctx>"                   "35 h<n> <digest length> <capacity> <ctx>"
//   "38 h<n> <selector> <capacity> <ctx>"
//   "18 h<n> <ctx>"                   "34 h<n> <data length> <capacity> <ctx>"
//   "36 h<n> <certificate length> <data length> <answer length> <ctx>"
// where <ctx> is "ctx" when the context handed in is the one the last ordinal 4 filled on that
// connection, and "ctx?" otherwise.
#include "tests/signature/fake_card/fake_card.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <type_traits>
#include <vector>

#include "signature/card_library.h"

#include "fake_card_keys.inc"

// Emulates a signature card in memory behind C entry points, and lets tests script its answers and
// read back what was called. A card call logs itself first, then gives way to any scripted status,
// then checks its handle if it takes one, and works last, so the log holds failed calls too.
// Ordinal 1 must come first to obtain a handle, ordinal 14 before signing or answering, and
// ordinal 18 before ordinal 36, which compares its data with the stored challenge. Card calls and
// control functions share one state object. Their names are exported unmangled so that dlsym can
// find them.
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using korvalin::CardHandle;
using korvalin::CardStatus;
using korvalin::kCardContextSize;
using Context = std::array<uint8_t, kCardContextSize>;

// A closed connection stays in the map with |open| false, so its handle is refused while Ctx can
// still compare the context it last had.
struct Connection {
  bool open = true;
  Context context = {};
  // The random bytes of the latest ordinal 18 on this connection, empty before that; a new ordinal
  // 18 replaces them.
  std::vector<uint8_t> challenge;
};

// The script and the card's own condition together. The member initialisers are the default
// script, so a reset needs no more than a fresh State.
struct State {
  std::map<std::string, uint16_t> refusedLabels;
  // From an ordinal to the nonzero status it must answer; an ordinal that is absent works
  // normally.
  std::map<uint16_t, uint16_t> forced;
  std::vector<uint8_t> certificate{std::begin(kFakeCardCertificateDer),
                                   std::end(kFakeCardCertificateDer)};
  std::string holder = FAKE_CARD_DEFAULT_HOLDER;
  // KORVALIN_FAKE_CARD_PIN gives a process that cannot call FakeCardSetPin (the command) its PIN.
  std::string pin = std::getenv("KORVALIN_FAKE_CARD_PIN") != nullptr
                        ? std::getenv("KORVALIN_FAKE_CARD_PIN")
                        : FAKE_CARD_DEFAULT_PIN;
  // For both lengths a negative value asks for a real signature or answer, and zero or more is the
  // length to report over filler bytes.
  int32_t signatureLength = -1;
  int32_t answerLength = -1;
  std::map<CardHandle, Connection> connections;
  // The card's login, as a card keeps it: one for every connection, made by the last PIN
  // presented on any of them and ended by a wrong PIN or by closing a connection.
  bool pinAccepted = false;
  // Handles count up from here: after a reset the first open gives h7 and the second h8, which
  // keeps the recorded lines predictable.
  CardHandle nextHandle = 7;
  uint8_t contextCounter = 0;
  std::vector<std::string> calls;
  // Tells "no digest yet" apart from a digest whose bytes happen to be zero.
  bool haveDigest = false;
  uint8_t digest[20] = {};
};

State& Fake() {
  static State state;
  return state;
}

// The key is parsed once, on first use, and shared by later signatures, so callers must not free
// it.
EVP_PKEY* Key() {
  static EVP_PKEY* key = [] {
    // d2i_AutoPrivateKey moves the pointer it is given past the parsed bytes, so it gets a local
    // one.
    const unsigned char* p = kFakeCardKeyDer;
    return d2i_AutoPrivateKey(nullptr, &p, sizeof kFakeCardKeyDer);
  }();
  return key;
}

void Record(std::string line) { Fake().calls.push_back(std::move(line)); }

std::string H(CardHandle handle) { return std::string("h").append(std::to_string(handle)); }

// Unknown and closed handles both give null and so the same status. The pointer survives the
// opening of other connections, since map nodes do not move, but not a reset.
Connection* Find(CardHandle handle) {
  auto it = Fake().connections.find(handle);
  if (it == Fake().connections.end() || !it->second.open) return nullptr;
  return &it->second;
}

// Does its own lookup instead of using Find, so that a call on a closed connection is still logged
// with a true context mark. A non-null |context| must have kCardContextSize readable bytes.
std::string Ctx(CardHandle handle, const uint8_t* context) {
  auto it = Fake().connections.find(handle);
  if (it == Fake().connections.end() || context == nullptr) return "ctx?";
  return std::memcmp(it->second.context.data(), context, kCardContextSize) == 0 ? "ctx" : "ctx?";
}

// Zero means nothing is scripted. Callers return a nonzero result before touching state or output
// parameters, so a scripted failure of ordinal 2, for instance, leaves the connection open.
uint16_t Forced(uint16_t ordinal) {
  auto it = Fake().forced.find(ordinal);
  return it == Fake().forced.end() ? 0 : it->second;
}

// SignSha1 makes a PKCS#1 v1.5 signature with the SHA-1 DigestInfo over a 20-byte digest.
bool SignSha1(const uint8_t* digest, size_t length, std::vector<uint8_t>* out) {
  // With SHA-1 set on the context, libcrypto takes the input as a finished digest, adds the
  // DigestInfo itself and refuses a length other than 20.
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(Key(), nullptr);
  bool ok = ctx != nullptr && EVP_PKEY_sign_init(ctx) > 0 &&
            EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0 &&
            EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha1()) > 0;
  size_t n = 0;
  // The first call, without an output buffer, only asks for the largest size; the second writes
  // the signature and sets |n| to its real length.
  ok = ok && EVP_PKEY_sign(ctx, nullptr, &n, digest, length) > 0;
  if (ok) {
    out->resize(n);
    ok = EVP_PKEY_sign(ctx, out->data(), &n, digest, length) > 0;
    out->resize(n);
  }
  EVP_PKEY_CTX_free(ctx);
  return ok;
}

// Checks with the key of the certificate passed in, not with the fake's own key, so an answer
// fails against somebody else's certificate. Bytes that do not parse as a certificate give false.
bool VerifySha1(const uint8_t* certificate, size_t certificateLength, const uint8_t* digest,
                size_t length, const uint8_t* signature, size_t signatureLength) {
  const unsigned char* p = certificate;
  X509* x509 = d2i_X509(nullptr, &p, static_cast<long>(certificateLength));
  if (x509 == nullptr) return false;
  // The public key still belongs to |x509|, so it is not freed here on its own.
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(X509_get0_pubkey(x509), nullptr);
  // EVP_PKEY_verify gives 0 for a mismatch and a negative value for an error, so success is tested
  // as exactly 1.
  const bool ok = ctx != nullptr && EVP_PKEY_verify_init(ctx) > 0 &&
                  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) > 0 &&
                  EVP_PKEY_CTX_set_signature_md(ctx, EVP_sha1()) > 0 &&
                  EVP_PKEY_verify(ctx, signature, signatureLength, digest, length) == 1;
  EVP_PKEY_CTX_free(ctx);
  X509_free(x509);
  return ok;
}

// Fill writes what the fake hands out into a buffer of |capacity| bytes, reporting the whole
// length (or the overridden one) and never writing past the capacity.
void Fill(const std::vector<uint8_t>& bytes, int32_t reported, uint16_t* length, uint8_t* out,
          size_t capacity) {
  const size_t n = reported >= 0 ? static_cast<size_t>(reported) : bytes.size();
  // With no bytes, a reported length of 300 and a capacity of 256, this writes 256 times 0x5A
  // while 300 is reported, which lets a test see how the caller takes a length beyond its buffer.
  for (size_t i = 0; i < n && i < capacity; ++i) out[i] = i < bytes.size() ? bytes[i] : 0x5A;
  *length = static_cast<uint16_t>(n);
}

}  // namespace

// A scripted or refused open returns before a handle is taken, so it uses up no number and leaves
// the output parameters as they were.
FAKE_EXPORT CardStatus CardOrdinal1(const char* resource, const char* label, uint8_t* value,
                                    CardHandle* handle, uint8_t* output) {
  State& s = Fake();
  Record("1 " + std::string(resource ? resource : "(null)") + " " +
         std::string(label ? label : "(null)"));
  if (uint16_t f = Forced(1)) return f;
  auto refused = s.refusedLabels.find(label ? label : "");
  if (refused != s.refusedLabels.end()) return refused->second;
  std::memset(value, 0, korvalin::kCardValueSize);
  *output = 1;
  *handle = s.nextHandle++;
  s.connections[*handle] = Connection{};
  return 0;
}

FAKE_EXPORT CardStatus CardOrdinal2(CardHandle handle, uint8_t* value) {
  Record("2 " + H(handle));
  if (uint16_t f = Forced(2)) return f;
  Connection* c = Find(handle);
  if (c == nullptr) return kFakeStatusNoConnection;
  std::memset(value, 0, korvalin::kCardValueSize);
  // The entry is marked, not erased; closing the same handle again then answers
  // kFakeStatusNoConnection.
  c->open = false;
  Fake().pinAccepted = false;
  return 0;
}

FAKE_EXPORT CardStatus CardOrdinal4(CardHandle handle, uint16_t zero, uint8_t* context,
                                    uint16_t* statusWord, uint16_t* length, uint8_t* info) {
  Record("4 " + H(handle) + " " + std::to_string(zero) + " " + std::to_string(*length));
  if (uint16_t f = Forced(4)) return f;
  Connection* c = Find(handle);
  if (c == nullptr) return kFakeStatusNoConnection;
  // |*length| is the capacity of |info| on entry and the length written on return; the fixed 64
  // bytes must fit.
  if (*length < 64) return kFakeStatusTooSmall;
  const uint8_t n = ++Fake().contextCounter;
  // The counter and the handle make contexts differ between calls and connections: the first call
  // after a reset, on handle 7, starts with 'C', 'T', 'X', 1, 7, 0xA5 and the rest is zero.
  c->context = {'C', 'T', 'X', n, static_cast<uint8_t>(handle), 0xA5};
  std::memcpy(context, c->context.data(), kCardContextSize);
  std::memset(info, 'I', 64);
  *length = 64;
  *statusWord = 0x9000;
  return 0;
}

FAKE_EXPORT CardStatus CardOrdinal14(CardHandle handle, const char* pin, uint8_t* context,
                                     uint16_t* statusWord) {
  Record("14 " + H(handle) + " " + std::string(pin ? pin : "(null)") + " " + Ctx(handle, context));
  if (uint16_t f = Forced(14)) return f;
  Connection* c = Find(handle);
  if (c == nullptr) return kFakeStatusNoConnection;
  // Assigned on each attempt, not only set on success, so a wrong PIN also ends a login made
  // earlier. A null PIN counts as wrong and is never compared.
  Fake().pinAccepted = pin != nullptr && Fake().pin == pin;
  *statusWord = Fake().pinAccepted ? 0x9000 : 0x63C2;
  return Fake().pinAccepted ? 0 : kFakeStatusWrongPin;
}

FAKE_EXPORT CardStatus CardOrdinal42(CardHandle handle, uint8_t* record, uint8_t* context,
                                     uint16_t* statusWord) {
  Record("42 " + H(handle) + " " + Ctx(handle, context));
  if (uint16_t f = Forced(42)) return f;
  if (Find(handle) == nullptr) return kFakeStatusNoConnection;
  std::memset(record, 0, 64);
  // The 64-byte record is 10 bytes of tag, 30 of holder text and 24 zeros. "12345" becomes five
  // characters and 25 spaces, with no terminator after the field.
  std::memcpy(record, "HOLDER-REC", 10);
  std::string holder = Fake().holder.substr(0, 30);
  holder.resize(30, ' ');
  std::memcpy(record + 10, holder.data(), 30);
  *statusWord = 0x9000;
  return 0;
}

FAKE_EXPORT CardStatus CardOrdinal35(CardHandle handle, uint16_t digestLength,
                                     const uint8_t* digest, uint16_t* signatureLength,
                                     uint8_t* signature, uint8_t* context,
                                     uint16_t* statusWord) {
  Record("35 " + H(handle) + " " + std::to_string(digestLength) + " " +
         std::to_string(*signatureLength) + " " + Ctx(handle, context));
  if (uint16_t f = Forced(35)) return f;
  Connection* c = Find(handle);
  if (c == nullptr) return kFakeStatusNoConnection;
  if (!Fake().pinAccepted) return kFakeStatusPinNeeded;
  // Kept before signing is tried, so the digest can be read back even when signing fails or a
  // filler length is scripted, but not when the PIN is missing.
  if (digestLength == 20) {
    std::memcpy(Fake().digest, digest, 20);
    Fake().haveDigest = true;
  }
  std::vector<uint8_t> made;
  // A scripted length skips both real signing and the capacity check below; otherwise Fill could
  // not report more than the buffer holds.
  if (Fake().signatureLength < 0 && !SignSha1(digest, digestLength, &made)) {
    return kFakeStatusCheckFailed;
  }
  if (Fake().signatureLength < 0 && made.size() > *signatureLength) return kFakeStatusTooSmall;
  // The capacity is passed by value while the same variable receives the new length, so Fill still
  // knows the limit after overwriting it.
  Fill(made, Fake().signatureLength, signatureLength, signature, *signatureLength);
  *statusWord = 0x9000;
  return 0;
}

// Needs an open connection but no PIN. The selector is only recorded: whatever its value, the same
// certificate is handed out.
FAKE_EXPORT CardStatus CardOrdinal38(CardHandle handle, char selector, uint16_t* length,
                                     uint8_t* certificate, uint8_t* context,
                                     uint16_t* statusWord) {
  Record("38 " + H(handle) + " " + std::string(1, selector) + " " + std::to_string(*length) +
         " " + Ctx(handle, context));
  if (uint16_t f = Forced(38)) return f;
  if (Find(handle) == nullptr) return kFakeStatusNoConnection;
  const std::vector<uint8_t>& bytes = Fake().certificate;
  if (bytes.size() > *length) return kFakeStatusTooSmall;
  Fill(bytes, -1, length, certificate, *length);
  *statusWord = 0x9000;
  return 0;
}

// The caller's |data| must have room for 20 bytes, since |*length| is written but not read.
FAKE_EXPORT CardStatus CardOrdinal18(CardHandle handle, uint16_t* length, uint8_t* data,
                                     uint8_t* context) {
  Record("18 " + H(handle) + " " + Ctx(handle, context));
  if (uint16_t f = Forced(18)) return f;
  Connection* c = Find(handle);
  if (c == nullptr) return kFakeStatusNoConnection;
  c->challenge.assign(20, 0);
  if (RAND_bytes(c->challenge.data(), 20) != 1) return kFakeStatusCheckFailed;
  std::memcpy(data, c->challenge.data(), 20);
  *length = 20;
  return 0;
}

// Makes its answer exactly as ordinal 35 makes a signature, with its own scripted length, but
// leaves the stored digest alone, so FakeCardLastDigest reports signing only.
FAKE_EXPORT CardStatus CardOrdinal34(CardHandle handle, uint16_t dataLength, const uint8_t* data,
                                     uint16_t* answerLength, uint8_t* answer, uint8_t* context,
                                     uint16_t* statusWord) {
  Record("34 " + H(handle) + " " + std::to_string(dataLength) + " " +
         std::to_string(*answerLength) + " " + Ctx(handle, context));
  if (uint16_t f = Forced(34)) return f;
  Connection* c = Find(handle);
  if (c == nullptr) return kFakeStatusNoConnection;
  if (!Fake().pinAccepted) return kFakeStatusPinNeeded;
  std::vector<uint8_t> made;
  if (Fake().answerLength < 0 && !SignSha1(data, dataLength, &made)) return kFakeStatusCheckFailed;
  if (Fake().answerLength < 0 && made.size() > *answerLength) return kFakeStatusTooSmall;
  Fill(made, Fake().answerLength, answerLength, answer, *answerLength);
  *statusWord = 0x9000;
  return 0;
}

// Needs no PIN, because checking uses just the certificate's public key. The challenge is not used
// up: the same answer passes again until the next ordinal 18.
FAKE_EXPORT CardStatus CardOrdinal36(CardHandle handle, uint16_t certificateLength,
                                     const uint8_t* certificate, uint16_t dataLength,
                                     const uint8_t* data, uint16_t answerLength,
                                     const uint8_t* answer, uint8_t* context) {
  Record("36 " + H(handle) + " " + std::to_string(certificateLength) + " " +
         std::to_string(dataLength) + " " + std::to_string(answerLength) + " " +
         Ctx(handle, context));
  if (uint16_t f = Forced(36)) return f;
  Connection* c = Find(handle);
  if (c == nullptr) return kFakeStatusNoConnection;
  // The sizes are compared first, so memcmp never reads past the stored challenge.
  const bool fresh = c->challenge.size() == dataLength &&
                     std::memcmp(c->challenge.data(), data, dataLength) == 0;
  if (!fresh || !VerifySha1(certificate, certificateLength, data, dataLength, answer,
                            answerLength)) {
    return kFakeStatusCheckFailed;
  }
  return 0;
}

// The fake must offer exactly the operations the signer declares.
KORVALIN_CHECK_CARD_EXPORTS();

// Building a new State reads KORVALIN_FAKE_CARD_PIN again, invalidates earlier handles and
// restarts their numbering at 7.
FAKE_EXPORT void FakeCardReset(void) { Fake() = State{}; }

FAKE_EXPORT void FakeCardRefuseLabel(const char* label, uint16_t status) {
  Fake().refusedLabels[label] = status;
}

FAKE_EXPORT void FakeCardSetStatus(uint16_t ordinal, uint16_t status) {
  if (status == 0) {
    Fake().forced.erase(ordinal);
  } else {
    Fake().forced[ordinal] = status;
  }
}

// The bytes are copied without being parsed, so a test can hand out a malformed certificate and
// free its buffer at once.
FAKE_EXPORT void FakeCardSetCertificate(const uint8_t* bytes, size_t length) {
  Fake().certificate.assign(bytes, bytes + length);
}

FAKE_EXPORT void FakeCardSetHolderText(const char* text) { Fake().holder = text; }

// Takes effect at the next ordinal 14; a login already accepted stands.
FAKE_EXPORT void FakeCardSetPin(const char* pin) { Fake().pin = pin; }

FAKE_EXPORT void FakeCardSetSignatureLength(int32_t length) { Fake().signatureLength = length; }

FAKE_EXPORT void FakeCardSetAnswerLength(int32_t length) { Fake().answerLength = length; }

// Gives the built-in certificate even after FakeCardSetCertificate. When it does not fit, nothing
// is copied and the length tells the caller how much room to make.
FAKE_EXPORT size_t FakeCardCertificate(uint8_t* out, size_t capacity) {
  if (sizeof kFakeCardCertificateDer <= capacity) {
    std::memcpy(out, kFakeCardCertificateDer, sizeof kFakeCardCertificateDer);
  }
  return sizeof kFakeCardCertificateDer;
}

FAKE_EXPORT size_t FakeCardCallCount(void) { return Fake().calls.size(); }

// The pointer refers to the stored line, so recording another call or a reset can invalidate it.
// An index past the end gives an empty string, not null.
FAKE_EXPORT const char* FakeCardCall(size_t index) {
  return index < Fake().calls.size() ? Fake().calls[index].c_str() : "";
}

FAKE_EXPORT int FakeCardLastDigest(uint8_t digest[20]) {
  if (!Fake().haveDigest) return 0;
  std::memcpy(digest, Fake().digest, 20);
  return 1;
}
