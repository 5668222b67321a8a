// Descriptors on Windows: the C runtime's wide counterparts of the POSIX calls.
#include "platform/descriptor.h"

#include <cerrno>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include "platform/unicode.h"

namespace korvalin::platform {

const int kOpenRead = _O_RDONLY | _O_BINARY | _O_NOINHERIT;

namespace {
constexpr size_t kWriteAtMost = size_t{1} << 20;
}  // namespace

int OpenDescriptor(const char* path, int flags, int mode) {
  const WidePath wide(path);
  if (!wide.ok()) {
    errno = (flags & _O_CREAT) != 0 ? EINVAL : ENOENT;
    return -1;
  }
  return _wopen(wide.get(), flags, mode);
}
int CloseDescriptor(int fd) { return _close(fd); }
DescriptorCount ReadSome(int fd, uint8_t* into, size_t n) {
  return _read(fd, into, static_cast<unsigned>(n > (1u << 30) ? (1u << 30) : n));
}
// A mebibyte a call: one write of many megabytes (an attachment written whole) stalls now and then
// for some 20 ms under Wine, waiting in the kernel for page cache room for all of it at once;
// mebibyte writes never were seen to, and cost no more.
DescriptorCount WriteSome(int fd, const uint8_t* from, size_t n) {
  return _write(fd, from, static_cast<unsigned>(n > kWriteAtMost ? kWriteAtMost : n));
}
int StatusOf(int fd, FileStatus* status) { return _fstati64(fd, status); }
bool IsRegular(const FileStatus& status) { return (status.st_mode & _S_IFMT) == _S_IFREG; }
bool IsFolder(const FileStatus& status) { return (status.st_mode & _S_IFMT) == _S_IFDIR; }
size_t RemainingBytes(int fd) {
  FileStatus st;
  if (StatusOf(fd, &st) != 0 || !IsRegular(st) || st.st_size <= 0) return 0;
  const int64_t at = _lseeki64(fd, 0, SEEK_CUR);
  if (at < 0 || at >= st.st_size) return 0;
  const auto left = static_cast<uint64_t>(st.st_size - at);  // past 4 GiB: SIZE_MAX, not a wrap
  return left > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(left);
}
bool SyncData(int fd) { return _commit(fd) == 0; }  // FlushFileBuffers
bool SyncFileSystem(int fd) { return _commit(fd) == 0; }
bool SyncFolderDescriptor(int) { return true; }
int OpenFolderDescriptor(const char*) { return -1; }
bool MayWriteIn(const char*) { return true; }

int ErrnoOfLastError() {
  switch (GetLastError()) {
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: errno = EEXIST; break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: errno = EACCES; break;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH: errno = ENOENT; break;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: errno = ENOSPC; break;
    case ERROR_WRITE_PROTECT: errno = EROFS; break;
    case ERROR_NOT_SAME_DEVICE: errno = EXDEV; break;
    case ERROR_DIR_NOT_EMPTY: errno = ENOTEMPTY; break;
    case ERROR_FILENAME_EXCED_RANGE: errno = ENAMETOOLONG; break;
    default: errno = EIO; break;
  }
  return -1;
}

}  // namespace korvalin::platform
