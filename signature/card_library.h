// Our declaration of the health-professional card library: the ten operations the signer calls,
// by ordinal, with their arguments in the order they are passed. Every operation returns an
// unsigned 16-bit status, 0 for success; any other value is the library's own and is passed up
// unchanged.
//
// The library is not part of this system. On Windows it is "CPSW32.dll", reached by ordinal and
// loaded from the application's folder or the system folder only; on POSIX systems it is the
// library at the absolute path in the environment variable KORVALIN_CARD_LIBRARY, whose exports
// are named CardOrdinal1 ... CardOrdinal42 after the ordinals. Neither is ever looked for in the
// current folder.
//
// Pointers marked "out" receive what the library fills; "in/out" lengths hold the capacity of the
// buffer that follows on input and the length filled on output. The context record and the status
// word are the library's own: the signer only hands them from call to call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "platform/library.h"

namespace korvalin {

using CardStatus = uint16_t;
using CardHandle = uint16_t;

inline constexpr size_t kCardContextSize = 16;
inline constexpr size_t kCardValueSize = 8;  // the unused "value" of open and close
// The buffers of the card library's answers, as both sides of a call see them.
inline constexpr size_t kCardAuthDataCapacity = 100;  // authentication data (18)
// The holder record (42): kCardHolderRecordSize bytes, of which the holder field is the
// kHolderTextSize bytes from kHolderTextOffset, padded with spaces.
inline constexpr size_t kCardHolderRecordSize = 512;
inline constexpr size_t kHolderTextOffset = 10;
inline constexpr size_t kHolderTextSize = 30;
static_assert(kHolderTextOffset + kHolderTextSize <= kCardHolderRecordSize);
// The selector of a certificate read (38) for the authentication certificate.
inline constexpr char kAuthCertificateSelector = 'A';
// The selector for the certificate of the signing key, where it differs from the authentication
// certificate. Our PKCS#11 card library answers it; a vendor's library may refuse it.
inline constexpr char kSigningCertificateSelector = 'S';

extern "C" {

// 1: open a connection. resource "CPS", connection label; out value (8 bytes, unused); out
// handle; out one byte (unused). 0: the handle is valid for every later call; non-zero: this
// label was refused.
typedef CardStatus(KORVALIN_LIBRARY_CALL* CardOpenFunction)(const char* resource,
                                                            const char* label, uint8_t* value,
                                                            CardHandle* handle, uint8_t* output);
// 2: close the connection. out value (8 bytes, unused).
typedef CardStatus(KORVALIN_LIBRARY_CALL* CardCloseFunction)(CardHandle handle, uint8_t* value);
// 4: read the card information. 0; out context; out status word; in/out length; out buffer.
typedef CardStatus(KORVALIN_LIBRARY_CALL* CardReadInfoFunction)(CardHandle handle, uint16_t zero,
                                                                uint8_t* context,
                                                                uint16_t* statusWord,
                                                                uint16_t* length, uint8_t* info);
// 14: present the holder's PIN (NUL-terminated).
typedef CardStatus(KORVALIN_LIBRARY_CALL* CardPresentPinFunction)(CardHandle handle,
                                                                  const char* pin,
                                                                  uint8_t* context,
                                                                  uint16_t* statusWord);
// 18: get authentication data. out length; out data (kCardAuthDataCapacity bytes).
typedef CardStatus(KORVALIN_LIBRARY_CALL* CardAuthDataFunction)(CardHandle handle,
                                                                uint16_t* length, uint8_t* data,
                                                                uint8_t* context);
// 34: compute the card's answer to authentication data. in/out answer length; out answer.
typedef CardStatus(KORVALIN_LIBRARY_CALL* CardAnswerFunction)(CardHandle handle,
                                                              uint16_t dataLength,
                                                              const uint8_t* data,
                                                              uint16_t* answerLength,
                                                              uint8_t* answer, uint8_t* context,
                                                              uint16_t* statusWord);
// 35: sign a 20-byte SHA-1 digest. in/out signature length; out signature.
typedef CardStatus(KORVALIN_LIBRARY_CALL* CardSignFunction)(CardHandle handle,
                                                            uint16_t digestLength,
                                                            const uint8_t* digest,
                                                            uint16_t* signatureLength,
                                                            uint8_t* signature, uint8_t* context,
                                                            uint16_t* statusWord);
// 36: check an answer against a certificate. 0: the answer was made with that certificate's key.
typedef CardStatus(KORVALIN_LIBRARY_CALL* CardCheckFunction)(
    CardHandle handle, uint16_t certificateLength, const uint8_t* certificate,
    uint16_t dataLength, const uint8_t* data, uint16_t answerLength, const uint8_t* answer,
    uint8_t* context);
// 38: read a certificate. selector 'A' (65) for the authentication certificate; in/out length;
// out certificate.
typedef CardStatus(KORVALIN_LIBRARY_CALL* CardReadCertificateFunction)(
    CardHandle handle, char selector, uint16_t* length, uint8_t* certificate, uint8_t* context,
    uint16_t* statusWord);
// 42: read the holder data. out holder record (kCardHolderRecordSize bytes).
typedef CardStatus(KORVALIN_LIBRARY_CALL* CardReadHolderFunction)(CardHandle handle,
                                                                  uint8_t* record,
                                                                  uint8_t* context,
                                                                  uint16_t* statusWord);

}  // extern "C"

// The ordinals, as the library exports them.
enum CardOrdinal : uint16_t {
  kCardOrdinalOpen = 1,
  kCardOrdinalClose = 2,
  kCardOrdinalReadInfo = 4,
  kCardOrdinalPresentPin = 14,
  kCardOrdinalAuthData = 18,
  kCardOrdinalAnswer = 34,
  kCardOrdinalSign = 35,
  kCardOrdinalCheck = 36,
  kCardOrdinalReadCertificate = 38,
  kCardOrdinalReadHolder = 42,
};

// The environment variable that names the card library on POSIX systems.
inline constexpr char kCardLibraryVariable[] = "KORVALIN_CARD_LIBRARY";
// The card library's file name on Windows.
inline constexpr char kCardLibraryWindowsName[] = "CPSW32.dll";

// CardLibrary holds the loaded library and its ten operations. Every operation is non-null once
// Load has succeeded; the library stays loaded until the object is destroyed or loaded again.
class CardLibrary {
 public:
  CardLibrary() = default;
  CardLibrary(const CardLibrary&) = delete;
  CardLibrary& operator=(const CardLibrary&) = delete;

