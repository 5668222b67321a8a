// The stand-in for the card vendor's CPSW32.dll on Windows: the ten card operations, exported by
// ordinal only (cpsw32.def), with __stdcall as the signer declares them.
//
// It answers as a working card unless its script says otherwise. Like a card, it keeps one PIN
// login for all its connections, which a wrong PIN or the close of any connection ends. The script is the text file
// named by the environment variable KORVALIN_CARD_SCRIPT, read anew at every call, one setting
// a line:
//   refuse-label <label> <status>   ordinal 1 answers <status> for that connection label
//   status <ordinal> <status>       that ordinal answers <status> and does nothing else
//   pin <pin>                       the PIN ordinal 14 accepts (default "1234")
//   holder <text>                   the holder field of ordinal 42 (default "12345"), rest of line
//   certificate <hex>               the bytes ordinal 38 hands out (default kStandInCertificate)
//   signature-length <n>            ordinal 35 reports <n> bytes (default 128)
// Every call appends one line to the file named by KORVALIN_CARD_LOG, when it is set:
//   "1 <resource> <label>"            "2 h<n>"
//   "4 h<n> <zero> <capacity>"        "14 h<n> <pin> <ctx>"
//   "42 h<n> <ctx>"                   "35 h<n> <digest length> <capacity> <ctx> <digest hex>"
//   "38 h<n> <selector> <capacity> <ctx>"
//   "18 h<n> <ctx>"                   "34 h<n> <data length> <capacity> <ctx>"
//   "36 h<n> <certificate length> <data length> <answer length> <ctx>"
// where <ctx> is "ctx" when the context handed in is the one the last ordinal 4 of that
// connection filled, and "ctx?" otherwise.
//
// No cryptography: the signature of a digest is StandInSignature(digest, length), and the answer
// to authentication data is StandInAnswer(certificate, data), which ordinal 36 recomputes. The
// test program uses the same functions to check what the plug-in returns.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace korvalin::standin {

// Statuses the stand-in answers with on its own.
enum : uint16_t {
  kStatusNoConnection = 0x0F10,
  kStatusWrongPin = 0x63C2,
  kStatusPinNeeded = 0x6982,
  kStatusCheckFailed = 0x6A80,
  kStatusTooSmall = 0x6700,
};

inline constexpr char kDefaultPin[] = "1234";
inline constexpr char kDefaultHolder[] = "12345";
inline constexpr size_t kDefaultSignatureLength = 128;
inline constexpr size_t kChallengeLength = 20;
inline constexpr size_t kAnswerLength = 64;

// The default certificate: 300 bytes, a DER-like prefix then a counting pattern.
inline std::vector<uint8_t> StandInCertificate() {
  std::vector<uint8_t> bytes = {0x30, 0x82, 0x01, 0x28};
  for (size_t i = bytes.size(); i < 300; ++i) bytes.push_back(static_cast<uint8_t>(i * 37 + 11));
  return bytes;
}

// StandInSignature is what ordinal 35 answers for |digest|: |length| bytes derived from it.
inline std::vector<uint8_t> StandInSignature(const uint8_t* digest, size_t digestLength,
                                             size_t length) {
  std::vector<uint8_t> out(length);
  for (size_t i = 0; i < length; ++i) {
    out[i] = static_cast<uint8_t>((digestLength > 0 ? digest[i % digestLength] : 0) ^ (i * 29));
  }
  return out;
}

// StandInAnswer is the card's answer to authentication data under |certificate|'s key.
inline std::vector<uint8_t> StandInAnswer(const std::vector<uint8_t>& certificate,
                                          const uint8_t* data, size_t dataLength) {
  // Every certificate byte counts: its FNV-1a hash is mixed into each answer byte.
  uint32_t hash = 2166136261u;
  for (uint8_t b : certificate) hash = (hash ^ b) * 16777619u;
  std::vector<uint8_t> out(kAnswerLength);
  for (size_t i = 0; i < kAnswerLength; ++i) {
    const uint8_t c = certificate.empty() ? 0 : certificate[(i * 7) % certificate.size()];
    out[i] = static_cast<uint8_t>((dataLength > 0 ? data[i % dataLength] : 0) ^ c ^
                                  (hash >> (8 * (i % 4))));
  }
  return out;
}

}  // namespace korvalin::standin
