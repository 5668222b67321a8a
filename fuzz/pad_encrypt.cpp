// PadCipher::Encrypt against a key file whose header and material the input chooses: a key byte
// is never used twice. Either the encryption takes exactly n bytes from the stored position,
// all before the key's end, and moves the header past them, or it fails and the key file stays
// byte for byte as it was.
//
// Input: keyLength (4 bytes, big-endian, folded into -8 .. 4095), keyPosition (4 bytes, taken
// as stored), the data length (2 bytes, folded into 0 .. 8191), one byte whose low bit cuts
// the material short; the rest is ignored.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/byte_order.h"
#include "engine/envelope.h"
#include "engine/key_file.h"
#include "engine/key_format.h"
#include "engine/owned.h"
#include "engine/pad_cipher.h"
#include "fuzz/fuzz_support.h"

using namespace korvalin;

namespace {

uint8_t MaterialByte(size_t i) { return static_cast<uint8_t>(i * 7 + 3); }

std::string ReadWhole(const std::string& path) {
  std::string bytes;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.append(chunk, n);
    std::fclose(f);
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 11) return 0;
  const int32_t keyLength = static_cast<int32_t>(LoadBigEndian32(data) % 4104) - 8;
  const int32_t keyPosition = LoadBigEndianSigned32(data + 4);
  const size_t n = LoadBigEndian16(data + 8) % 8192;
  const bool cutShort = (data[10] & 1) != 0;

  KeyHeader header = {};
  header.version = 1;
  header.year = 2026;
  header.keyNameLength = 6;
  std::memcpy(header.keyName, "dupont", 6);
  header.keyLength = keyLength;
  header.keyPosition = keyPosition;
  header.useCount = 41;
  std::string file(kKeyHeaderSize, '\0');
  KeyHeaderToFile(header, reinterpret_cast<uint8_t*>(file.data()));
  const size_t material = keyLength > 0 ? static_cast<size_t>(keyLength) - (cutShort ? 1 : 0) : 0;
  for (size_t i = 0; i < material; ++i) file.push_back(static_cast<char>(MaterialByte(i)));

  static const std::string path = fuzzing::ScratchRoot() + "dupont.126";
  if (std::FILE* f = std::fopen(path.c_str(), "wb")) {
    if (std::fwrite(file.data(), 1, file.size(), f) != file.size()) fuzzing::Die("cannot write");
    std::fclose(f);
  } else {
    fuzzing::Die("cannot make the key file");
  }

  MessageEnvelope envelope;
  (void)envelope.Init(0);
  {
    Attached<KeyFile> key;
    if (CreateAttached(&envelope, &key) != kStatusOk || key->SetPath({path}) != kStatusOk) {
      fuzzing::Die("cannot name the key file");
    }
    PadCipher cipher;
    (void)cipher.Init(&envelope);
    std::vector<uint8_t> plain(n, 0);
    EnvelopeBuffer block(&envelope);
    const Status status = cipher.Encrypt(plain.data(), n, block.out_data(), block.out_size(), key.get());
    const std::string after = ReadWhole(path);
    const bool fits = keyLength > 0 && keyPosition >= 0 && keyPosition <= keyLength &&
                      n <= static_cast<size_t>(keyLength - keyPosition);
    if (status == kStatusOk) {
      if (!fits) fuzzing::Die("an encryption went past the key's end");
      if (cutShort && n != 0 && static_cast<size_t>(keyPosition) + n > material) {
        fuzzing::Die("material that ends early gave key bytes");
      }
      if (block.size() != kKeyHeaderSize + n) fuzzing::Die("block of the wrong size");
      const KeyHeader stored = KeyHeaderFromFile(reinterpret_cast<const uint8_t*>(after.data()));
      if (stored.keyPosition != keyPosition + static_cast<int32_t>(n) || stored.useCount != 42) {
        fuzzing::Die("the header did not move past the bytes used");
      }
      const KeyHeader sealed = KeyHeaderFromFile(block.data());
      if (sealed.keyPosition != keyPosition) fuzzing::Die("the block names another start");
      for (size_t i = 0; i < n; ++i) {
        if (block.data()[kKeyHeaderSize + i] != MaterialByte(static_cast<size_t>(keyPosition) + i)) {
          fuzzing::Die("the block holds other key bytes than those at the stored position");
        }
      }
      if (after.compare(kKeyHeaderSize, std::string::npos, file, kKeyHeaderSize) != 0) {
        fuzzing::Die("key material changed");
      }
    } else {
      if (status != kStatusKeyRange && status != kStatusFailure && status != kStatusShortRead) {
        fuzzing::Die("unexpected status");
      }
      if (!fits && status != kStatusKeyRange) fuzzing::Die("a wrap refused with another status");
      if (after != file) fuzzing::Die("a refused encryption changed the key file");
    }
  }
  if (envelope.bytes_in_use() != 0) fuzzing::Die("buffers left allocated");
  return 0;
}
