#include "platform/private_file.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace korvalin::platform {

FILE* CreatePrivateFile(const char* path) {
#ifdef _WIN32
  const int fd = _open(path, _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY, _S_IREAD | _S_IWRITE);
  if (fd < 0) return nullptr;
  FILE* stream = _fdopen(fd, "w+b");
  if (stream == nullptr) _close(fd);
#else
  // O_EXCL: an existing file, or a symbolic link planted at the path, is refused, never followed.
  const int fd = ::open(path, O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  // The mode asked for is reduced by the umask, never widened; 0600 stays 0600 or less.
  FILE* stream = ::fdopen(fd, "w+b");
  if (stream == nullptr) ::close(fd);
#endif
  if (stream == nullptr) std::remove(path);
  return stream;
}

}  // namespace korvalin::platform
