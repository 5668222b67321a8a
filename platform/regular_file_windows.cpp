/*
 * Opens a Windows handle, checks its type, then wraps it in a C descriptor and that in a stdio
 * stream. Each layer takes ownership of the one below, so a failure closes only the topmost one
 * reached.
 */
#include "platform/regular_file.h"

#include <windows.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <io.h>

#include "platform/descriptor.h"
#include "platform/unicode.h"

namespace korvalin::platform {

FILE* OpenRegularFile(const char* path, const char* mode, bool unbuffered) {
  if (path == nullptr || mode == nullptr) {
    errno = EINVAL;
    return nullptr;
  }
  DWORD access = GENERIC_READ;
  DWORD disposition = OPEN_EXISTING;
  int flags = _O_BINARY;
  if (std::strcmp(mode, "rb") == 0) {
    flags |= _O_RDONLY;
  } else if (std::strcmp(mode, "r+b") == 0) {
    access |= GENERIC_WRITE;
    flags |= _O_RDWR;
  } else if (std::strcmp(mode, "w+b") == 0) {
    access |= GENERIC_WRITE;
    // CREATE_ALWAYS empties an existing file during the open itself, before the type check below.
    disposition = CREATE_ALWAYS;
    flags |= _O_RDWR;
  } else {
    errno = EINVAL;
    return nullptr;
  }
  const WidePath wide(path);
  if (!wide.ok()) {
    errno = ENOENT;
    return nullptr;
  }
  // A folder does not open without FILE_FLAG_BACKUP_SEMANTICS; a device name (CON, COM1, a
  // pipe) opens, and is told from a file on a disk before anything is read.
  const HANDLE handle = CreateFileW(wide.get(), access,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    (void)ErrnoOfLastError();
    // Attributes are read by path, without opening the folder, so this case can be told apart and
    // reported as EISDIR.
    const DWORD attributes = GetFileAttributesW(wide.get());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      errno = EISDIR;
    }
    return nullptr;
  }
  if (GetFileType(handle) != FILE_TYPE_DISK) {
    CloseHandle(handle);
    errno = ENXIO;
    return nullptr;
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(handle), flags);
  if (fd < 0) {
    CloseHandle(handle);
    errno = EMFILE;
    return nullptr;
  }
  FILE* stream = _fdopen(fd, mode);
  if (stream == nullptr) {
    // _close also closes the handle under fd; calling CloseHandle as well would close it twice.
    _close(fd);
    return nullptr;
  }
  // Buffering has to be set before the first read or write on the stream.
  if (unbuffered) (void)std::setvbuf(stream, nullptr, _IONBF, 0);
  return stream;
}

}  // namespace korvalin::platform
