// The stand-in CPSW32.dll; what it answers and records is described in cpsw32.h.
#include "tests/windows/card_standin/cpsw32.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <type_traits>

#include "signature/card_library.h"

namespace {

using korvalin::CardHandle;
using korvalin::CardStatus;
using korvalin::kCardContextSize;
using namespace korvalin::standin;

// What one call knows of the script. The initial values are what the card uses when there is no
// script file or the file leaves a word out.
struct Script {
  std::map<std::string, uint16_t> refusedLabels;
  // Status to return per ordinal. An ordinal that is absent runs normally.
  std::map<int, uint16_t> forced;
  std::string pin = kDefaultPin;
  std::string holder = kDefaultHolder;
  std::vector<uint8_t> certificate = StandInCertificate();
  size_t signatureLength = kDefaultSignatureLength;
};

// Closing only clears |open|; the entry stays in the map. Find then treats the handle as unknown,
// while Ctx can still compare the context it was given.
struct Connection {
  bool open = true;
  uint8_t context[kCardContextSize] = {};
  // Empty until operation 18 fills it; operation 36 compares the caller's data with it.
  std::vector<uint8_t> challenge;
};

std::map<CardHandle, Connection>& Connections() {
  static std::map<CardHandle, Connection> connections;
  return connections;
}
// Counts up and is not reused after a close: the first connection is h7, the next h8, so a closed
// handle cannot come to mean a newer connection.
CardHandle gNextHandle = 7;
// The card's login, shared by all its connections as a card's own: made by the last PIN
// presented on any of them, ended by a wrong PIN or by closing a connection.
bool gPinAccepted = false;
uint8_t gContextCounter = 0;
uint8_t gChallengeCounter = 0;

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// ReadScript reads the script file anew, so that a test can change it between two calls.
Script ReadScript() {
  Script s;
  // The tests end by setting this variable to an empty value, which in the Windows C runtime
  // removes it, so getenv then gives null and the defaults apply.
  const char* path = std::getenv("KORVALIN_CARD_SCRIPT");
  if (path == nullptr) return s;
  std::FILE* f = std::fopen(path, "rb");
  if (f == nullptr) return s;
  char line[4096];
  // fgets takes at most 4095 characters at a time; the rest of a longer line would be parsed as a
  // line of its own.
  while (std::fgets(line, sizeof line, f) != nullptr) {
    std::string text(line);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    // Only the first space divides word from value, so "holder Dr Martin Jean" keeps the whole
    // name. Without a space the whole line is the word and the value is empty.
    const size_t space = text.find(' ');
    const std::string word = text.substr(0, space);
    const std::string rest = space == std::string::npos ? "" : text.substr(space + 1);
    if (word == "refuse-label") {
      // The last space divides here, so a label may itself hold spaces. Base 0 lets the status be
      // written in hexadecimal: "KORSIGN-0 0x6A82" maps KORSIGN-0 to 0x6A82.
      const size_t split = rest.rfind(' ');
      if (split != std::string::npos) {
        s.refusedLabels[rest.substr(0, split)] =
            static_cast<uint16_t>(std::strtoul(rest.c_str() + split + 1, nullptr, 0));
      }
    } else if (word == "status") {
      char* end = nullptr;
      // strtol leaves |end| just after the ordinal, and strtoul skips the blank that follows: "35
      // 0x6985" makes operation 35 answer 0x6985.
      const long ordinal = std::strtol(rest.c_str(), &end, 10);
      s.forced[static_cast<int>(ordinal)] = static_cast<uint16_t>(std::strtoul(end, nullptr, 0));
    } else if (word == "pin") {
      s.pin = rest;
    } else if (word == "holder") {
      s.holder = rest;
    } else if (word == "certificate") {
      // The default must go first, since the bytes are appended. Reading stops at the first pair
      // that is not hexadecimal, keeping the bytes before it; an odd last digit is ignored.
      s.certificate.clear();
      for (size_t i = 0; i + 1 < rest.size(); i += 2) {
        const int hi = HexValue(rest[i]);
        const int lo = HexValue(rest[i + 1]);
        if (hi < 0 || lo < 0) break;
        s.certificate.push_back(static_cast<uint8_t>(hi * 16 + lo));
      }
    } else if (word == "signature-length") {
      s.signatureLength = std::strtoul(rest.c_str(), nullptr, 10);
    }
  }
  std::fclose(f);
  return s;
}

// Opens, appends and closes for each line, so a test can read and empty the log between two calls.
// Binary mode keeps the line end a bare \n. The operations record before they decide anything, so
// refused calls are logged too.
void Record(const std::string& line) {
  const char* path = std::getenv("KORVALIN_CARD_LOG");
  if (path == nullptr) return;
  std::FILE* f = std::fopen(path, "ab");
  if (f == nullptr) return;
  std::fprintf(f, "%s\n", line.c_str());
  std::fclose(f);
}

std::string H(CardHandle handle) { return "h" + std::to_string(handle); }

std::string Hex(const uint8_t* bytes, size_t n) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (size_t i = 0; i < n; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

// Null for a handle that was never given out and for one that was closed; callers answer both with
// kStatusNoConnection.
Connection* Find(CardHandle handle) {
  auto it = Connections().find(handle);
  if (it == Connections().end() || !it->second.open) return nullptr;
  return &it->second;
}

// Tells the log whether the caller handed back the bytes that operation 4 last gave this
// connection: "ctx" if so, otherwise "ctx?". It affects the log only, not the status returned.
std::string Ctx(CardHandle handle, const uint8_t* context) {
  auto it = Connections().find(handle);
  if (it == Connections().end() || context == nullptr) return "ctx?";
  return std::memcmp(it->second.context, context, kCardContextSize) == 0 ? "ctx" : "ctx?";
}

// 0 stands for "not forced", so a script line that forces status 0 changes nothing.
uint16_t Forced(const Script& s, int ordinal) {
  const auto it = s.forced.find(ordinal);
  return it == s.forced.end() ? 0 : it->second;
}

// Fill writes up to |capacity| bytes of |bytes| and reports the whole length.
void Fill(const std::vector<uint8_t>& bytes, uint16_t* length, uint8_t* out, size_t capacity) {
  std::memcpy(out, bytes.data(), bytes.size() < capacity ? bytes.size() : capacity);
  *length = static_cast<uint16_t>(bytes.size());
}

}  // namespace

extern "C" {

// Opens a connection. With KORSIGN-0 to KORSIGN-4 refused by the script, the plug-in's sixth call,
// for KORSIGN-5, is the first to get a handle.
CardStatus __stdcall CardOrdinal1(const char* resource, const char* label, uint8_t* value,
                                  CardHandle* handle, uint8_t* output) {
  const Script s = ReadScript();
  Record("1 " + std::string(resource ? resource : "(null)") + " " +
         std::string(label ? label : "(null)"));
  // A forced status returns before any output or shared state is touched; the other operations
  // keep the same order.
  if (uint16_t f = Forced(s, 1)) return f;
  const auto refused = s.refusedLabels.find(label ? label : "");
  if (refused != s.refusedLabels.end()) return refused->second;
  std::memset(value, 0, korvalin::kCardValueSize);
  *output = 1;
  *handle = gNextHandle++;
  Connections()[*handle] = Connection{};
  return 0;
}

CardStatus __stdcall CardOrdinal2(CardHandle handle, uint8_t* value) {
  const Script s = ReadScript();
  Record("2 " + H(handle));
  if (uint16_t f = Forced(s, 2)) return f;
  // An unknown or already closed handle returns here, so it does not end the login.
  Connection* c = Find(handle);
  if (c == nullptr) return kStatusNoConnection;
  std::memset(value, 0, korvalin::kCardValueSize);
  c->open = false;
  gPinAccepted = false;
  return 0;
}

// Gives the connection a new context. |length| holds the room in |info| on entry and the bytes
// written on return; it is read for the log before any check, so it must point to a value even
// when a status is forced.
CardStatus __stdcall CardOrdinal4(CardHandle handle, uint16_t zero, uint8_t* context,
                                  uint16_t* statusWord, uint16_t* length, uint8_t* info) {
  const Script s = ReadScript();
  Record("4 " + H(handle) + " " + std::to_string(zero) + " " + std::to_string(*length));
  if (uint16_t f = Forced(s, 4)) return f;
  Connection* c = Find(handle);
  if (c == nullptr) return kStatusNoConnection;
  if (*length < 64) return kStatusTooSmall;
  const uint8_t n = ++gContextCounter;
  // The counter and the handle tell contexts apart: the first one, on handle 7, is 'C', 'T', 'X',
  // 1, 7, 0xA5, and any remaining bytes are zero. A context from an earlier call therefore shows
  // as "ctx?" in the log.
  const uint8_t fresh[kCardContextSize] = {'C', 'T', 'X', n, static_cast<uint8_t>(handle), 0xA5};
  std::memcpy(c->context, fresh, kCardContextSize);
  std::memcpy(context, c->context, kCardContextSize);
  std::memset(info, 'I', 64);
  *length = 64;
  *statusWord = 0x9000;
  return 0;
}

CardStatus __stdcall CardOrdinal14(CardHandle handle, const char* pin, uint8_t* context,
                                   uint16_t* statusWord) {
  const Script s = ReadScript();
  Record("14 " + H(handle) + " " + std::string(pin ? pin : "(null)") + " " + Ctx(handle, context));
  if (uint16_t f = Forced(s, 14)) return f;
  Connection* c = Find(handle);
  if (c == nullptr) return kStatusNoConnection;
  // Assigned either way, so a wrong or null PIN also cancels a login made before.
  gPinAccepted = pin != nullptr && s.pin == pin;
  *statusWord = gPinAccepted ? 0x9000 : 0x63C2;
  return gPinAccepted ? 0 : kStatusWrongPin;
}

// Fills a 64-byte holder record: a 10-byte tag, the name in 30 bytes from offset 10, then zeros.
// No PIN is needed.
CardStatus __stdcall CardOrdinal42(CardHandle handle, uint8_t* record, uint8_t* context,
                                   uint16_t* statusWord) {
  const Script s = ReadScript();
  Record("42 " + H(handle) + " " + Ctx(handle, context));
  if (uint16_t f = Forced(s, 42)) return f;
  if (Find(handle) == nullptr) return kStatusNoConnection;
  std::memset(record, 0, 64);
  std::memcpy(record, "HOLDER-REC", 10);
  // Cut, then padded with blanks to exactly 30, because the copy below reads 30 bytes. "Dr Martin
  // Jean" has 14 characters and gets 16 blanks.
  std::string holder = s.holder.substr(0, 30);
  holder.resize(30, ' ');
  std::memcpy(record + 10, holder.data(), 30);
  *statusWord = 0x9000;
  return 0;
}

// Signs a digest, which is logged in hexadecimal so that a test can see what the plug-in hashed.
// |signatureLength| is the buffer's room on entry and the signature's length on return.
CardStatus __stdcall CardOrdinal35(CardHandle handle, uint16_t digestLength,
                                   const uint8_t* digest, uint16_t* signatureLength,
                                   uint8_t* signature, uint8_t* context, uint16_t* statusWord) {
  const Script s = ReadScript();
  Record("35 " + H(handle) + " " + std::to_string(digestLength) + " " +
         std::to_string(*signatureLength) + " " + Ctx(handle, context) + " " +
         Hex(digest, digestLength));
  if (uint16_t f = Forced(s, 35)) return f;
  Connection* c = Find(handle);
  if (c == nullptr) return kStatusNoConnection;
  // The login is checked before the room, so a caller lacking both is told about the PIN.
  if (!gPinAccepted) return kStatusPinNeeded;
  if (s.signatureLength > *signatureLength) return kStatusTooSmall;
  Fill(StandInSignature(digest, digestLength, s.signatureLength), signatureLength, signature,
       *signatureLength);
  *statusWord = 0x9000;
  return 0;
}

// Returns the script's certificate without asking for a PIN. |selector| is only logged; it does
// not choose between certificates.
CardStatus __stdcall CardOrdinal38(CardHandle handle, char selector, uint16_t* length,
                                   uint8_t* certificate, uint8_t* context, uint16_t* statusWord) {
  const Script s = ReadScript();
  Record("38 " + H(handle) + " " + std::string(1, selector) + " " + std::to_string(*length) +
         " " + Ctx(handle, context));
  if (uint16_t f = Forced(s, 38)) return f;
  if (Find(handle) == nullptr) return kStatusNoConnection;
  if (s.certificate.size() > *length) return kStatusTooSmall;
  Fill(s.certificate, length, certificate, *length);
  *statusWord = 0x9000;
  return 0;
}

// |length| is only written, not read, so the caller must have room for kChallengeLength bytes in
// |data|.
CardStatus __stdcall CardOrdinal18(CardHandle handle, uint16_t* length, uint8_t* data,
                                   uint8_t* context) {
  const Script s = ReadScript();
  Record("18 " + H(handle) + " " + Ctx(handle, context));
  if (uint16_t f = Forced(s, 18)) return f;
  Connection* c = Find(handle);
  if (c == nullptr) return kStatusNoConnection;
  // A new challenge each time, so that an answer to an old one is refused.
  c->challenge.assign(kChallengeLength, 0);
  const uint8_t round = ++gChallengeCounter;
  for (size_t i = 0; i < kChallengeLength; ++i) {
    // Reduced to the low 8 bits. Round 1 on handle 7 starts 38, 55, 72; round 2 starts 69, 86,
    // 103.
    c->challenge[i] = static_cast<uint8_t>(round * 31 + i * 17 + handle);
  }
  std::memcpy(data, c->challenge.data(), kChallengeLength);
  *length = static_cast<uint16_t>(kChallengeLength);
  return 0;
}

// Answers with the script's own certificate and the data given. It does not compare the data with
// the challenge; operation 36 does that.
CardStatus __stdcall CardOrdinal34(CardHandle handle, uint16_t dataLength, const uint8_t* data,
                                   uint16_t* answerLength, uint8_t* answer, uint8_t* context,
                                   uint16_t* statusWord) {
  const Script s = ReadScript();
  Record("34 " + H(handle) + " " + std::to_string(dataLength) + " " +
         std::to_string(*answerLength) + " " + Ctx(handle, context));
  if (uint16_t f = Forced(s, 34)) return f;
  Connection* c = Find(handle);
  if (c == nullptr) return kStatusNoConnection;
  if (!gPinAccepted) return kStatusPinNeeded;
  if (kAnswerLength > *answerLength) return kStatusTooSmall;
  Fill(StandInAnswer(s.certificate, data, dataLength), answerLength, answer, *answerLength);
  *statusWord = 0x9000;
  return 0;
}

CardStatus __stdcall CardOrdinal36(CardHandle handle, uint16_t certificateLength,
                                   const uint8_t* certificate, uint16_t dataLength,
                                   const uint8_t* data, uint16_t answerLength,
                                   const uint8_t* answer, uint8_t* context) {
  const Script s = ReadScript();
  Record("36 " + H(handle) + " " + std::to_string(certificateLength) + " " +
         std::to_string(dataLength) + " " + std::to_string(answerLength) + " " +
         Ctx(handle, context));
  if (uint16_t f = Forced(s, 36)) return f;
  Connection* c = Find(handle);
  if (c == nullptr) return kStatusNoConnection;
  // Sizes are compared first, so memcmp stays within the stored challenge.
  const bool fresh = c->challenge.size() == dataLength &&
                     std::memcmp(c->challenge.data(), data, dataLength) == 0;
  // Computed from the caller's certificate, while operation 34 used the card's. If one byte
  // differs between them, as in the test that flips a bit of byte 100, the answers disagree and
  // the result is kStatusCheckFailed.
  const std::vector<uint8_t> expected = StandInAnswer(
      std::vector<uint8_t>(certificate, certificate + certificateLength), data, dataLength);
  const bool matches = answerLength == expected.size() &&
                       std::memcmp(expected.data(), answer, answerLength) == 0;
  return fresh && matches ? 0 : kStatusCheckFailed;
}

}  // extern "C"

// The stand-in must offer exactly the operations the signer declares.
KORVALIN_CHECK_CARD_EXPORTS();
