// Folders on Windows: CreateDirectoryW with a random name, and MoveFileExW without
// MOVEFILE_REPLACE_EXISTING, which never replaces.
#include "platform/dir.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>

#include <windows.h>

#include "platform/descriptor.h"
#include "platform/file_io.h"
#include "platform/file_io_system.h"
#include "platform/path.h"
#include "platform/unicode.h"

namespace korvalin::platform {

namespace {

// CreateFolder makes the folder |path|; errno EEXIST when a name is already there.
int CreateFolder(const std::string& path) {
  const WidePath wide(path);
  if (!wide.ok()) {
    errno = EINVAL;
    return -1;
  }
  return CreateDirectoryW(wide.get(), nullptr) ? 0 : ErrnoOfLastError();
}

}  // namespace

int MakePrivateFolder(const std::string& parent, std::string* made) {
  const std::string base = FolderPrefix(parent.empty() ? std::string(".") : parent) + ".korvalin-";
  for (int attempt = 0; attempt < 64; ++attempt) {
    uint8_t random[4];
    if (!RandomBytes(random, sizeof random)) return -1;
    char suffix[16];
    std::snprintf(suffix, sizeof suffix, "%02x%02x%02x%02x", random[0], random[1], random[2],
                  random[3]);
    const std::string path = base + suffix;
    if (CreateFolder(path) == 0) {
      *made = path + kPathSeparatorText;
      return 0;
    }
    if (errno != EEXIST) return -1;
  }
  return -1;
}

int MakeFolder(const std::string& path) { return CreateFolder(path); }

int MoveFileNoReplace(const std::string& from, const std::string& to) {
  if (MoveWide(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH) == 0) return 0;
  return errno == EEXIST ? 1 : -1;
}

// New files take the access rules of their folder.
void RestrictNewFileModes() {}

}  // namespace korvalin::platform
