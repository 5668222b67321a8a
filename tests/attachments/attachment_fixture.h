// Shared pieces of the attachment tests: a key folder of this year and test contents.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "engine/envelope.h"
#include "engine/key_format.h"
#include "tests/support/temp_dir.h"
#include "tools/key_maker.h"

namespace korvalin::attachment_testing {

inline constexpr char kSender[] = "dupont";
inline constexpr char kOther[] = "martin";
inline constexpr int32_t kKeyLength = 1 << 20;

// Keys lies in its own temporary folder: Master, dupont and martin of |year| (0: this year).
struct Keys {
  explicit Keys(int32_t year = 0, int32_t keyLength = kKeyLength) {
    for (const char* name : {"Master", kSender, kOther}) {
      tools::MakeKey(dir.path(), {.name = name, .year = year, .keyLength = keyLength});
    }
  }
  // Remake replaces the three keys of this year with keys of |keyLength| bytes, for tests that
  // encrypt more than the usual keys hold. |zeros| makes the material zero bytes in sparse files:
  // for tests of sizes, where the key bytes do not matter.
  void Remake(int32_t keyLength, bool zeros = false) {
    for (const char* name : {"Master", kSender, kOther}) {
      tools::KeySpec wanted{.name = name, .keyLength = keyLength};
      if (zeros) wanted.material = {0};
      const std::string path = tools::MakeKey(dir.path(), wanted);
      if (zeros) std::filesystem::resize_file(path, kKeyHeaderSize + static_cast<uintmax_t>(keyLength));
    }
  }
  std::string Path(const std::string& name, int32_t year = 0) const {
    return tools::KeyPath(dir.path(), {.name = name, .year = year});
  }
  // Header is the key file's header, in host order.
  KeyHeader Header(const std::string& name) const {
    const std::string bytes = testing::ReadFile(Path(name));
    KeyHeader header{};
    if (bytes.size() >= kKeyHeaderSize) {
      header = KeyHeaderFromFile(reinterpret_cast<const uint8_t*>(bytes.data()));
    }
    return header;
  }
  const std::string& folder() const { return dir.path(); }
  testing::TempDir dir;
};

// Content makes |size| reproducible bytes: random-looking, or text that compresses well.
inline std::string Content(size_t size, uint32_t seed, bool compressible = false) {
  std::string out(size, '\0');
  uint32_t x = seed * 2654435761u + 1u;
  static constexpr char kWords[] = "Compte rendu de consultation, patient vu le 22/12. ";
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    if (!compressible) {
      out[i] = static_cast<char>(x);
    } else {
      // Repeated words with an occasional digit, like a report: LZO shrinks it several times.
      out[i] = x % 61 == 0 ? static_cast<char>('0' + x % 10) : kWords[i % (sizeof kWords - 1)];
    }
  }
  return out;
}

// KeyNameOf is the key name that the block header at |offset| of |bytes| carries.
inline std::string KeyNameOf(const std::string& bytes, size_t offset = 0) {
  if (bytes.size() < offset + kKeyHeaderSize) return "";
  const KeyHeader h = KeyHeaderFromFile(reinterpret_cast<const uint8_t*>(bytes.data()) + offset);
  return std::string(reinterpret_cast<const char*>(h.keyName),
                     static_cast<size_t>(ClampedLength(h.keyNameLength, 32)));
}

}  // namespace korvalin::attachment_testing
