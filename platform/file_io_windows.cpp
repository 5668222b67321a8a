// Files on Windows: every path through the wide API (WidePath), MoveFileExW, FlushFileBuffers
// through the C runtime's _commit, RtlGenRandom. Nothing is mapped.
#include "platform/file_io.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>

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

int SyncFile(FILE* stream) {
  if (std::fflush(stream) != 0) return -1;
  return _commit(_fileno(stream)) == 0 ? 0 : -1;
}

}  // namespace korvalin::platform
