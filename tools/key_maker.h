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

// KeyPath is the path of a key file: folder + "Clefs" + separator + file name.
std::string KeyPath(const std::string& folder, const KeySpec& wanted);

// MakeKey writes the key file described by |wanted| into folder/Clefs (created when missing).
// |folder| ends with a separator. Returns the file's path, or an empty string on failure.
std::string MakeKey(const std::string& folder, const KeySpec& wanted);

// RandomBytes fills |n| bytes from the system's random source. False on failure.
bool RandomBytes(uint8_t* out, size_t n);

}  // namespace korvalin::tools
