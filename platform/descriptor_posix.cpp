// Descriptors on POSIX: the system calls themselves.
#include "platform/descriptor.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvalin::platform {

const int kOpenRead = O_RDONLY | O_CLOEXEC | O_NOCTTY;

int OpenDescriptor(const char* path, int flags, int mode) {
  return ::open(path, flags, static_cast<mode_t>(mode));
}
int CloseDescriptor(int fd) { return ::close(fd); }
DescriptorCount ReadSome(int fd, uint8_t* into, size_t n) { return ::read(fd, into, n); }
DescriptorCount WriteSome(int fd, const uint8_t* from, size_t n) { return ::write(fd, from, n); }
int StatusOf(int fd, FileStatus* status) { return ::fstat(fd, status); }
bool IsRegular(const FileStatus& status) { return S_ISREG(status.st_mode); }
bool IsFolder(const FileStatus& status) { return S_ISDIR(status.st_mode); }
size_t RemainingBytes(int fd) {
  FileStatus st;
  if (StatusOf(fd, &st) != 0 || !IsRegular(st) || st.st_size <= 0) return 0;
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (at < 0 || at >= st.st_size) return 0;
  // Past 4 GiB in a 32-bit build: as much as a size holds, never the count modulo 2^32.
  const auto left = static_cast<uint64_t>(st.st_size - at);
  return left > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(left);
}
bool SyncData(int fd) { return ::fdatasync(fd) == 0; }
bool SyncFileSystem(int fd) { return ::syncfs(fd) == 0; }
// Some file systems cannot sync a folder (EINVAL); their names need no separate sync.
bool SyncFolderDescriptor(int fd) { return ::fsync(fd) == 0 || errno == EINVAL; }
int OpenFolderDescriptor(const char* path) { return ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC); }
bool MayWriteIn(const char* path) { return ::faccessat(AT_FDCWD, path, W_OK | X_OK, AT_EACCESS) == 0; }

}  // namespace korvalin::platform
