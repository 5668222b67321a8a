#include "platform/file_io.h"

#include <atomic>
#include <cerrno>
#include <cstdio>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <process.h>
#include <sys/stat.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace korvalin::platform {

FILE* OpenFile(const char* path, const char* mode) { return std::fopen(path, mode); }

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

int RemoveFile(const char* path) { return std::remove(path) == 0 ? 0 : -1; }

int ReplaceFile(const char* from, const char* to) {
#ifdef _WIN32
  return MoveFileExA(from, to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ? 0 : -1;
#else
  return std::rename(from, to) == 0 ? 0 : -1;
#endif
}

FILE* CreateFileBeside(const char* path, char* made, size_t capacity) {
  static std::atomic<unsigned> counter{0};
#ifdef _WIN32
  const unsigned long process = static_cast<unsigned long>(_getpid());
#else
  const unsigned long process = static_cast<unsigned long>(getpid());
#endif
  // Names are unique within the process by the counter and across processes by the process
  // number; exclusive creation settles any clash with a file left by an earlier process, and a
  // few retries get past it. The suffix stays short for the platforms' path limits.
  for (int attempt = 0; attempt < 16; ++attempt) {
    const unsigned n = counter.fetch_add(1, std::memory_order_relaxed);
    const int length = std::snprintf(made, capacity, "%s.~%lx-%x", path, process, n);
    if (length < 0 || static_cast<size_t>(length) >= capacity) return nullptr;
#ifdef _WIN32
    const int fd = _open(made, _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    const int fd = ::open(made, O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666);
#endif
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return nullptr;
    }
#ifdef _WIN32
    FILE* stream = _fdopen(fd, "w+b");
    if (stream == nullptr) _close(fd);
#else
    FILE* stream = ::fdopen(fd, "w+b");
    if (stream == nullptr) ::close(fd);
#endif
    if (stream == nullptr) std::remove(made);
    return stream;
  }
  return nullptr;
}

int WriteFileReplacing(const char* path, const uint8_t* bytes, size_t count) {
  // An existing file that this caller may not write is not replaced behind its back.
  if (FILE* existing = std::fopen(path, "rb")) {
    std::fclose(existing);
    FILE* writable = std::fopen(path, "r+b");
    if (writable == nullptr) return -1;
    std::fclose(writable);
  }
  char made[1024];
  FILE* stream = CreateFileBeside(path, made, sizeof made);
  if (stream == nullptr) return -1;
  const bool written = count == 0 || std::fwrite(bytes, 1, count, stream) == count;
  // The bytes reach the disk before the name moves, so the new file is whole once it is seen.
  bool flushed = std::fflush(stream) == 0;
#ifdef _WIN32
  flushed = flushed && _commit(_fileno(stream)) == 0;
#else
  flushed = flushed && ::fsync(fileno(stream)) == 0;
#endif
  const bool closed = std::fclose(stream) == 0;
  int status = 0;
  if (!written) {
    status = -2;
  } else if (!flushed || !closed) {
    status = -3;
  } else if (ReplaceFile(made, path) != 0) {
    status = -4;
  }
  if (status != 0) std::remove(made);
  return status;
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
