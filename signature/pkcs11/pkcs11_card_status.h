// The statuses of the PKCS#11 card library: what its ten card operations return besides 0. The
// signer passes them up unchanged, so the host and the command line see these numbers. The
// numbers are frozen: a new cause gets a new number, an old one is never reused.
//
// Each PKCS#11 return value the library can meet maps to one of them (pkcs11_token.cpp,
// StatusOfReturnValue); the causes found by the library itself are listed with their number.
#pragma once

#include <cstdint>

namespace korvalin::pkcs11 {

// KORVALIN_PKCS11_MODULE is not set, the library it names cannot be loaded, or it is not a
// PKCS#11 module (no C_GetFunctionList, or no function list).
inline constexpr uint16_t kCardStatusModuleNotFound = 1101;
// The module refused to start (C_Initialize), or failed in a way no other status names
// (CKR_GENERAL_ERROR, CKR_FUNCTION_FAILED, CKR_FUNCTION_NOT_SUPPORTED, ...).
inline constexpr uint16_t kCardStatusModuleFailed = 1102;
// No slot holds a token, no token carries the label in KORVALIN_PKCS11_TOKEN, or the token
// went away (CKR_TOKEN_NOT_PRESENT, CKR_DEVICE_REMOVED, CKR_SLOT_ID_INVALID).
inline constexpr uint16_t kCardStatusNoToken = 1103;
// The token or its reader does not work (CKR_DEVICE_ERROR, CKR_DEVICE_MEMORY,
// CKR_TOKEN_NOT_RECOGNIZED).
inline constexpr uint16_t kCardStatusTokenError = 1104;
// The handle names no open connection (closed by ordinal 2, or never opened), or the module
// closed the session (CKR_SESSION_HANDLE_INVALID, CKR_SESSION_CLOSED).
inline constexpr uint16_t kCardStatusNoConnection = 1105;
// Every connection slot of the library, or of the module, is taken (CKR_SESSION_COUNT).
inline constexpr uint16_t kCardStatusTooManyConnections = 1106;
// The PIN is wrong (CKR_PIN_INCORRECT).
inline constexpr uint16_t kCardStatusWrongPin = 1107;
// The PIN is locked after too many wrong ones (CKR_PIN_LOCKED).
inline constexpr uint16_t kCardStatusPinLocked = 1108;
// The PIN has a length or characters the token refuses (CKR_PIN_LEN_RANGE, CKR_PIN_INVALID).
inline constexpr uint16_t kCardStatusPinRefused = 1109;
// The PIN has expired and must be changed on the token first (CKR_PIN_EXPIRED).
inline constexpr uint16_t kCardStatusPinExpired = 1110;
// The token has no user PIN yet (CKR_USER_PIN_NOT_INITIALIZED).
inline constexpr uint16_t kCardStatusPinNotInitialised = 1111;
// No PIN has been presented on this connection, or the login ended (CKR_USER_NOT_LOGGED_IN).
inline constexpr uint16_t kCardStatusNotLoggedIn = 1112;
// The token holds no RSA private key allowed to sign that belongs to the holder certificate
// (CKR_KEY_HANDLE_INVALID).
inline constexpr uint16_t kCardStatusNoKey = 1113;
// The token holds no X.509 certificate, or another certificate than 'A' was asked for.
inline constexpr uint16_t kCardStatusNoCertificate = 1114;
// A certificate is not a DER X.509 certificate, has no subject common name (holder read), or
// holds no RSA public key (answer check).
inline constexpr uint16_t kCardStatusBadCertificate = 1115;
// A result does not fit the caller's buffer (CKR_BUFFER_TOO_SMALL).
inline constexpr uint16_t kCardStatusBufferTooSmall = 1116;
// An argument is unusable: a missing buffer, a digest that is not 20 bytes, empty
// authentication data (CKR_ARGUMENTS_BAD, CKR_DATA_LEN_RANGE, CKR_DATA_INVALID).
inline constexpr uint16_t kCardStatusBadArgument = 1117;
// The answer was not made with the private key of the certificate given (ordinal 36;
// CKR_SIGNATURE_INVALID).
inline constexpr uint16_t kCardStatusAnswerMismatch = 1118;
// The key or the token refuses RSA PKCS#1 v1.5 signing (CKR_MECHANISM_INVALID,
// CKR_MECHANISM_PARAM_INVALID, CKR_KEY_TYPE_INCONSISTENT, CKR_KEY_FUNCTION_NOT_PERMITTED,
// CKR_KEY_SIZE_RANGE).
inline constexpr uint16_t kCardStatusMechanismRefused = 1119;
// The token has no random generator (CKR_RANDOM_NO_RNG).
inline constexpr uint16_t kCardStatusNoRandom = 1120;
// Memory ran out, in the library or in the module (CKR_HOST_MEMORY).
inline constexpr uint16_t kCardStatusNoMemory = 1121;
// Ordinal 34 was handed data shaped as a DigestInfo, whose answer would be a signature of
// whatever that digest is the digest of.
inline constexpr uint16_t kCardStatusDigestRefused = 1122;

// CardLibraryStatusName names a status for messages: a short English phrase, or null for a
// number that is not one of the list above.
constexpr const char* CardLibraryStatusName(uint16_t status) {
  switch (status) {
    case kCardStatusModuleNotFound: return "PKCS#11 module not found";
    case kCardStatusModuleFailed: return "PKCS#11 module failure";
    case kCardStatusNoToken: return "no token";
    case kCardStatusTokenError: return "token or reader error";
    case kCardStatusNoConnection: return "no connection";
    case kCardStatusTooManyConnections: return "too many connections";
    case kCardStatusWrongPin: return "wrong PIN";
    case kCardStatusPinLocked: return "PIN locked";
    case kCardStatusPinRefused: return "PIN length or characters refused";
    case kCardStatusPinExpired: return "PIN expired";
    case kCardStatusPinNotInitialised: return "PIN not initialised";
    case kCardStatusNotLoggedIn: return "no PIN presented";
    case kCardStatusNoKey: return "no signing key";
    case kCardStatusNoCertificate: return "no certificate";
    case kCardStatusBadCertificate: return "unusable certificate";
    case kCardStatusBufferTooSmall: return "buffer too small";
    case kCardStatusBadArgument: return "bad argument";
    case kCardStatusAnswerMismatch: return "answer does not match the certificate";
    case kCardStatusMechanismRefused: return "RSA PKCS#1 signing refused";
    case kCardStatusNoRandom: return "no random generator";
    case kCardStatusNoMemory: return "out of memory";
    case kCardStatusDigestRefused: return "authentication data shaped as a signed digest";
  }
  return nullptr;
}

}  // namespace korvalin::pkcs11
