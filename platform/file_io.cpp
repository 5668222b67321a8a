#include "platform/file_io.h"

#include "platform/secure_memory.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "platform/descriptor.h"
#include "platform/unicode.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>
#include <ntsecapi.h>  // RtlGenRandom (advapi32's SystemFunction036)
// windows.h names ReplaceFile as a macro for ReplaceFileA: without this, our ReplaceFile would be
// defined under that other name and no caller outside this file could link to it.
#undef ReplaceFile
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/random.h>
#endif
#endif

namespace korvalin::platform {

FILE* OpenFile(const char* path, const char* mode) {
#ifdef _WIN32
  const WidePath wide(path);
  if (!wide.ok() || mode == nullptr) return nullptr;
  wchar_t wideMode[16];
  size_t i = 0;
  for (; mode[i] != '\0' && i + 1 < sizeof wideMode / sizeof wideMode[0]; ++i) {
    wideMode[i] = static_cast<unsigned char>(mode[i]);
  }
  wideMode[i] = L'\0';
  return _wfopen(wide.get(), wideMode);
#else
  return std::fopen(path, mode);
#endif
}

FILE* OpenUnbufferedFile(const char* path, const char* mode) {
  FILE* stream = OpenFile(path, mode);
  if (stream != nullptr) (void)std::setvbuf(stream, nullptr, _IONBF, 0);
  return stream;
}

int SeekFile(FILE* stream, int64_t offset) {
  if (offset < 0) return -1;
#ifdef _WIN32
  return _fseeki64(stream, offset, SEEK_SET) == 0 ? 0 : -1;
#else
  return fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0 ? 0 : -1;
#endif
}

int SeekFileEnd(FILE* stream) {
#ifdef _WIN32
  return _fseeki64(stream, 0, SEEK_END) == 0 ? 0 : -1;
#else
  return fseeko(stream, 0, SEEK_END) == 0 ? 0 : -1;
#endif
}

int64_t TellFile(FILE* stream) {
#ifdef _WIN32
  return _ftelli64(stream);
#else
  return static_cast<int64_t>(ftello(stream));
#endif
}

int RemoveFile(const char* path) {
#ifdef _WIN32
  const WidePath wide(path);
  return wide.ok() && _wremove(wide.get()) == 0 ? 0 : -1;
#else
  return std::remove(path) == 0 ? 0 : -1;
#endif
}

int ReplaceFile(const char* from, const char* to) {
#ifdef _WIN32
  const WidePath wideFrom(from);
  const WidePath wideTo(to);
  if (!wideFrom.ok() || !wideTo.ok()) {
    errno = ENOENT;
    return -1;
  }
  return MoveFileExW(wideFrom.get(), wideTo.get(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
             ? 0
             : ErrnoOfLastError();
#else
  return std::rename(from, to) == 0 ? 0 : -1;
#endif
}

namespace {

#ifdef _WIN32
constexpr int kCreateNew = _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY;
constexpr int kNewFileMode = _S_IREAD | _S_IWRITE;
int RemovePath(const char* path) {
  const WidePath wide(path);
  return wide.ok() ? _wunlink(wide.get()) : -1;
}
#else
constexpr int kCreateNew = O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC;
constexpr int kNewFileMode = 0600;  // decrypted content is the owner's alone
int RemovePath(const char* path) { return ::unlink(path); }
#endif

// CreateBeside is CreateFileBeside giving a descriptor open for writing, or -1.
int CreateBeside(const char* path, char* made, size_t capacity) {
  // A name nobody can guess, so that nobody can plant it first; creation is exclusive in any
  // case, so a name already there is never opened, only skipped.
  constexpr int kAttempts = 64;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    uint8_t random[8];
    if (!RandomBytes(random, sizeof random)) return -1;
    unsigned high = 0, low = 0;
    for (int i = 0; i < 4; ++i) {
      high = high << 8 | random[i];
      low = low << 8 | random[4 + i];
    }
    const int length = std::snprintf(made, capacity, "%s.~%08x%08x", path, high, low);
    if (length < 0 || static_cast<size_t>(length) >= capacity) return -1;
    const int fd = OpenDescriptor(made, kCreateNew, kNewFileMode);
    if (fd >= 0) return fd;
    if (errno != EEXIST) return -1;
  }
  return -1;
}

// WriteAndClose writes every byte to |fd| and closes it. A large content goes in slices, each
// handed to the disk as soon as it is written, so that the sync at the end waits for little.
WriteResult WriteAndClose(int fd, const uint8_t* bytes, size_t count) {
  size_t done = 0;
  size_t started = 0;
  while (done < count) {
    const size_t slice = count - done < kWritebackSlice ? count - done : kWritebackSlice;
    const auto r = WriteSome(fd, bytes + done, slice);
    if (r > 0) {
      done += static_cast<size_t>(r);
      if (done - started >= kWritebackSlice) {
        StartWriteback(fd, started, done - started);
        started = done;
      }
    } else if (r == 0 || errno != EINTR) {
      break;
    }
  }
  const bool closed = CloseDescriptor(fd) == 0;
  if (done < count) return WriteResult::kShortWrite;
  return closed ? WriteResult::kWritten : WriteResult::kCloseFailed;
}

// Many files are synced with one syncfs of their file system; a few, one by one.
constexpr size_t kSyncEachMax = 8;

// SameFolder: |a| and |b| name files of one folder (the same text before the last separator).
bool SameFolder(const char* a, const char* b) {
  const char* sa = std::strrchr(a, '/');
  const char* sb = std::strrchr(b, '/');
  const size_t na = sa == nullptr ? 0 : static_cast<size_t>(sa - a);
  const size_t nb = sb == nullptr ? 0 : static_cast<size_t>(sb - b);
  return na == nb && std::memcmp(a, b, na) == 0;
}

#ifndef _WIN32
// OpenFolderOf opens the folder of the file |path| for reading, or gives -1.
int OpenFolderOf(const char* path) {
  const char* slash = std::strrchr(path, '/');
  char folder[4096];
  if (slash == nullptr) {
    std::strcpy(folder, ".");
  } else {
    const size_t n = slash == path ? 1 : static_cast<size_t>(slash - path);
    if (n >= sizeof folder) return -1;
    std::memcpy(folder, path, n);
    folder[n] = '\0';
  }
  return ::open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}
#endif

bool SystemSyncFiles(const char* const* paths, size_t count) {
  bool ok = true;
#ifdef _WIN32
  (void)kSyncEachMax;
  for (size_t i = 0; i < count; ++i) {
    const int fd = OpenDescriptor(paths[i], _O_WRONLY | _O_BINARY);
    if (fd < 0) {
      ok = false;
      continue;
    }
    ok = SyncData(fd) && ok;
    ok = CloseDescriptor(fd) == 0 && ok;
  }
#else
#ifdef __linux__
  if (count > kSyncEachMax) {
    // One syncfs writes out every file of a file system, so it is called once for each file
    // system the files' folders lie on (looked at once per run of files in one folder).
    dev_t synced[8];
    size_t devices = 0;
    for (size_t i = 0; i < count; ++i) {
      if (i > 0 && SameFolder(paths[i], paths[i - 1])) continue;
      const int fd = OpenFolderOf(paths[i]);
      struct stat s;
      if (fd < 0 || ::fstat(fd, &s) != 0) {
        ok = false;
      } else {
        bool seen = false;
        for (size_t d = 0; d < devices; ++d) seen = seen || synced[d] == s.st_dev;
        if (!seen) {
          ok = SyncFileSystem(fd) && ok;
          if (devices < sizeof synced / sizeof synced[0]) synced[devices++] = s.st_dev;
        }
      }
      if (fd >= 0) ::close(fd);
    }
    return ok;
  }
#endif
  for (size_t i = 0; i < count; ++i) {
    const int fd = ::open(paths[i], O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
      ok = false;
      continue;
    }
    ok = SyncData(fd) && ok;
    ::close(fd);
  }
#endif
  return ok;
}

std::atomic<SyncFiles> syncFiles{nullptr};

// SyncFolder makes the names in the folder of |path| durable (POSIX; Windows moves write
// through). False only when the folder's sync reports an error.
bool SyncFolder(const char* path) {
#ifdef _WIN32
  (void)path;
  return true;
#else
  const int fd = OpenFolderOf(path);
  if (fd < 0) return true;  // a folder we may not open we cannot sync; its files are synced
  const bool ok = SyncFolderDescriptor(fd);
  ::close(fd);
  return ok;
#endif
}

char* CopyText(const char* text) {
  const size_t n = std::strlen(text) + 1;
  char* copy = static_cast<char*>(std::malloc(n));
  if (copy != nullptr) std::memcpy(copy, text, n);
  return copy;
}

// ReadStream reads a file of no known size (a pipe) up to |maximum| + 1 bytes into a growing
// buffer of malloc, which the caller frees with FreeWiped. What it read may be a text or a key:
// a buffer it outgrows is copied and wiped, never left behind by realloc.
ReadResult ReadStream(int fd, uint64_t maximum, uint8_t** out, size_t* size) {
  uint8_t* buffer = nullptr;
  size_t used = 0, capacity = 0;
  for (;;) {
    if (used == capacity) {
      const size_t grown = capacity == 0 ? 65536 : capacity * 2;
      if (grown < capacity) break;
      auto* bigger = static_cast<uint8_t*>(std::malloc(grown));
      if (bigger == nullptr) {
        FreeWiped(buffer);
        return ReadResult::kNoMemory;
      }
      if (used != 0) std::memcpy(bigger, buffer, used);
      FreeWiped(buffer);
      buffer = bigger;
      capacity = grown;
    }
    const auto r = ReadSome(fd, buffer + used, capacity - used);
    if (r == 0) break;
    if (r < 0) {
      if (errno == EINTR) continue;
      FreeWiped(buffer);
      return ReadResult::kShortRead;
    }
    used += static_cast<size_t>(r);
    if (used > maximum) {
      FreeWiped(buffer);
      *size = used;
      return ReadResult::kTooLarge;
    }
  }
  *out = buffer;
  *size = used;
  return ReadResult::kRead;
}

}  // namespace

FileIdentity IdentityOf(int fd) {
#ifdef _WIN32
  (void)fd;
  return FileIdentity{};
#else
  struct stat s;
  if (::fstat(fd, &s) != 0) return FileIdentity{};
  return FileIdentity{static_cast<uint64_t>(s.st_dev), static_cast<uint64_t>(s.st_ino)};
#endif
}

void RemoveFileMade(const char* path, FileIdentity made) {
#ifndef _WIN32
  struct stat s;
  if (made.inode != 0 && (::lstat(path, &s) != 0 || static_cast<uint64_t>(s.st_dev) != made.device ||
                          static_cast<uint64_t>(s.st_ino) != made.inode)) {
    return;
  }
#else
  (void)made;
#endif
  RemovePath(path);
}

int CreateNewFile(const char* path) { return OpenDescriptor(path, kCreateNew, kNewFileMode); }

namespace {

uint8_t* NewBytes(void* /*context*/, size_t size) { return new (std::nothrow) uint8_t[size]; }
void DeleteBytes(void* /*context*/, uint8_t* data, size_t /*size*/) { delete[] data; }

}  // namespace

bool RandomBytes(uint8_t* out, size_t n) {
#ifdef _WIN32
  return RtlGenRandom(out, static_cast<ULONG>(n)) != FALSE;
#else
  size_t got = 0;
#ifdef __linux__
  while (got < n) {
    const ssize_t r = getrandom(out + got, n - got, 0);
    if (r > 0) {
      got += static_cast<size_t>(r);
    } else if (r < 0 && errno != EINTR) {
      break;  // a kernel without getrandom: the device below
    }
  }
  if (got == n) return true;
#endif
  const int fd = ::open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  got = 0;
  while (got < n) {
    const ssize_t r = ::read(fd, out + got, n - got);
    if (r > 0) {
      got += static_cast<size_t>(r);
    } else if (r == 0 || errno != EINTR) {
      break;
    }
  }
  ::close(fd);
  return got == n;
#endif
}

FILE* CreateFileBeside(const char* path, char* made, size_t capacity) {
  const int fd = CreateBeside(path, made, capacity);
  if (fd < 0) return nullptr;
#ifdef _WIN32
  FILE* stream = _fdopen(fd, "w+b");
#else
  FILE* stream = ::fdopen(fd, "w+b");
#endif
  if (stream == nullptr) {
    CloseDescriptor(fd);
    RemovePath(made);
  }
  return stream;
}


const char* ReadResultName(ReadResult result) {
  switch (result) {
    case ReadResult::kRead: return "read";
    case ReadResult::kCannotOpen: return "cannot open";
    case ReadResult::kTooLarge: return "too large";
    case ReadResult::kNoMemory: return "out of memory";
    case ReadResult::kShortRead: return "cannot be read completely";
  }
  return "?";
}

ReadResult ReadWholeFile(const char* path, uint64_t maximum, Allocate allocate,
                         void (*release)(void* context, uint8_t* data, size_t size),
                         void* context, uint8_t** data, size_t* size) {
  *data = nullptr;
  *size = 0;
  if (path == nullptr || path[0] == '\0') return ReadResult::kCannotOpen;
  const int fd = OpenDescriptor(path, kOpenRead);
  if (fd < 0) return ReadResult::kCannotOpen;
  FileStatus status;
  if (StatusOf(fd, &status) != 0) {
    CloseDescriptor(fd);
    return ReadResult::kShortRead;
  }
  if (IsFolder(status)) {
    CloseDescriptor(fd);
    return ReadResult::kCannotOpen;
  }
  ReadResult result = ReadResult::kRead;
  if (IsRegular(status)) {
    const auto length = static_cast<uint64_t>(status.st_size);
    *size = static_cast<size_t>(length);
    if (status.st_size < 0) {
      result = ReadResult::kShortRead;
    } else if (length > maximum || length > SIZE_MAX) {
      *size = length > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(length);
      result = ReadResult::kTooLarge;
    } else if (length > 0) {
      uint8_t* buffer = allocate(context, static_cast<size_t>(length));
      if (buffer == nullptr) {
        result = ReadResult::kNoMemory;
      } else if (ReadFully(fd, buffer, static_cast<size_t>(length)) != static_cast<DescriptorCount>(length)) {
        if (release != nullptr) release(context, buffer, static_cast<size_t>(length));
        result = ReadResult::kShortRead;
      } else {
        *data = buffer;
      }
    }
  } else {
    uint8_t* grown = nullptr;
    size_t used = 0;
    result = ReadStream(fd, maximum, &grown, &used);
    *size = used;
    if (result == ReadResult::kRead && used > 0) {
      uint8_t* buffer = allocate(context, used);
      if (buffer == nullptr) {
        result = ReadResult::kNoMemory;
      } else {
        std::memcpy(buffer, grown, used);
        *data = buffer;
      }
    }
    FreeWiped(grown);
  }
  CloseDescriptor(fd);
  return result;
}

MappedFile::~MappedFile() {
#ifndef _WIN32
  if (data_ != nullptr) ::munmap(const_cast<uint8_t*>(data_), size_);
#endif
}

bool MappedFile::Map(const char* path, uint64_t maximum) {
#ifdef _WIN32
  (void)path;
  (void)maximum;
  return false;
#else
  if (data_ != nullptr || path == nullptr || path[0] == '\0') return false;
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  void* map = MAP_FAILED;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
      static_cast<uint64_t>(st.st_size) <= maximum &&
      static_cast<uint64_t>(st.st_size) <= SIZE_MAX) {
#ifdef MAP_POPULATE
    const int flags = MAP_PRIVATE | MAP_POPULATE;  // every page read in now, in one go
#else
    const int flags = MAP_PRIVATE;
#endif
    map = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, flags, fd, 0);
  }
  ::close(fd);
  if (map == MAP_FAILED) return false;
  data_ = static_cast<const uint8_t*>(map);
  size_ = static_cast<size_t>(st.st_size);
  return true;
#endif
}

