// The local path separator. Paths handed in by the host are plain prefixes that already end with
// a separator; the library joins its own sub-folders and file names with this one constant.
#pragma once

namespace korvalin::platform {

#ifdef _WIN32
inline constexpr char kPathSeparator = '\\';
inline constexpr const char kPathSeparatorText[] = "\\";
#else
inline constexpr char kPathSeparator = '/';
inline constexpr const char kPathSeparatorText[] = "/";
#endif

}  // namespace korvalin::platform
