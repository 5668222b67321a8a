// Files on POSIX: stdio with 64-bit positions, rename, fsync and syncfs, getrandom, mmap.
#include "platform/file_io.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/random.h>
#endif

#include "platform/descriptor.h"
#include "platform/file_io_system.h"

namespace korvalin::platform {

namespace {

// Many files are synced with one syncfs of their file system; a few, one by one.
constexpr size_t kSyncEachMax = 8;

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
  return OpenFolderDescriptor(folder);
}

}  // namespace

FILE* OpenFile(const char* path, const char* mode) { return std::fopen(path, mode); }

int SeekFile(FILE* stream, int64_t offset) {
  if (offset < 0) return -1;
  return fseeko(stream, static_cast<off_t>(offset), SEEK_SET) == 0 ? 0 : -1;
}

int SeekFileEnd(FILE* stream) { return fseeko(stream, 0, SEEK_END) == 0 ? 0 : -1; }

int64_t TellFile(FILE* stream) { return static_cast<int64_t>(ftello(stream)); }

int RemoveFile(const char* path) { return std::remove(path) == 0 ? 0 : -1; }

int ReplaceFile(const char* from, const char* to) { return std::rename(from, to) == 0 ? 0 : -1; }

int RemovePath(const char* path) { return ::unlink(path); }

FILE* StreamOfDescriptor(int fd, const char* mode) { return ::fdopen(fd, mode); }

int CreateNewFile(const char* path) {
  // Decrypted content is the owner's alone.
  return OpenDescriptor(path, O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
}

bool SystemSyncFiles(const char* const* paths, size_t count) {
  bool ok = true;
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
  return ok;
}

bool SyncFolder(const char* path) {
  const int fd = OpenFolderOf(path);
  if (fd < 0) return true;  // a folder we may not open we cannot sync; its files are synced
  const bool ok = SyncFolderDescriptor(fd);
  ::close(fd);
  return ok;
}

ExistingFile LookAtExisting(const char* path, int* mode) {
  struct stat old;
  if (::lstat(path, &old) != 0) return errno == ENOENT ? ExistingFile::kGone : ExistingFile::kCannotLook;
  if (S_ISREG(old.st_mode)) {
    // An existing file that this caller may not write is not replaced behind its back.
    if (::faccessat(AT_FDCWD, path, W_OK, AT_EACCESS) != 0) return ExistingFile::kNotReplaceable;
    *mode = static_cast<int>(old.st_mode & 0777);
    return ExistingFile::kReplaceable;
  }
  if (!S_ISLNK(old.st_mode)) return ExistingFile::kNotReplaceable;  // a folder, a pipe, a device
  *mode = -1;
  return ExistingFile::kReplaceable;
}

bool GiveMode(int fd, int mode) { return mode < 0 || ::fchmod(fd, static_cast<mode_t>(mode)) == 0; }

FileIdentity IdentityOf(int fd) {
  struct stat s;
  if (::fstat(fd, &s) != 0) return FileIdentity{};
  return FileIdentity{static_cast<uint64_t>(s.st_dev), static_cast<uint64_t>(s.st_ino)};
}

void RemoveFileMade(const char* path, FileIdentity made) {
  struct stat s;
  if (made.inode != 0 && (::lstat(path, &s) != 0 || static_cast<uint64_t>(s.st_dev) != made.device ||
                          static_cast<uint64_t>(s.st_ino) != made.inode)) {
    return;
  }
  RemovePath(path);
}

bool RandomBytes(uint8_t* out, size_t n) {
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
}

MappedFile::~MappedFile() {
  if (data_ != nullptr) ::munmap(const_cast<uint8_t*>(data_), size_);
}

bool MappedFile::Map(const char* path, uint64_t maximum) {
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
}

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

void DropCachedContent(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    (void)::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  }
  ::close(fd);
}

int SyncFile(FILE* stream) {
  if (std::fflush(stream) != 0) return -1;
  // The data, and the size and blocks that reach it; not the times, whose journal commit a key
  // file's header, rewritten in place, would otherwise wait for on every encryption.
  return SyncData(fileno(stream)) ? 0 : -1;
}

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