ReadResult ReadWholeFile(const char* path, uint64_t maximum, std::unique_ptr<uint8_t[]>* data,
                         size_t* size) {
  uint8_t* bytes = nullptr;
  const ReadResult result =
      ReadWholeFile(path, maximum, NewBytes, DeleteBytes, nullptr, &bytes, size);
  data->reset(bytes);
  return result;
}

const char* WriteResultName(WriteResult result) {
  switch (result) {
    case WriteResult::kWritten: return "written";
    case WriteResult::kCannotCreate: return "cannot create";
    case WriteResult::kAlreadyExists: return "already exists";
    case WriteResult::kNotReplaceable: return "existing file not replaceable";
    case WriteResult::kShortWrite: return "cannot be written completely";
    case WriteResult::kCloseFailed: return "cannot be closed";
    case WriteResult::kMoveFailed: return "cannot be moved into place";
    case WriteResult::kSyncFailed: return "cannot be synced to the disk";
    case WriteResult::kNoMemory: return "out of memory";
  }
  return "?";
}

WriteSession::~WriteSession() {
  if (count_ > 0) (void)Finish();
  std::free(pending_);
}

bool WriteSession::Add(const char* target, const char* temporary, FileIdentity identity) {
  if (count_ == capacity_) {
    const size_t grown = capacity_ == 0 ? 8 : capacity_ * 2;
    auto* bigger = static_cast<Pending*>(std::realloc(pending_, grown * sizeof(Pending)));
    if (bigger == nullptr) return false;
    pending_ = bigger;
    capacity_ = grown;
  }
  Pending entry{CopyText(target), temporary != nullptr ? CopyText(temporary) : nullptr,
                identity};
  if (entry.target == nullptr || (temporary != nullptr && entry.temporary == nullptr)) {
    std::free(entry.target);
    std::free(entry.temporary);
    return false;
  }
  pending_[count_++] = entry;
  return true;
}

