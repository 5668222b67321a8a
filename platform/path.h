// The local path separator. Paths handed in by the host are plain prefixes that already end with
// a separator; the library joins its own sub-folders and file names with this one constant.
#pragma once

#include <string>

namespace korvalin::platform {

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
inline constexpr const char kPathSeparatorText[] = "\\";
#else
inline constexpr char kPathSeparator = '/';
inline constexpr const char kPathSeparatorText[] = "/";
#endif

// NativeSeparators spells every '/' of |path| as the local separator: on Windows, where both
// separate folders, a path typed with '/' then ends in the same final name the host's paths do.
// Unchanged elsewhere.
inline std::string NativeSeparators(std::string path) {
  for (char& c : path) {
    if (c == '/') c = kPathSeparator;
  }
  return path;
}

}  // namespace korvalin::platform
