/*
 * Asks stat for the mode of the file a path leads to, symbolic links followed, and reduces its
 * permission bits to what group and everyone else may do.
 */
#include <sys/stat.h>

#include <cstdio>

#include "platform/file_access.h"

namespace korvalin::platform {

OthersAccess AccessOfOthers(const std::string& path) {
  OthersAccess access;
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return access;
  const unsigned mode = static_cast<unsigned>(st.st_mode) & 07777u;
  access.known = true;
  access.read = (mode & 0044u) != 0;
  access.write = (mode & 0022u) != 0;
  char shown[8];
  std::snprintf(shown, sizeof shown, "%04o", mode);
  access.shown = shown;
  return access;
}

}  // namespace korvalin::platform