void WriteSession::Clear() {
  for (size_t i = 0; i < count_; ++i) {
    std::free(pending_[i].target);
    std::free(pending_[i].temporary);
  }
  count_ = 0;
}

WriteResult WriteSession::Write(const char* path, const uint8_t* bytes, size_t count,
                                Existing existing) {
  if (path == nullptr || path[0] == '\0') return WriteResult::kCannotCreate;
  if (bytes == nullptr && count != 0) return WriteResult::kShortWrite;
  // Twice at most: a file that goes away between the two looks is then created in place.
  for (int round = 0; round < 2; ++round) {
    const int fd = OpenDescriptor(path, kCreateNew, kNewFileMode);
    if (fd >= 0) {
      // A new file: written in place, and removed again when that fails.
      const FileIdentity made = IdentityOf(fd);
      WriteResult result = WriteAndClose(fd, bytes, count);
      if (result == WriteResult::kWritten && !Add(path, nullptr, made)) {
        result = WriteResult::kNoMemory;
      }
      if (result != WriteResult::kWritten) RemoveFileMade(path, made);
      return result;
    }
    if (errno != EEXIST) return WriteResult::kCannotCreate;
    if (existing == Existing::kRefuse) return WriteResult::kAlreadyExists;

#ifdef _WIN32
    struct _stati64 old;
    const WidePath wide(path);
    if (!wide.ok()) return WriteResult::kCannotCreate;
    if (_wstati64(wide.get(), &old) != 0) {
      if (errno == ENOENT) continue;
      return WriteResult::kCannotCreate;
    }
    if ((old.st_mode & _S_IFMT) != _S_IFREG) return WriteResult::kNotReplaceable;
    const int probe = _wopen(wide.get(), _O_WRONLY | _O_BINARY);
    if (probe < 0) return WriteResult::kNotReplaceable;
    _close(probe);
#else
    struct stat old;
    if (::lstat(path, &old) != 0) {
      if (errno == ENOENT) continue;
      return WriteResult::kCannotCreate;
    }
    const bool keepMode = S_ISREG(old.st_mode);
    if (keepMode) {
      // An existing file that this caller may not write is not replaced behind its back.
      if (::faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) != 0) return WriteResult::kNotReplaceable;
    } else if (!S_ISLNK(old.st_mode)) {
      return WriteResult::kNotReplaceable;  // a folder, a pipe, a device
    }
#endif
    char made[4096];
    const int beside = CreateBeside(path, made, sizeof made);
    if (beside < 0) return WriteResult::kCannotCreate;
#ifndef _WIN32
    // The replacement keeps the permissions of the file it replaces.
    if (keepMode && ::fchmod(beside, old.st_mode & 0777) != 0) {
      ::close(beside);
      ::unlink(made);
      return WriteResult::kCannotCreate;
    }
#endif
    WriteResult result = WriteAndClose(beside, bytes, count);
    if (result == WriteResult::kWritten && !Add(path, made, FileIdentity{})) {
      result = WriteResult::kNoMemory;
    }
    if (result != WriteResult::kWritten) RemovePath(made);
    return result;
  }
  return WriteResult::kCannotCreate;
}

