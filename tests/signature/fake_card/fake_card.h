// The fake card library: the ten card operations under the names CardOrdinal1 ... CardOrdinal42,
// and a control interface that tests find with dlsym in the same loaded library.
//
// The fake keeps one RSA key and its self-signed certificate, made at build time for the tests.
// Ordinal 35 signs the 20-byte digest with that key as PKCS#1 v1.5 with the SHA-1 DigestInfo;
// ordinal 34 answers authentication data the same way and ordinal 36 checks such an answer
// against the certificate it is given. Signing and answering need the PIN to have been presented.
// The login is the card's, shared by all its connections, as a card's own: a wrong PIN or the
// close of any connection ends it. Every call is recorded as one line of text, in order (see fake_card.cpp).
#pragma once

#include <stddef.h>
#include <stdint.h>

// Statuses the fake answers with on its own.
enum {
  kFakeStatusNoConnection = 0x0F10,  // unknown or closed handle
  kFakeStatusWrongPin = 0x63C2,
  kFakeStatusPinNeeded = 0x6982,     // signing or answering before the PIN was accepted
  kFakeStatusCheckFailed = 0x6A80,   // ordinal 36: the answer is not the certificate's key's
  kFakeStatusTooSmall = 0x6700,      // a buffer's capacity is below what the fake would write
};

// The default script after FakeCardReset: every label accepted, every ordinal answering as a
// working card, the fake's own certificate, holder text "12345", PIN "1234".
#define FAKE_CARD_DEFAULT_PIN "1234"
#define FAKE_CARD_DEFAULT_HOLDER "12345"

#ifdef __cplusplus
extern "C" {
#endif

// FakeCardReset forgets every call, connection and script setting.
void FakeCardReset(void);
// FakeCardRefuseLabel makes ordinal 1 answer |status| for |label|.
void FakeCardRefuseLabel(const char* label, uint16_t status);
// FakeCardSetStatus makes |ordinal| answer |status| without doing anything (0: work again).
void FakeCardSetStatus(uint16_t ordinal, uint16_t status);
// FakeCardSetCertificate makes ordinal 38 hand out these bytes instead of the fake's certificate.
void FakeCardSetCertificate(const uint8_t* bytes, size_t length);
// FakeCardSetHolderText sets the 30-character holder field (padded with spaces, cut at 30).
void FakeCardSetHolderText(const char* text);
// FakeCardSetPin sets the PIN that ordinal 14 accepts.
void FakeCardSetPin(const char* pin);
// FakeCardSetSignatureLength makes ordinal 35 answer |length| filler bytes instead of a real
// signature (-1: sign for real). Lengths beyond the capacity it is given are reported, and only
// the capacity is written.
void FakeCardSetSignatureLength(int32_t length);
// FakeCardSetAnswerLength does the same for the length ordinal 34 reports (-1: real answer).
void FakeCardSetAnswerLength(int32_t length);

// FakeCardCertificate copies the fake's own certificate (DER) into |out| when it fits and returns
// its length.
size_t FakeCardCertificate(uint8_t* out, size_t capacity);
// The recorded calls: one line each, valid until the next call of the fake.
size_t FakeCardCallCount(void);
const char* FakeCardCall(size_t index);
// FakeCardLastDigest copies the digest ordinal 35 was last given; 0 when there was none.
int FakeCardLastDigest(uint8_t digest[20]);

#ifdef __cplusplus
}
#endif
