#include "cli/io.h"

#include "base/large_buffer.h"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>

namespace korvalin::cli {

namespace {

constexpr size_t kChunk = size_t{1} << 17;  // small enough to stay in the CPU's second-level cache

// ReadFully reads until |n| bytes are in or the input ends; the count read, or -1 on an error.
ssize_t ReadFully(int fd, unsigned char* to, size_t n) {
  size_t got = 0;
  while (got < n) {
    const ssize_t k = ::read(fd, to + got, n - got);
    if (k < 0 && errno == EINTR) continue;
    if (k < 0) return -1;
    if (k == 0) break;
    got += static_cast<size_t>(k);
  }
  return static_cast<ssize_t>(got);
}

// InputFile opens |path| ("-": standard input) and closes what it opened.
struct InputFile {
  explicit InputFile(const std::string& path)
      : fd(path == "-" ? STDIN_FILENO : ::open(path.c_str(), O_RDONLY | O_CLOEXEC)), owned(path != "-") {}
  ~InputFile() {
    if (owned && fd >= 0) ::close(fd);
  }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  int fd;
  bool owned;
};

}  // namespace

bool ReadAll(const std::string& path, std::vector<unsigned char>* out) {
  InputFile in(path);
  if (in.fd < 0) return false;
  out->clear();
  // A regular file is read in one pass into a buffer of its size; a pipe, or a file that grows
  // meanwhile, goes on in chunks until its end (for a regular file, one read that finds it).
  struct stat st;
  size_t expected = 0;
  if (::fstat(in.fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    const off_t at = ::lseek(in.fd, 0, SEEK_CUR);
    if (at >= 0 && at < st.st_size) expected = static_cast<size_t>(st.st_size - at);
  }
  if (expected > 0) {
    // One byte to spare, so that a caller that ends the text with a NUL does not move it.
    out->reserve(expected + 1);
    AdviseLargeBuffer(out->data(), out->capacity());
    out->resize(expected);
    const ssize_t got = ReadFully(in.fd, out->data(), expected);
    if (got < 0) {
      out->clear();
      return false;
    }
    if (static_cast<size_t>(got) < expected) {
      out->resize(static_cast<size_t>(got));
      return true;
    }
  }
  unsigned char chunk[65536];
  for (;;) {
    const ssize_t got = ReadFully(in.fd, chunk, sizeof chunk);
    if (got < 0) {
      out->clear();
      return false;
    }
    out->insert(out->end(), chunk, chunk + got);
    if (static_cast<size_t>(got) < sizeof chunk) return true;
  }
}

bool ReadChunks(const std::string& path, const std::function<void(const unsigned char*, size_t)>& each) {
  InputFile in(path);
  if (in.fd < 0) return false;
  std::vector<unsigned char> chunk(kChunk);
  for (;;) {
    const ssize_t got = ReadFully(in.fd, chunk.data(), chunk.size());
    if (got < 0) return false;
    if (got > 0) each(chunk.data(), static_cast<size_t>(got));
    if (static_cast<size_t>(got) < chunk.size()) return true;
  }
}

MappedInput::~MappedInput() {
  if (map_ != nullptr) ::munmap(map_, mapped_);
}

bool MappedInput::Open(const std::string& path) {
  if (path != "-") {
    InputFile in(path);
    if (in.fd < 0) return false;
    struct stat st;
    if (::fstat(in.fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
      const size_t size = static_cast<size_t>(st.st_size);
      void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_POPULATE, in.fd, 0);
      if (map != MAP_FAILED) {
        map_ = map;
        mapped_ = size;
        return true;
      }
    }
  }
  return ReadAll(path, &bytes_);
}

bool WriteAll(const std::string& path, const unsigned char* data, size_t size) {
  std::FILE* f = path == "-" ? stdout : std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
  if (f == stdout) {
    ok = std::fflush(f) == 0 && ok;
  } else {
    ok = std::fclose(f) == 0 && ok;
  }
  return ok;
}

}  // namespace korvalin::cli
