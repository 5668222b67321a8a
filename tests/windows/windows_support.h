// Helpers the scenarios share: the message methods called with one sender's arguments, and a
// key file's header read back from disk.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/key_format.h"
#include "tests/windows/check.h"

namespace korvalin::windows_tests {

// The addresses hold é as the single byte E9, its Windows-1252 form. A hex escape takes in every
// hex digit that follows, so a letter from a to f right after \xE9 would need a split literal.
inline constexpr char kUser[] = "Dupont";
inline constexpr char kTo[] = "dr.b\xE9rard@cabinet.fr";
inline constexpr char kCc[] = "secr\xE9tariat@cabinet.fr";
inline constexpr char kBcc[] = "";

inline std::string DestinationsBlock() {
  return std::string("#DESTBEGIN#") + kTo + "," + kCc + "," + kBcc + "#DESTEND#";
}

// Order is the contract here: the message, the by-reference result, the user, the key folder, then
// the three address lists.
inline std::vector<HostArg> EncryptArgs(const std::string& keys, const std::string& message) {
  return {HostArg::String(message), HostArg::ByRef("old"), HostArg::String(kUser),
          HostArg::String(keys),    HostArg::String(kTo),  HostArg::String(kCc),
          HostArg::String(kBcc)};
}

inline CallResult Encrypt(Scenario& t, const std::string& keys, const std::string& message) {
  return t.host().Call("RBKorvaliner", EncryptArgs(keys, message));
}

inline CallResult Decrypt(Scenario& t, const std::string& keys, const std::string& text) {
  return t.host().Call("RBKorDecrypter",
                       {HostArg::String(text), HostArg::ByRef("old"), HostArg::String(keys)});
}

// Unlike Decrypt, this passes a second by-reference argument after the key folder, also preset to
// "old".
inline CallResult DecryptParam(Scenario& t, const std::string& keys, const std::string& text) {
  return t.host().Call("RBKorDecrypterParam", {HostArg::String(text), HostArg::ByRef("old"),
                                               HostArg::String(keys), HostArg::ByRef("old")});
}

struct KeyHeaderFields {
  bool read = false;
  int32_t keyPosition = 0;
  int32_t useCount = 0;
};

// The size is tested first because KeyHeaderFromFile receives a bare pointer and no length. A
// shorter file gives read == false with both numbers 0, so check read before trusting a zero.
inline KeyHeaderFields ReadKeyHeader(const std::string& path) {
  KeyHeaderFields f;
  const std::string bytes = ReadFileBytes(path);
  if (bytes.size() < kKeyHeaderSize) return f;
  const KeyHeader h = KeyHeaderFromFile(reinterpret_cast<const uint8_t*>(bytes.data()));
  f.read = true;
  f.keyPosition = h.keyPosition;
  f.useCount = h.useCount;
  return f;
}

}  // namespace korvalin::windows_tests
