// Files on Windows: every path through the wide API (WidePath), MoveFileExW, FlushFileBuffers
// through the C runtime's _commit, RtlGenRandom. Nothing is mapped.
#include "platform/file_io.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#include <ntsecapi.h>  // RtlGenRandom (advapi32's SystemFunction036)
// windows.h names ReplaceFile as a macro for ReplaceFileA: without this, our ReplaceFile would be
// defined under that other name and no caller outside this file could link to it.
#undef ReplaceFile

#include "platform/descriptor.h"
#include "platform/file_io_system.h"
#include "platform/unicode.h"

namespace korvalin::platform {

FILE* OpenFile(const char* path, const char* mode) {
  const WidePath wide(path);
  if (!wide.ok() || mode == nullptr) return nullptr;
  wchar_t wideMode[16];
  size_t i = 0;
  for (; mode[i] != '\0' && i + 1 < sizeof wideMode / sizeof wideMode[0]; ++i) {
    wideMode[i] = static_cast<unsigned char>(mode[i]);
  }
  wideMode[i] = L'\0';
  return _wfopen(wide.get(), wideMode);
}

int SeekFile(FILE* stream, int64_t offset) {
  if (offset < 0) return -1;
  return _fseeki64(stream, offset, SEEK_SET) == 0 ? 0 : -1;
}

int SeekFileEnd(FILE* stream) { return _fseeki64(stream, 0, SEEK_END) == 0 ? 0 : -1; }

int64_t TellFile(FILE* stream) { return _ftelli64(stream); }

int RemoveFile(const char* path) {
  const WidePath wide(path);
  return wide.ok() && _wremove(wide.get()) == 0 ? 0 : -1;
}

int MoveWide(const char* from, const char* to, unsigned long flags) {
  const WidePath wideFrom(from);
  const WidePath wideTo(to);
  if (!wideFrom.ok() || !wideTo.ok()) {
    errno = ENOENT;
    return -1;
  }
  return MoveFileExW(wideFrom.get(), wideTo.get(), flags) ? 0 : ErrnoOfLastError();
}

int ReplaceFile(const char* from, const char* to) {
  return MoveWide(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

int RemovePath(const char* path) {
  const WidePath wide(path);
  return wide.ok() ? _wunlink(wide.get()) : -1;
}

FILE* StreamOfDescriptor(int fd, const char* mode) { return _fdopen(fd, mode); }

int CreateNewFile(const char* path) {
  return OpenDescriptor(path, _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY, _S_IREAD | _S_IWRITE);
}

bool SystemSyncFiles(const char* const* paths, size_t count) {
  bool ok = true;
  for (size_t i = 0; i < count; ++i) {
    const int fd = OpenDescriptor(paths[i], _O_WRONLY | _O_BINARY);
    if (fd < 0) {
      ok = false;
      continue;
    }
    ok = SyncData(fd) && ok;
    ok = CloseDescriptor(fd) == 0 && ok;
  }
  return ok;
}

bool SyncFolder(const char*) { return true; }

ExistingFile LookAtExisting(const char* path, int* mode) {
  struct _stati64 old;
  const WidePath wide(path);
  if (!wide.ok()) return ExistingFile::kCannotLook;
  if (_wstati64(wide.get(), &old) != 0) return errno == ENOENT ? ExistingFile::kGone : ExistingFile::kCannotLook;
  if ((old.st_mode & _S_IFMT) != _S_IFREG) return ExistingFile::kNotReplaceable;
  // An existing file that this caller may not write is not replaced behind its back.
  const int probe = _wopen(wide.get(), _O_WRONLY | _O_BINARY);
  if (probe < 0) return ExistingFile::kNotReplaceable;
  _close(probe);
  *mode = -1;  // the replacement takes the folder's access rules
  return ExistingFile::kReplaceable;
}

bool GiveMode(int, int) { return true; }

FileIdentity IdentityOf(int) { return FileIdentity{}; }

void RemoveFileMade(const char* path, FileIdentity) { RemovePath(path); }

bool RandomBytes(uint8_t* out, size_t n) { return RtlGenRandom(out, static_cast<ULONG>(n)) != FALSE; }

MappedFile::~MappedFile() = default;

bool MappedFile::Map(const char*, uint64_t) { return false; }

void StartWriteback(int, uint64_t, uint64_t) {}
void DropCachedContent(const char*) {}

int SyncFile(FILE* stream) {
  if (std::fflush(stream) != 0) return -1;
  return _commit(_fileno(stream)) == 0 ? 0 : -1;
}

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
    _close(fd);
    return nullptr;
  }
  if (unbuffered) (void)std::setvbuf(stream, nullptr, _IONBF, 0);
  return stream;
}

}  // namespace korvalin::platform
