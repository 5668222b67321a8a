#include "platform/regular_file.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvalin::platform {

FILE* OpenRegularFile(const char* path, const char* mode, bool unbuffered) {
  if (path == nullptr || mode == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  int flags = 0;
  if (std::strcmp(mode, "rb") == 0) {
    flags = O_RDONLY;
  } else if (std::strcmp(mode, "r+b") == 0) {
    flags = O_RDWR;
  } else if (std::strcmp(mode, "w+b") == 0) {
    flags = O_RDWR | O_CREAT | O_TRUNC;
  } else {
    errno = EINVAL;
    return nullptr;
  }
  // O_NONBLOCK: opening a pipe that no one writes to, or a device, returns at once instead of
  // waiting; what it opened is looked at before anything is read.
  const int fd = ::open(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int cause = S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
    ::close(fd);
    errno = cause;
    return nullptr;
  }
  const int status = ::fcntl(fd, F_GETFL);
  if (status < 0 || ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK) != 0) {
    const int cause = errno;
    ::close(fd);
    errno = cause;
    return nullptr;
  }
  FILE* stream = ::fdopen(fd, mode);
  if (stream == nullptr) {
    const int cause = errno;
    ::close(fd);
    errno = cause;
    return nullptr;
  }
  if (unbuffered) (void)std::setvbuf(stream, nullptr, _IONBF, 0);
  return stream;
}

}  // namespace korvalin::platform
