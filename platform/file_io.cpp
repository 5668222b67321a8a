#include "platform/file_io.h"

#include <cstdio>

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

}  // namespace korvalin::platform
