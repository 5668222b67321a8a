/*
 * Creates folders and moves files without taking over a name that exists. Each operation leaves
 * the test for a free name to the system call that claims it, because a separate check beforehand
 * would let another process take the name in between. A taken name shows up as EEXIST, which leads
 * to a new random name or to the result 1.
 */
#include "platform/dir.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

#include "platform/descriptor.h"
#include "platform/file_io.h"
#include "platform/path.h"
#include "platform/unicode.h"

namespace korvalin::platform {

namespace {

#ifdef _WIN32
// CreateFolder makes the folder |path|; errno EEXIST when a name is already there.
int CreateFolder(const std::string& path) {
  const WidePath wide(path);
  if (!wide.ok()) {
    errno = EINVAL;
    return -1;
  }
  return CreateDirectoryW(wide.get(), nullptr) ? 0 : ErrnoOfLastError();
}
#endif

// An empty folder stands for the current one and becomes "." with a separator; a bare separator
// would name the root instead.
std::string WithSeparator(const std::string& folder) {
  return folder.empty() ? std::string(".") + kPathSeparatorText : FolderPrefix(folder);
}

}  // namespace

int MakePrivateFolder(const std::string& parent, std::string* made) {
  const std::string base = WithSeparator(parent) + ".korvalin-";
#ifdef _WIN32
  // Four random bytes give eight hex digits: 0x0a, 0xff, 0x00, 0x3c become "0aff003c". A taken
  // name costs one of 64 attempts; another error ends the loop at once.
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
#else
  std::string pattern = base + "XXXXXX";
  // mkdtemp overwrites the six X's in place, hence the mutable string, and creates the folder with
  // mode 0700.
  if (mkdtemp(pattern.data()) == nullptr) return -1;
  *made = pattern + kPathSeparatorText;
  return 0;
#endif
}

int MakeFolder(const std::string& path) {
#ifdef _WIN32
  return CreateFolder(path);
#else
  return ::mkdir(path.c_str(), 0700) == 0 ? 0 : -1;
#endif
}

int MoveFileNoReplace(const std::string& from, const std::string& to) {
#ifdef _WIN32
  const WidePath wideFrom(from);
  const WidePath wideTo(to);
  if (!wideFrom.ok() || !wideTo.ok()) {
    errno = ENOENT;
    return -1;
  }
  // Leaving out MOVEFILE_REPLACE_EXISTING makes a taken name fail, and leaving out
  // MOVEFILE_COPY_ALLOWED makes a move to another volume fail instead of becoming a copy.
  if (MoveFileExW(wideFrom.get(), wideTo.get(), MOVEFILE_WRITE_THROUGH)) return 0;
  (void)ErrnoOfLastError();
  return errno == EEXIST ? 1 : -1;
#else
#if defined(SYS_renameat2)
  constexpr unsigned kRenameNoReplace = 1;  // RENAME_NOREPLACE
  if (syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), kRenameNoReplace) == 0) {
    return 0;
  }
  if (errno == EEXIST) return 1;
  // These three errors mean the no-replace rename is unavailable here, so the hard link gets its
  // turn; other errors are final.
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return -1;
#endif
  // Without renameat2 (an older kernel, a file system that lacks it): a hard link is made only
  // when the name is free, then the old name goes.
  if (::link(from.c_str(), to.c_str()) != 0) return errno == EEXIST ? 1 : -1;
  (void)::unlink(from.c_str());
  return 0;
#endif
}

void RestrictNewFileModes() {
#ifndef _WIN32
  ::umask(077);
#endif
}

}  // namespace korvalin::platform
