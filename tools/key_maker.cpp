/*
 * Builds key files on disk: a fixed-size header followed by the key material, assembled in memory
 * and handed to the platform writer in one call. WriteKey does this work and reports how it ended;
 * MakeKey calls it with replacing and folder creation switched on and reduces the result to a path
 * or an empty string. The file name's suffix and the header's year both come from EffectiveYear.
 * Paths are joined by plain concatenation, so a nonempty folder must already end with a separator.
 * RewindKey stands apart and patches one field of an existing file in place.
 */
#include "tools/key_maker.h"

#include <cstdio>
#include <cstring>
#include <filesystem>

#include "engine/key_format.h"
#include "platform/clock.h"
#include "platform/path.h"
#include "platform/file_io.h"

namespace korvalin::tools {

// Year 0 reads the clock on each call: 124 years since 1900 gives 2024, and KeyPath subtracts 1900
// again for the suffix, as in "dupont.124".
static int32_t EffectiveYear(const KeySpec& wanted) {
  return wanted.year != 0 ? wanted.year : platform::LocalYearsSince1900() + 1900;
}

int32_t KeyYear(const KeySpec& wanted) { return EffectiveYear(wanted); }

std::string KeyPath(const std::string& folder, const KeySpec& wanted) {
  std::string file = wanted.fileName;
  if (file.empty()) file = wanted.name + "." + std::to_string(EffectiveYear(wanted) - 1900);
  return folder + kKeySubfolder + platform::kPathSeparatorText + file;
}

KeyWriteResult WriteKey(const std::string& folder, const KeySpec& wanted,
                        const KeyFileOptions& options, std::string* path) {
  *path = KeyPath(folder, wanted);
  std::error_code ec;
  // An empty folder means the current directory; an empty path would not pass the directory test.
  const std::filesystem::path keyFolder = folder.empty() ? std::filesystem::path(".") : std::filesystem::path(folder);
  if (!std::filesystem::is_directory(keyFolder, ec)) {
    if (!options.parents) return KeyWriteResult::kNoFolder;
    std::filesystem::create_directories(keyFolder, ec);
    if (ec) return KeyWriteResult::kFailed;
  }
  // A subfolder that is already there is not an error here and leaves ec clear.
  std::filesystem::create_directory(folder + kKeySubfolder, ec);
  if (ec) return KeyWriteResult::kFailed;
  // symlink_status does not follow links, so a dangling link counts as existing. So does a path
  // whose status cannot be determined, since only not_found means absent.
  const bool exists = std::filesystem::symlink_status(*path, ec).type() !=
                      std::filesystem::file_type::not_found;
  if (exists && !options.replace) return KeyWriteResult::kExists;

  KeyHeader header{};
  header.version = wanted.version;
  header.year = EffectiveYear(wanted);
  // Text beyond 32 bytes is cut: 40 bytes store a length of 32 and the first 32 bytes.
  header.extraTextLength = static_cast<int32_t>(std::min<size_t>(wanted.extraText.size(), 32));
  std::memcpy(header.extraText, wanted.extraText.data(), static_cast<size_t>(header.extraTextLength));
  // An override is stored as given even if it disagrees with the name; the copy below goes by the
  // name's real size.
  header.keyNameLength = wanted.keyNameLength >= 0 ? wanted.keyNameLength
                                                 : static_cast<int32_t>(wanted.name.size());
  std::memcpy(header.keyName, wanted.name.data(), std::min<size_t>(wanted.name.size(), 32));
  header.keyLength = wanted.keyLength;
  header.keyPosition = wanted.keyPosition;
  header.useCount = wanted.useCount;

  std::vector<uint8_t> bytes(kKeyHeaderSize);
  KeyHeaderToFile(header, bytes.data());
  // Given material is written whole, and header.keyLength stays as requested, so a caller who
  // wants the two to agree must size the material itself.
  if (!wanted.material.empty()) {
    bytes.insert(bytes.end(), wanted.material.begin(), wanted.material.end());
  } else if (wanted.keyLength > 0) {
    bytes.resize(kKeyHeaderSize + static_cast<size_t>(wanted.keyLength));
    if (!platform::RandomBytes(bytes.data() + kKeyHeaderSize, static_cast<size_t>(wanted.keyLength))) {
      return KeyWriteResult::kFailed;
    }
  }

  // A new key file is created exclusively (one that appeared meanwhile is refused, not
  // overwritten); a replaced one is replaced in one step, so it is never seen half-written.
  const platform::WriteResult written = platform::WriteWholeFile(
      path->c_str(), bytes.data(), bytes.size(),
      exists ? platform::Existing::kReplace : platform::Existing::kRefuse);
  if (written == platform::WriteResult::kAlreadyExists) return KeyWriteResult::kExists;
  if (written != platform::WriteResult::kWritten) return KeyWriteResult::kFailed;
  // A replacement keeps the old file's mode; key material is its owner's alone whatever that was.
  if (exists) {
    std::filesystem::permissions(*path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace, ec);
    if (ec) return KeyWriteResult::kFailed;
  }
  return KeyWriteResult::kWritten;
}

bool RewindKey(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "r+b");
  if (f == nullptr) return false;
  const uint8_t zero[4] = {};
  // "r+b" neither creates nor truncates, so only these four bytes change. Zero has the same bytes
  // in either byte order, so no conversion is needed.
  const bool ok = std::fseek(f, static_cast<long>(kOffsetKeyPosition), SEEK_SET) == 0 &&
                  std::fwrite(zero, 1, sizeof zero, f) == sizeof zero;
  return std::fclose(f) == 0 && ok;
}

std::string MakeKey(const std::string& folder, const KeySpec& wanted) {
  std::string path;
  const KeyWriteResult result = WriteKey(folder, wanted, {.replace = true, .parents = true}, &path);
  return result == KeyWriteResult::kWritten ? path : std::string();
}

}  // namespace korvalin::tools
