// Making key files for tests and demos. The library itself never creates a key file; key files
// come from outside the system, and this helper stands in for that outside source.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvalin::tools {

struct KeySpec {
  std::string name;             // keyName; also the file name unless fileName is set
  int32_t year = 0;             // full year; 0: the current local year
  int32_t keyLength = 4096;
  int32_t keyPosition = 0;
  int32_t useCount = 0;
  int32_t version = 1;
  std::string extraText;        // at most 32 bytes
  std::string fileName;         // file name inside Clefs; empty: name + "." + (year - 1900)
  int32_t keyNameLength = -1;   // stored keyNameLength; -1: the name's length
  std::vector<uint8_t> material;  // key material; empty: keyLength bytes from the system's random source
};

// KeyYear is the full year a key of |wanted| gets: its year, or the current local year.
int32_t KeyYear(const KeySpec& wanted);

// KeyPath is the path of a key file: folder + "Clefs" + separator + file name.
std::string KeyPath(const std::string& folder, const KeySpec& wanted);

// How WriteKey treats what is already on disk.
struct KeyFileOptions {
  bool replace = false;  // an existing key file is replaced; otherwise it is refused
  bool parents = false;  // a missing key folder is created with its parents; otherwise refused
};

// What WriteKey did.
enum class KeyWriteResult { kWritten, kExists, kNoFolder, kFailed };

// WriteKey writes the key file described by |wanted| as folder + "Clefs" + separator + its file
// name. The Clefs folder is created when missing; the key folder itself only with
// options.parents. The file is created exclusively with mode 0600 on POSIX (platform's writer);
// an existing file is refused unless options.replace, and is then replaced in one step, so that
// it is never seen half-written, and left 0600 too. A failure leaves no partial file. |folder| ends with a separator. *path receives the key file's path.
KeyWriteResult WriteKey(const std::string& folder, const KeySpec& wanted,
                        const KeyFileOptions& options, std::string* path);

// MakeKey is WriteKey for tests and benchmarks: it replaces an existing key file and creates
// missing folders. Returns the file's path, or an empty string on failure.
std::string MakeKey(const std::string& folder, const KeySpec& wanted);

// RewindKey sets the key file's keyPosition back to 0. Only for benchmarks, which encrypt more
// than any key holds and measure the work, not the key: it makes key bytes be used again, which
// nothing else ever does. False when the file cannot be rewritten.
bool RewindKey(const std::string& path);


}  // namespace korvalin::tools