  // Load opens the workstation's card library: "CPSW32.dll" by ordinal on Windows, from the
  // application's folder or the system folder; the library named by KORVALIN_CARD_LIBRARY
  // elsewhere. Returns 0, or -1 when the library is not there, KORVALIN_CARD_LIBRARY is unset or
  // not an absolute path, or the library lacks one of the ten operations (nothing is then held).
  [[nodiscard]] int32_t Load();

  // LoadFrom opens the library at |path| the same way (platform::SharedLibrary::Open says which
  // paths are accepted); for callers that know the path.
  [[nodiscard]] int32_t LoadFrom(const char* path);

  bool IsLoaded() const { return library_.IsOpen(); }

  CardOpenFunction open = nullptr;
  CardCloseFunction close = nullptr;
  CardReadInfoFunction readInfo = nullptr;
  CardPresentPinFunction presentPin = nullptr;
  CardAuthDataFunction authData = nullptr;
  CardAnswerFunction answer = nullptr;
  CardSignFunction sign = nullptr;
  CardCheckFunction check = nullptr;
  CardReadCertificateFunction readCertificate = nullptr;
  CardReadHolderFunction readHolder = nullptr;

 private:
  void Forget();

  platform::SharedLibrary library_;
};

}  // namespace korvalin

// KORVALIN_CHECK_CARD_EXPORTS, placed after the ten CardOrdinalN definitions of a card library
// (a real one or a stand-in), fails the build unless each has exactly the declared signature.
#define KORVALIN_CHECK_CARD_EXPORTS()                                                             \
  static_assert(std::is_same_v<decltype(&CardOrdinal1), korvalin::CardOpenFunction>);            \
  static_assert(std::is_same_v<decltype(&CardOrdinal2), korvalin::CardCloseFunction>);           \
  static_assert(std::is_same_v<decltype(&CardOrdinal4), korvalin::CardReadInfoFunction>);        \
  static_assert(std::is_same_v<decltype(&CardOrdinal14), korvalin::CardPresentPinFunction>);     \
  static_assert(std::is_same_v<decltype(&CardOrdinal18), korvalin::CardAuthDataFunction>);       \
  static_assert(std::is_same_v<decltype(&CardOrdinal34), korvalin::CardAnswerFunction>);         \
  static_assert(std::is_same_v<decltype(&CardOrdinal35), korvalin::CardSignFunction>);           \
  static_assert(std::is_same_v<decltype(&CardOrdinal36), korvalin::CardCheckFunction>);          \
  static_assert(std::is_same_v<decltype(&CardOrdinal38), korvalin::CardReadCertificateFunction>); \
  static_assert(std::is_same_v<decltype(&CardOrdinal42), korvalin::CardReadHolderFunction>)
