// Folders on POSIX: mkdtemp, mkdir, and a move that never replaces (renameat2, else link).
#include "platform/dir.h"

#include <cerrno>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/path.h"

namespace korvalin::platform {

int MakePrivateFolder(const std::string& parent, std::string* made) {
  std::string pattern = FolderPrefix(parent.empty() ? std::string(".") : parent) + ".korvalin-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) return -1;
  *made = pattern + kPathSeparatorText;
  return 0;
}

int MakeFolder(const std::string& path) { return ::mkdir(path.c_str(), 0700) == 0 ? 0 : -1; }

int MoveFileNoReplace(const std::string& from, const std::string& to) {
#if defined(SYS_renameat2)
  constexpr unsigned kRenameNoReplace = 1;  // RENAME_NOREPLACE
  if (syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), kRenameNoReplace) == 0) {
    return 0;
  }
  if (errno == EEXIST) return 1;
  if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return -1;
#endif
  // Without renameat2 (an older kernel, a file system that lacks it): a hard link is made only
  // when the name is free, then the old name goes.
  if (::link(from.c_str(), to.c_str()) != 0) return errno == EEXIST ? 1 : -1;
  (void)::unlink(from.c_str());
  return 0;
}

void RestrictNewFileModes() { ::umask(077); }

}  // namespace korvalin::platform
