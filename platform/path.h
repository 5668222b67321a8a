// The local path separator. Paths handed in by the host are plain prefixes that already end with
// a separator; the library joins its own sub-folders and file names with this one constant.
#pragma once

#include <string>

namespace korvalin::platform {

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
inline constexpr const char kPathSeparatorText[] = "\\";
// Every character that separates folders in a path ('/' as well on Windows).
inline constexpr const char kPathSeparators[] = "/\\";
#else
inline constexpr char kPathSeparator = '/';
inline constexpr const char kPathSeparatorText[] = "/";
inline constexpr const char kPathSeparators[] = "/";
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

// FolderPrefix makes |folder| a prefix that ends with a separator (either '/' or the local one
// counts), so that a name appended to it names a file in the folder. An empty folder stays
// empty: the current folder, never the root.
inline std::string FolderPrefix(const std::string& folder) {
  if (folder.empty()) return folder;
  const char last = folder.back();
  if (last == kPathSeparator || last == '/') return folder;
  return folder + kPathSeparatorText;
}

}  // namespace korvalin::platform
