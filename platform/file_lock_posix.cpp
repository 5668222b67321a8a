// The lock of a key file on POSIX: an open-file-description lock (flock where there is none).
#include "platform/file_lock.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvalin::platform {

int ExclusiveFileLock::Acquire(const char* path) {
  Release();
  int fd = ::open(path, O_RDWR | O_CLOEXEC);
  if (fd < 0) return -1;
  int rc;
#ifdef F_OFD_SETLKW
  // Open-file-description locks: owned by this descriptor, not by the process, so closing another
  // descriptor of the file does not drop them and two threads exclude each other too.
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;
  do {
    rc = ::fcntl(fd, F_OFD_SETLKW, &fl);
  } while (rc != 0 && errno == EINTR);
#else
  do {
    rc = ::flock(fd, LOCK_EX);
  } while (rc != 0 && errno == EINTR);
#endif
  if (rc != 0) {
    ::close(fd);
    return -1;
  }
  fd_ = fd;
  held_ = true;
  return 0;
}

bool IsSameFile(const char* a, const char* b) {
  struct stat sa {};
  struct stat sb {};
  if (::stat(a, &sa) != 0 || ::stat(b, &sb) != 0) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

void ExclusiveFileLock::Release() {
  if (!held_) return;
  ::close(fd_);  // closing the descriptor releases its lock
  fd_ = -1;
  held_ = false;
}

}  // namespace korvalin::platform