WriteResult WriteSession::Finish() {
  if (count_ == 0) return WriteResult::kWritten;
  WriteResult result = WriteResult::kWritten;

  // Every byte reaches the disk before any name moves, so a replaced file is old or new whole.
  const char** paths = new (std::nothrow) const char*[count_];
  bool synced = paths != nullptr;
  if (synced) {
    for (size_t i = 0; i < count_; ++i) {
      paths[i] = pending_[i].temporary != nullptr ? pending_[i].temporary : pending_[i].target;
    }
    const SyncFiles sync = syncFiles.load();
    synced = (sync != nullptr ? sync : SystemSyncFiles)(paths, count_);
  }
  delete[] paths;
  if (!synced) {
    Abandon();
    return WriteResult::kSyncFailed;
  }

  for (size_t i = 0; i < count_; ++i) {
    if (pending_[i].temporary == nullptr) continue;
    if (ReplaceFile(pending_[i].temporary, pending_[i].target) != 0) {
      RemovePath(pending_[i].temporary);
      if (result == WriteResult::kWritten) result = WriteResult::kMoveFailed;
    }
  }
  // The new names and the moves, made durable once per folder.
  for (size_t i = 0; i < count_; ++i) {
    if (i > 0 && SameFolder(pending_[i].target, pending_[i - 1].target)) continue;
    if (!SyncFolder(pending_[i].target) && result == WriteResult::kWritten) {
      result = WriteResult::kSyncFailed;
    }
  }
  Clear();
  return result;
}

