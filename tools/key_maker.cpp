#include "tools/key_maker.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>

#include "engine/key_format.h"
#include "platform/clock.h"
#include "platform/path.h"

namespace korvalin::tools {

bool RandomBytes(uint8_t* out, size_t n) {
  std::ifstream source("/dev/urandom", std::ios::binary);
  if (source) {
    source.read(reinterpret_cast<char*>(out), static_cast<std::streamsize>(n));
    if (static_cast<size_t>(source.gcount()) == n) return true;
  }
  std::random_device device;  // the platform's own random source where /dev/urandom is absent
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(device());
  return true;
}

static int32_t EffectiveYear(const KeySpec& wanted) {
  return wanted.year != 0 ? wanted.year : platform::LocalYearsSince1900() + 1900;
}

std::string KeyPath(const std::string& folder, const KeySpec& wanted) {
  std::string file = wanted.fileName;
  if (file.empty()) file = wanted.name + "." + std::to_string(EffectiveYear(wanted) - 1900);
  return folder + kKeySubfolder + platform::kPathSeparatorText + file;
}

std::string MakeKey(const std::string& folder, const KeySpec& wanted) {
  std::error_code ec;
  std::filesystem::create_directories(folder + kKeySubfolder, ec);
  if (ec) return {};

  KeyHeader header{};
  header.version = wanted.version;
  header.year = EffectiveYear(wanted);
  header.extraTextLength = static_cast<int32_t>(std::min<size_t>(wanted.extraText.size(), 32));
  std::memcpy(header.extraText, wanted.extraText.data(), static_cast<size_t>(header.extraTextLength));
  header.keyNameLength = wanted.keyNameLength >= 0 ? wanted.keyNameLength
                                                 : static_cast<int32_t>(wanted.name.size());
  std::memcpy(header.keyName, wanted.name.data(), std::min<size_t>(wanted.name.size(), 32));
  header.keyLength = wanted.keyLength;
  header.keyPosition = wanted.keyPosition;
  header.useCount = wanted.useCount;

  std::vector<uint8_t> bytes(kKeyHeaderSize);
  KeyHeaderToFile(header, bytes.data());
  if (!wanted.material.empty()) {
    bytes.insert(bytes.end(), wanted.material.begin(), wanted.material.end());
  } else if (wanted.keyLength > 0) {
    bytes.resize(kKeyHeaderSize + static_cast<size_t>(wanted.keyLength));
    if (!RandomBytes(bytes.data() + kKeyHeaderSize, static_cast<size_t>(wanted.keyLength))) return {};
  }

  const std::string path = KeyPath(folder, wanted);
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return {};
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  if (std::fclose(f) != 0 || !ok) return {};
  return path;
}

}  // namespace korvalin::tools