void WriteSession::Abandon() {
  // Nothing of this session stays: new files go, replaced files keep their old content.
  for (size_t i = 0; i < count_; ++i) {
    if (pending_[i].temporary != nullptr) {
      RemovePath(pending_[i].temporary);
    } else {
      RemoveFileMade(pending_[i].target, pending_[i].identity);
    }
  }
  Clear();
}

WriteResult WriteWholeFile(const char* path, const uint8_t* bytes, size_t count,
                           Existing existing) {
  WriteSession session;
  const WriteResult written = session.Write(path, bytes, count, existing);
  const WriteResult finished = session.Finish();
  return written != WriteResult::kWritten ? written : finished;
}

WriteResult WriteFileReplacing(const char* path, const uint8_t* bytes, size_t count) {
  return WriteWholeFile(path, bytes, count, Existing::kReplace);
}

SyncFiles SetSyncFilesForTesting(SyncFiles sync) { return syncFiles.exchange(sync); }

bool SyncFolderOf(const char* path) { return SyncFolder(path); }

void StartWriteback(int fd, uint64_t offset, uint64_t length) {
#ifdef __linux__
  // Only a hint: the durable sync comes later, so a failure here changes nothing.
  (void)::sync_file_range(fd, static_cast<off64_t>(offset), static_cast<off64_t>(length),
                          SYNC_FILE_RANGE_WRITE);
#else
  (void)fd;
  (void)offset;
  (void)length;
#endif
}

int SyncFile(FILE* stream) {
  if (std::fflush(stream) != 0) return -1;
#ifdef _WIN32
  return _commit(_fileno(stream)) == 0 ? 0 : -1;
#else
  return ::fsync(fileno(stream)) == 0 ? 0 : -1;
#endif
}

}  // namespace korvalin::platform
