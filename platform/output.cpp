#include "platform/output.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <new>
#include <string_view>
#include <system_error>

#include "platform/dir.h"
#include "platform/file_io.h"
#include "platform/large_buffer.h"
#include "platform/path.h"
#include "platform/unicode.h"

namespace korvalin::platform {

namespace fs = std::filesystem;

namespace {

// A path of std::filesystem from a UTF-8 path, and back: on Windows its wide form, converted
// from and to UTF-8 (never through the ANSI code page); elsewhere the bytes as they are.
fs::path PathOf(const std::string& utf8) {
#ifdef _WIN32
  return fs::path(std::u8string(utf8.begin(), utf8.end()));
#else
  return fs::path(utf8);
#endif
}

std::string Utf8Of(const fs::path& path) {
#ifdef _WIN32
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
#else
  return path.string();
#endif
}

// Descriptors: the POSIX calls, and the Windows C runtime's wide counterparts.
#ifdef _WIN32
using ssize_t = long;
constexpr int kStandardInput = 0;
constexpr char kSeparators[] = "/\\";
int OpenForReading(const std::string& path) {
  const WidePath wide(path);
  if (!wide.ok()) {
    errno = ENOENT;
    return -1;
  }
  return _wopen(wide.get(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
}
int CloseDescriptor(int fd) { return _close(fd); }
ssize_t ReadSome(int fd, unsigned char* to, size_t n) {
  return _read(fd, to, static_cast<unsigned>(n > (1u << 30) ? (1u << 30) : n));
}
// RemainingBytes is what a regular file holds after the current position; 0 for anything else.
size_t RemainingBytes(int fd) {
  struct _stati64 st;
  if (_fstati64(fd, &st) != 0 || (st.st_mode & _S_IFMT) != _S_IFREG || st.st_size <= 0) return 0;
  const int64_t at = _lseeki64(fd, 0, SEEK_CUR);
  return at >= 0 && at < st.st_size ? static_cast<size_t>(st.st_size - at) : 0;
}
bool SyncData(int fd) { return _commit(fd) == 0; }
bool SyncFileSystem(int fd) { return _commit(fd) == 0; }
bool SyncFolderDescriptor(int) { return true; }  // moves and new names write through
#else
constexpr int kStandardInput = STDIN_FILENO;
constexpr char kSeparators[] = "/";
int OpenForReading(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }
int CloseDescriptor(int fd) { return ::close(fd); }
ssize_t ReadSome(int fd, unsigned char* to, size_t n) { return ::read(fd, to, n); }
size_t RemainingBytes(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size <= 0) return 0;
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  return at >= 0 && at < st.st_size ? static_cast<size_t>(st.st_size - at) : 0;
}
bool SyncData(int fd) { return ::fdatasync(fd) == 0; }
bool SyncFileSystem(int fd) { return ::syncfs(fd) == 0; }
// Some file systems cannot sync a folder (EINVAL); their names need no separate sync.
bool SyncFolderDescriptor(int fd) { return ::fsync(fd) == 0 || errno == EINVAL; }
#endif

// Kind of what lies at a path, without following a link at the path itself.
enum class Kind { kNone, kFile, kFolder, kOther };

Kind KindOf(const std::string& path) {
  std::error_code ec;
  const fs::path p = PathOf(path);
  const fs::file_status s = fs::symlink_status(p, ec);
  if (ec || s.type() == fs::file_type::not_found) return Kind::kNone;
  if (s.type() == fs::file_type::directory) return Kind::kFolder;
  if (s.type() == fs::file_type::symlink) {
    // A link to a folder counts as a folder: a file cannot take its place.
    return fs::is_directory(p, ec) ? Kind::kFolder : Kind::kFile;
  }
  return s.type() == fs::file_type::regular ? Kind::kFile : Kind::kOther;
}

// IsFolder tells whether a destination folder is there; false with the cause in |error|.
bool IsFolder(const std::string& where, std::string* error) {
  const Kind kind = KindOf(where);
  if (kind == Kind::kNone) {
    *error = "no folder " + where;
    return false;
  }
  if (kind != Kind::kFolder) {
    *error = where + " is a file, not a folder";
    return false;
  }
  return true;
}

// FolderAndName splits a file path into its folder (empty when none) and final name.
bool FolderAndName(const std::string& path, std::string* folder, std::string* name) {
  const fs::path p = PathOf(path);
  *name = Utf8Of(p.filename());
  if (name->empty() || *name == "." || *name == "..") return false;
  *folder = p.has_parent_path() ? Utf8Of(p.parent_path()) : std::string();
  return true;
}

// FileDestination splits the path of a file to be written into its folder and name; false,
// with the cause in |error|, when it names a folder.
bool FileDestination(const std::string& destination, std::string* folder, std::string* name,
                     std::string* error) {
  if (!FolderAndName(destination, folder, name)) {
    *error = destination + " names a folder, not a file";
    return false;
  }
  if (KindOf(destination) == Kind::kFolder) {
    *error = destination + " is a folder, not a file";
    return false;
  }
  return true;
}

std::string Cause(int error) {
  switch (error) {
    case ENOENT: return "no such file or folder";
    case EACCES:
    case EPERM: return "permission denied";
    case ENOSPC: return "the disk is full";
    case EROFS: return "the file system is read-only";
    case EISDIR: return "it is a folder";
    case ENOTDIR: return "a part of the path is not a folder";
    default: return std::strerror(error);
  }
}

constexpr size_t kChunk = size_t{1} << 17;  // small enough to stay in the CPU's second-level cache

// ReadFully reads until |n| bytes are in or the input ends; the count read, or -1 on an error.
ssize_t ReadFully(int fd, unsigned char* to, size_t n) {
  size_t got = 0;
  while (got < n) {
    const ssize_t k = ReadSome(fd, to + got, n - got);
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
      : fd(path == "-" ? kStandardInput : OpenForReading(path)), owned(path != "-") {}
  ~InputFile() {
    if (owned && fd >= 0) CloseDescriptor(fd);
  }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  int fd;
  bool owned;
};

}  // namespace

bool ReadAll(const std::string& path, platform::SecretBytes* out) {
  InputFile in(path);
  if (in.fd < 0) return false;
  out->clear();
  // A regular file is read in one pass into a buffer of its size; a pipe, or a file that grows
  // meanwhile, goes on in chunks until its end (for a regular file, one read that finds it).
  const size_t expected = RemainingBytes(in.fd);
  if (expected > 0) {
    // One byte to spare, so that a caller that ends the text with a NUL does not move it.
    out->reserve(expected + 1);
    platform::AdviseLargeBuffer(out->data(), out->capacity());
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
  SecretBytes chunk(kChunk);  // a read-back file may be a decrypted text
  for (;;) {
    const ssize_t got = ReadFully(in.fd, chunk.data(), chunk.size());
    if (got < 0) return false;
    if (got > 0) each(chunk.data(), static_cast<size_t>(got));
    if (static_cast<size_t>(got) < chunk.size()) return true;
  }
}

bool MappedInput::Open(const std::string& path) {
  if (path != "-" && mapped_.Map(path.c_str(), UINT64_MAX)) return true;
  return ReadAll(path, &bytes_);
}

bool IsFolderPath(const std::string& path) { return KindOf(path) == Kind::kFolder; }

bool FileSizeOf(const std::string& path, uint64_t* size) {
  std::error_code ec;
  const std::uintmax_t n = fs::file_size(PathOf(path), ec);
  if (ec) return false;
  *size = static_cast<uint64_t>(n);
  return true;
}

bool ListFiles(const std::string& folder, std::vector<FolderFile>* files) {
  std::error_code ec;
  for (fs::directory_iterator it(PathOf(folder), ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    FolderFile file;
    file.name = Utf8Of(it->path().filename());
#ifndef _WIN32
    // (Windows has access rules, not these bits: what std::filesystem makes up is not shown.)
    const fs::perms p = it->status(ec).permissions();
    if (!ec) {
      file.mode = static_cast<unsigned>(p) & 0777;
      file.modeKnown = true;
    }
    ec.clear();
#endif
    files->push_back(std::move(file));
  }
  return !ec;
}

std::string InputName(const std::string& path) { return path == "-" ? "standard input" : path; }
std::string OutputName(const std::string& path) { return path == "-" ? "standard output" : path; }

bool InputFileExists(const std::string& path, std::string* error) {
  const Kind kind = KindOf(path);
  if (kind == Kind::kFolder) {
    *error = path + " is a folder, not a file";
    return false;
  }
  std::error_code ec;
  if (kind == Kind::kNone || !fs::exists(PathOf(path), ec)) {
    *error = "no file " + path;
    return false;
  }
  return true;
}

bool CheckKeyFolder(const std::string& folder, std::string* error) {
  const std::string where = folder.empty() ? std::string(".") : folder;
  const Kind kind = KindOf(where);
  if (kind == Kind::kNone) {
    *error = "no key folder " + where;
    return false;
  }
  if (kind != Kind::kFolder) {
    *error = where + " is a file, not a key folder";
    return false;
  }
  if (KindOf(JoinPath(where, "Clefs")) != Kind::kFolder) {
    *error = "the key folder " + where + " holds no Clefs folder";
    return false;
  }
  return true;
}

bool PrepareFolder(const std::string& path, std::string* error) {
  const Kind kind = KindOf(path);
  if (kind == Kind::kFolder) return true;
  if (kind != Kind::kNone) {
    *error = path + " is a file, not a folder";
    return false;
  }
  errno = 0;
  if (platform::MakeFolder(path) != 0) {
    *error = "cannot make the folder " + path + ": " + Cause(errno);
    return false;
  }
  return true;
}

bool ReadInput(const std::string& path, platform::SecretBytes* out, std::string* error) {
  if (path != "-" && !InputFileExists(path, error)) return false;
  errno = 0;
  if (ReadAll(path, out)) return true;
  const int cause = errno;
  *error = "cannot read " + InputName(path) + (cause != 0 ? ": " + Cause(cause) : std::string());
  return false;
}

bool OpenInput(const std::string& path, MappedInput* in, std::string* error) {
  if (path != "-" && !InputFileExists(path, error)) return false;
  errno = 0;
  if (in->Open(path)) return true;
  const int cause = errno;
  *error = "cannot read " + InputName(path) + (cause != 0 ? ": " + Cause(cause) : std::string());
  return false;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  const char last = folder.back();
  if (last == platform::kPathSeparator || last == '/') return folder + name;
  return folder + platform::kPathSeparatorText + name;
}

namespace {

// WriteMessage puts the writer's cause for |path| into words.
std::string WriteMessage(platform::WriteResult result, const std::string& path, int cause) {
  using platform::WriteResult;
  const std::string why = cause != 0 ? ": " + Cause(cause) : std::string();
  switch (result) {
    case WriteResult::kAlreadyExists:
      return path + " exists (give --force to replace it); nothing was written";
    case WriteResult::kNotReplaceable:
      return path + " is not a file this command may replace" + why;
    case WriteResult::kCannotCreate: return "cannot create " + path + why;
    case WriteResult::kShortWrite: return "cannot write all of " + path + why + "; nothing was written";
    case WriteResult::kCloseFailed:
    case WriteResult::kSyncFailed:
      return "cannot save " + path + " to the disk" + why + "; nothing was written";
    case WriteResult::kNoMemory: return "out of memory writing " + path;
    case WriteResult::kMoveFailed:
    default: return "cannot put the new file in place of " + path + why;
  }
}

// WriteFile is the one place where the command calls the library's writer: a new file is made
// exclusively with mode 0600; an existing one is replaced in one step (keeping its mode) when
// |existing| allows it, and refused otherwise.
bool WriteFile(const std::string& path, const void* data, size_t size,
               platform::Existing existing, std::string* error) {
  errno = 0;
  const platform::WriteResult result = platform::WriteWholeFile(
      path.c_str(), static_cast<const uint8_t*>(data), size, existing);
  if (result == platform::WriteResult::kWritten) return true;
  *error = WriteMessage(result, path, errno);
  return false;
}

}  // namespace

bool OutputIsFree(const std::string& path, bool force, std::string* error) {
  if (path == "-") return true;
  switch (KindOf(path)) {
    case Kind::kFolder:
      *error = path + " is a folder, not a file";
      return false;
    case Kind::kFile:
      if (force) return true;
      *error = path + " exists (give --force to replace it); nothing was written";
      return false;
    default:
      return true;
  }
}

bool WriteOutput(const std::string& path, const void* data, size_t size, bool force,
                 std::string* error) {
  if (path == "-" || KindOf(path) == Kind::kOther) {
    // Standard output, or a device or pipe named on the command line (/dev/null, /dev/stdout):
    // written as it is, never replaced.
    std::FILE* f = path == "-" ? stdout : OpenFile(path.c_str(), "wb");
    bool ok = f != nullptr && (size == 0 || std::fwrite(data, 1, size, f) == size);
    if (f != nullptr) ok = (f == stdout ? std::fflush(f) : std::fclose(f)) == 0 && ok;
    if (!ok) *error = "cannot write to " + OutputName(path);
    return ok;
  }
  if (KindOf(path) == Kind::kFolder) {
    *error = path + " is a folder, not a file";
    return false;
  }
  // Without --force the name must be free when the file is made (exclusive creation), so that
  // a file made meanwhile by someone else is not replaced either.
  return WriteFile(path, data, size, force ? platform::Existing::kReplace : platform::Existing::kRefuse,
                   error);
}

Staging::~Staging() {
  for (const Folder& folder : folders_) {
    std::error_code ec;
    fs::remove_all(PathOf(folder.staging), ec);
  }
}

bool Staging::FolderFor(const std::string& destination, std::string* staging,
                        std::string* error) {
  const std::string where = destination.empty() ? std::string(".") : destination;
  std::error_code ec;
  for (const Folder& folder : folders_) {
    if (!folder.commit) continue;
    const std::string other = folder.destination.empty() ? std::string(".") : folder.destination;
    if (folder.destination == destination || fs::equivalent(PathOf(other), PathOf(where), ec)) {
      *staging = folder.staging;
      return true;
    }
  }
  if (!IsFolder(where, error)) return false;
  errno = 0;
  std::string made;
  if (platform::MakePrivateFolder(where, &made) != 0) {
    const int cause = errno;
    *error = "cannot write in the folder " + where + (cause != 0 ? ": " + Cause(cause) : "");
    return false;
  }
  folders_.push_back({destination, made});
  *staging = made;
  return true;
}

bool Staging::FileFor(const std::string& destination, std::string* staged, std::string* error) {
  if (destination == "-") return TemporaryFile("output", staged, error);
  std::string folder;
  std::string name;
  if (!FileDestination(destination, &folder, &name, error)) return false;
  std::string staging;
  if (!FolderFor(folder, &staging, error)) return false;
  *staged = staging + name;
  return true;
}

bool Staging::Commit(bool force, std::vector<std::string>* written, std::string* error) {
  struct Move {
    std::string from;
    std::string to;
  };
  std::vector<Move> moves;
  for (const Folder& folder : folders_) {
    if (!folder.commit) continue;
    std::vector<std::string> names;
    std::error_code ec;
    for (const fs::directory_entry& entry : fs::directory_iterator(PathOf(folder.staging), ec)) {
      if (entry.is_regular_file(ec)) names.push_back(Utf8Of(entry.path().filename()));
    }
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      moves.push_back({folder.staging + name, JoinPath(folder.destination, name)});
    }
  }
  for (const Move& move : moves) {
    const Kind kind = KindOf(move.to);
    if (kind == Kind::kFolder) {
      *error = move.to + " is a folder; nothing was written";
      return false;
    }
    if (kind != Kind::kNone && !force) {
      *error = move.to + " exists (give --force to replace it); nothing was written";
      return false;
    }
  }
  for (const Move& move : moves) {
    int moved;
    if (force) {
      // A replaced file keeps the mode its owner gave it.
      std::error_code ec;
      const fs::file_status old = fs::symlink_status(PathOf(move.to), ec);
      if (!ec && old.type() == fs::file_type::regular) {
        fs::permissions(PathOf(move.from), old.permissions(), ec);
      }
      moved = platform::ReplaceFile(move.from.c_str(), move.to.c_str()) == 0 ? 0 : -1;
    } else {
      moved = platform::MoveFileNoReplace(move.from, move.to);
    }
    if (moved == 1) {
      *error = move.to + " appeared meanwhile and was kept (give --force to replace it)";
      return false;
    }
    if (moved != 0) {
      const int cause = errno;
      *error = "cannot move the new file into " + move.to + ": " + Cause(cause);
      return false;
    }
    written->push_back(move.to);
  }
  // The moves themselves reach the disk before success: each destination folder is synced once.
  std::vector<std::string> synced;
  for (const Move& move : moves) {
    const std::string folder = Utf8Of(PathOf(move.to).parent_path());
    if (std::find(synced.begin(), synced.end(), folder) != synced.end()) continue;
    synced.push_back(folder);
    if (!platform::SyncFolderOf(move.to.c_str())) {
      *error = "cannot make the new files in " + (folder.empty() ? std::string(".") : folder) +
               " durable: " + Cause(errno);
      return false;
    }
  }
  return true;
}

bool Staging::TemporaryFile(const std::string& name, std::string* path, std::string* error) {
  if (temporary_.empty()) {
    std::error_code ec;
    std::string folder = Utf8Of(fs::temp_directory_path(ec));
    // Not `folder = "."`: gcc 12 at -O3 reports a false -Wrestrict on it.
    if (ec) folder.assign(1, '.');
    std::string made;
    if (platform::MakePrivateFolder(folder, &made) != 0) {
      *error = "cannot make a private folder in " + folder + ": " + Cause(errno);
      return false;
    }
    folders_.push_back({folder, made, false});
    temporary_ = made;
  }
  *path = temporary_ + name;
  return true;
}

bool Staging::StandardInputFile(const std::string& name, std::string* path, std::string* error) {
  platform::SecretBytes bytes;
  if (!ReadInput("-", &bytes, error)) return false;
  if (!TemporaryFile(name, path, error)) return false;
  return WriteFile(*path, bytes.data(), bytes.size(), platform::Existing::kRefuse, error);
}

bool Staging::SendToOutput(const std::string& staged, std::string* error) {
  platform::SecretBytes bytes;
  if (!ReadAll(staged, &bytes)) {
    *error = "cannot read back the file made for standard output";
    return false;
  }
  return WriteOutput("-", bytes.data(), bytes.size(), false, error);
}

// Past as many files as the session syncs with one syncfs, the helpers take over.
constexpr size_t kHelpAfter = 9;
constexpr size_t kHelpers = 3;
constexpr size_t kHelpedMax = size_t{1} << 20;    // larger files are written by the caller
constexpr size_t kQueueFiles = 256;               // open descriptors waiting for a helper
constexpr size_t kQueueBytes = size_t{16} << 20;  // their bytes
constexpr size_t kPiece = size_t{1} << 20;         // of a file written piece by piece
constexpr size_t kPieceLeast = 64;                // the least room a piece is given
constexpr size_t kStreamedOpen = 64;              // such files held open until Finish
constexpr size_t kWakeBatch = 32;                  // files queued for each helper woken
constexpr auto kFlushPeriod = std::chrono::milliseconds(30);

bool OutputFiles::FolderFor(const std::string& destination, std::string* prefix, std::string* error) {
  const std::string where = destination.empty() ? std::string(".") : destination;
  std::error_code ec;
  for (const Folder& folder : folders_) {
    const std::string other = folder.destination.empty() ? std::string(".") : folder.destination;
    if (folder.destination == destination || fs::equivalent(PathOf(other), PathOf(where), ec)) {
      *prefix = folder.prefix;
      return true;
    }
  }
  if (!IsFolder(where, error)) return false;
#ifdef _WIN32
  // Windows: no descriptor of a folder, so no file system to sync while writing; each file is
  // made durable by the session.
  const int fd = -1;
#else
  // Refused here, before any file is made, as the files themselves would be.
  if (::faccessat(AT_FDCWD, where.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    *error = "cannot write in the folder " + where + ": " + Cause(errno);
    return false;
  }
  const int fd = ::open(where.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  struct stat folderStatus;
  if (fd >= 0 && ::fstat(fd, &folderStatus) == 0) {
    bool known = false;
    for (const int other : systems_) {
      struct stat otherStatus;
      known = known || (::fstat(other, &otherStatus) == 0 && otherStatus.st_dev == folderStatus.st_dev);
    }
    if (!known) systems_.push_back(fd);
  }
#endif
  folders_.push_back({destination, JoinPath(destination, ""), fd});
  *prefix = folders_.back().prefix;
  return true;
}

bool OutputFiles::FileFor(const std::string& destination, std::string* path, std::string* error) {
  std::string folder;
  std::string name;
  if (!FileDestination(destination, &folder, &name, error)) return false;
  std::string prefix;
  if (!FolderFor(folder, &prefix, error)) return false;
  *path = prefix + name;
  return true;
}

// Locate finds the folder of |path| among the given ones: the one whose prefix it starts with
// and that holds it directly.
bool OutputFiles::Locate(const char* path, size_t* folder, std::string* name) const {
  const std::string_view text(path);
  for (size_t i = 0; i < folders_.size(); ++i) {
    const std::string& prefix = folders_[i].prefix;
    if (text.size() > prefix.size() && text.compare(0, prefix.size(), prefix) == 0 &&
        text.find_first_of(kSeparators, prefix.size()) == std::string_view::npos) {
      *folder = i;
      name->assign(text.substr(prefix.size()));
      return true;
    }
  }
  return false;
}

// Create makes a new file as the session does (exclusively, 0600), and hands its bytes to the
// helpers: kWritten, kAlreadyExists or kCannotCreate, known before the call returns.
platform::WriteResult OutputFiles::Create(const char* path, const uint8_t* bytes, size_t count) {
  using platform::WriteResult;
#ifdef _WIN32
  (void)path;
  (void)bytes;
  (void)count;
  return WriteResult::kCannotCreate;  // never asked: there are no helpers
#else
  const int fd = ::open(path, O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) return errno == EEXIST ? WriteResult::kAlreadyExists : WriteResult::kCannotCreate;
  std::unique_lock<std::mutex> lock(mutex_);
  room_.wait(lock, [this] { return jobs_.size() < kQueueFiles && queued_ < kQueueBytes; });
  made_.push_back(Made{path});
  jobs_.push_back(Job{fd, &made_.back(), std::vector<uint8_t>(bytes, bytes + count)});
  queued_ += count;
  // A helper is woken for every few files, not for each: a wake-up costs as much as a write.
  const bool wake = jobs_.size() % kWakeBatch == 0 || queued_ >= kQueueBytes / 2;
  lock.unlock();
  if (wake) wake_.notify_one();
  return WriteResult::kWritten;
#endif
}

platform::WriteResult OutputFiles::Write(const char* path, const uint8_t* bytes, size_t count) {
  using platform::WriteResult;
  Entry entry{0, {}, Conflict::kExists};
  if (!Locate(path, &entry.folder, &entry.name)) return WriteResult::kCannotCreate;
  WriteResult result = helped_ && count <= kHelpedMax ? Create(path, bytes, count)
                                                      : session_.Write(path, bytes, count, platform::Existing::kRefuse);
  if (result == WriteResult::kAlreadyExists) {
    // A file this run wrote is replaced by its later content, as is any other with |force|.
    const bool ours = paths_.count(path) != 0;
    const Kind kind = KindOf(path);
    if (kind == Kind::kFolder) {
      entry.conflict = Conflict::kFolder;
    } else if (ours || force_) {
      result = session_.Write(path, bytes, count, platform::Existing::kReplace);
      if (result == WriteResult::kNotReplaceable) entry.conflict = Conflict::kNotReplaceable;
    }
    if (result == WriteResult::kAlreadyExists || result == WriteResult::kNotReplaceable) {
      refused_ = true;
      conflicts_.push_back(std::move(entry));
      return WriteResult::kWritten;
    }
  }
  if (result == WriteResult::kWritten && paths_.insert(path).second) {
    written_.push_back(std::move(entry));
    if (written_.size() == kHelpAfter) Start();
  }
  return result;
}

platform::WriteResult OutputFiles::WriteContent(const char* path, size_t bound,
                                                const std::function<size_t(uint8_t*, size_t)>& next) {
  using platform::WriteResult;
  Entry entry{0, {}, Conflict::kExists};
  if (!Locate(path, &entry.folder, &entry.name)) return WriteResult::kCannotCreate;
#ifdef _WIN32
  // Gathered whole and written by the session.
  const int fd = -1;
#else
  const int fd = ::open(path, O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0 && errno != EEXIST) return WriteResult::kCannotCreate;
#endif
  if (fd < 0 || streamed_.size() >= kStreamedOpen) {
    // A name that is taken (replaced, or refused), or too many files held open: gathered whole.
#ifndef _WIN32
    if (fd >= 0) {
      ::close(fd);
      ::unlink(path);
    }
#endif
    std::vector<uint8_t> whole;
    try {
      whole.resize(bound + kPieceLeast);
    } catch (const std::bad_alloc&) {
      return WriteResult::kNoMemory;
    }
    size_t count = 0;
    for (size_t n; (n = next(whole.data() + count, whole.size() - count)) > 0;) {
      count += n;
      if (whole.size() - count < kPieceLeast) return WriteResult::kNoMemory;  // beyond |bound|
    }
    return Write(path, whole.data(), count);
  }
#ifndef _WIN32
  struct stat st = {};
  Made made{path};
  bool ok = ::fstat(fd, &st) == 0;
  made.device = static_cast<uint64_t>(st.st_dev);
  made.inode = static_cast<uint64_t>(st.st_ino);
  piece_.resize(kPiece);
  off_t offset = 0;
  for (size_t n; ok && (n = next(piece_.data(), piece_.size())) > 0;) {
    size_t done = 0;
    while (ok && done < n) {
      const ssize_t w = ::write(fd, piece_.data() + done, n - done);
      if (w > 0) {
        done += static_cast<size_t>(w);
      } else if (w == 0 || errno != EINTR) {
        ok = false;
      }
    }
    // Write-behind: the disk starts on this piece now; Finish waits for all of it.
    if (ok) platform::StartWriteback(fd, static_cast<uint64_t>(offset), n);
    offset += static_cast<off_t>(n);
  }
  if (!ok) {
    ::close(fd);
    struct stat now;
    if (st.st_ino == 0 || (::lstat(path, &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino)) {
      ::unlink(path);
    }
    return WriteResult::kShortWrite;
  }
  streamed_.push_back({fd, std::move(made)});
  if (paths_.insert(path).second) {
    written_.push_back(std::move(entry));
    if (written_.size() == kHelpAfter) Start();
  }
#endif
  return WriteResult::kWritten;
}

OutputFiles::~OutputFiles() {
  Stop();
  for (const Streamed& file : streamed_) {
    if (file.fd >= 0) CloseDescriptor(file.fd);
  }
  for (const Folder& folder : folders_) {
    if (folder.fd >= 0) CloseDescriptor(folder.fd);
  }
}

#ifndef _WIN32
// Help writes and closes the queued files until the queue is empty and stop is asked.
void OutputFiles::Help() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
    if (jobs_.empty()) return;
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    queued_ -= job.bytes.size();
    lock.unlock();
    room_.notify_one();
    struct stat st;
    bool ok = ::fstat(job.fd, &st) == 0;
    if (ok) {
      job.made->device = static_cast<uint64_t>(st.st_dev);
      job.made->inode = static_cast<uint64_t>(st.st_ino);
    }
    size_t done = 0;
    while (ok && done < job.bytes.size()) {
      const ssize_t n = ::write(job.fd, job.bytes.data() + done, job.bytes.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
      } else if (n == 0 || errno != EINTR) {
        ok = false;
      }
    }
    ok = ::close(job.fd) == 0 && ok;
    if (!ok) {
      // Nothing half-written stays: the file goes, as the session's own failed writes do.
      struct stat now;
      if (::lstat(job.made->path.c_str(), &now) == 0 && static_cast<uint64_t>(now.st_dev) == job.made->device &&
          static_cast<uint64_t>(now.st_ino) == job.made->inode) {
        ::unlink(job.made->path.c_str());
      }
    }
    lock.lock();
    job.made->failed = !ok;
  }
}

#endif

void OutputFiles::Start() {
#ifndef _WIN32
  if (systems_.empty() || helped_) return;
  try {
    flusher_ = std::thread([this] {
      std::unique_lock<std::mutex> lock(mutex_);
      while (!flush_.wait_for(lock, kFlushPeriod, [this] { return stop_; })) {
        lock.unlock();
        for (const int fd : systems_) {
          if (::syncfs(fd) != 0) flushFailed_ = true;
        }
        lock.lock();
      }
    });
    for (size_t i = 0; i < kHelpers; ++i) helpers_.emplace_back([this] { Help(); });
  } catch (const std::system_error&) {
    // Fewer threads: the files are written and synced all the same.
  }
  helped_ = !helpers_.empty();
#endif
}

void OutputFiles::Stop() {
#ifdef _WIN32
  stop_ = true;
#else
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  wake_.notify_all();
  flush_.notify_all();
  for (std::thread& helper : helpers_) helper.join();
  helpers_.clear();
  if (flusher_.joinable()) flusher_.join();
#endif
}

// RemoveMade removes the new files written by the helpers or piece by piece, each only while it
// is still the file made.
void OutputFiles::RemoveMade() {
#ifndef _WIN32
  std::vector<const Made*> all;
  for (const Made& made : made_) all.push_back(&made);
  for (const Streamed& file : streamed_) all.push_back(&file.made);
  for (const Made* made : all) {
    struct stat st;
    if (!made->failed && ::lstat(made->path.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_dev) == made->device &&
        static_cast<uint64_t>(st.st_ino) == made->inode) {
      ::unlink(made->path.c_str());
    }
  }
#endif
}

platform::WriteResult OutputFiles::Finish() {
  using platform::WriteResult;
  finished_ = true;
#ifdef _WIN32
  const bool synced = false;
#else
  const bool synced = helped_ || flusher_.joinable();
#endif
  Stop();
  // A file written piece by piece is synced through the descriptor it was written with, which
  // reports every failed write since it was opened.
  bool streamedOk = true;
  for (Streamed& file : streamed_) {
    if (!refused_) streamedOk = SyncData(file.fd) && streamedOk;
    streamedOk = CloseDescriptor(file.fd) == 0 && streamedOk;
    file.fd = -1;
  }
  if (!streamedOk && !refused_) {
    session_.Abandon();
    RemoveMade();
    written_.clear();
    return WriteResult::kSyncFailed;
  }
  if (refused_) {
    session_.Abandon();
    RemoveMade();
    return WriteResult::kWritten;
  }
  if (synced) {
    // The descriptors were opened before the first file was written: their sync reports any
    // failed write of the run, also one that a sync of the flusher met.
    bool ok = !flushFailed_;
    for (const int fd : systems_) ok = SyncFileSystem(fd) && ok;
    if (!ok) {
      session_.Abandon();
      RemoveMade();
      written_.clear();
      return WriteResult::kSyncFailed;
    }
  }
  WriteResult result = session_.Finish();
  if (result == WriteResult::kSyncFailed) {
    RemoveMade();
    written_.clear();
    return result;
  }
  if (!made_.empty() || !streamed_.empty()) {
    // The new names, made durable once per folder.
    for (const Folder& folder : folders_) {
      if (folder.fd >= 0 && !SyncFolderDescriptor(folder.fd) && result == WriteResult::kWritten) {
        result = WriteResult::kSyncFailed;
      }
    }
    std::unordered_set<std::string> failed;
    for (const Made& made : made_) {
      if (made.failed) failed.insert(made.path);
    }
    if (!failed.empty()) {
      std::vector<Entry> kept;
      for (Entry& entry : written_) {
        if (failed.count(JoinPath(folders_[entry.folder].prefix, entry.name)) == 0) kept.push_back(std::move(entry));
      }
      written_ = std::move(kept);
      if (result == WriteResult::kWritten) result = WriteResult::kShortWrite;
    }
  }
  return result;
}

bool OutputFiles::Report(std::vector<std::string>* written, std::string* error) const {
  auto before = [](const Entry& a, const Entry& b) {
    return a.folder != b.folder ? a.folder < b.folder : a.name < b.name;
  };
  if (refused_) {
    const Entry& first = *std::min_element(conflicts_.begin(), conflicts_.end(), before);
    const std::string path = JoinPath(folders_[first.folder].destination, first.name);
    switch (first.conflict) {
      case Conflict::kFolder:
        *error = path + " is a folder; nothing was written";
        break;
      case Conflict::kNotReplaceable:
        *error = path + " is not a file this command may replace; nothing was written";
        break;
      case Conflict::kExists:
        *error = path + " exists (give --force to replace it); nothing was written";
        break;
    }
    return false;
  }
  if (!finished_) return true;
  std::vector<const Entry*> order;
  order.reserve(written_.size());
  for (const Entry& entry : written_) order.push_back(&entry);
  std::sort(order.begin(), order.end(), [&](const Entry* a, const Entry* b) { return before(*a, *b); });
  for (const Entry* entry : order) written->push_back(JoinPath(folders_[entry->folder].destination, entry->name));
  return true;
}

StreamedOutput::~StreamedOutput() {
  if (file_ != nullptr && file_ != stdout) std::fclose(file_);
}

bool StreamedOutput::Open(const std::string& path, std::string* error, bool holdStandardOutput) {
  path_ = path;
  if (path == "-" && holdStandardOutput) {
    if (!staging_.TemporaryFile("standard-output", &held_, error)) return false;
    file_ = OpenUnbufferedFile(held_.c_str(), "wb");
    if (file_ == nullptr) {
      *error = "cannot write a temporary file for standard output";
      return false;
    }
    return true;
  }
  if (path == "-") {
    file_ = stdout;
    return true;
  }
  const Kind kind = KindOf(path);
  if (kind == Kind::kFolder) {
    *error = path + " is a folder, not a file";
    return false;
  }
  std::string where = path;
  if (kind != Kind::kOther) {
    if (!staging_.FileFor(path, &where, error)) return false;
    staged_ = true;
  }
  errno = 0;
  // Unbuffered: the pieces are large, and no stdio buffer of the C heap keeps a text after them.
  file_ = OpenUnbufferedFile(where.c_str(), "wb");
  if (file_ == nullptr) {
    *error = "cannot write " + path + (errno != 0 ? ": " + Cause(errno) : std::string());
    return false;
  }
  return true;
}

bool StreamedOutput::Write(const void* data, size_t n) {
  ok_ = ok_ && file_ != nullptr && (n == 0 || std::fwrite(data, 1, n, file_) == n);
  written_ += n;
  // A staged file is synced at Commit: hand each full slice to the disk meanwhile.
  if (ok_ && staged_ && written_ - handed_ >= platform::kWritebackSlice) {
    ok_ = std::fflush(file_) == 0;
    platform::StartWriteback(fileno(file_), handed_, written_ - handed_);
    handed_ = written_;
  }
  return ok_;
}

bool StreamedOutput::Commit(bool force, std::string* error) {
  if (file_ == nullptr) return false;
  bool ok = ok_;
  if (file_ == stdout) {
    ok = std::fflush(stdout) == 0 && ok;
  } else {
    if (staged_) ok = platform::SyncFile(file_) == 0 && ok;
    ok = std::fclose(file_) == 0 && ok;
  }
  file_ = nullptr;
  if (ok && !held_.empty()) {
    ok = ReadChunks(held_, [&ok](const unsigned char* bytes, size_t n) {
      ok = ok && std::fwrite(bytes, 1, n, stdout) == n;
    }) && ok && std::fflush(stdout) == 0;
  }
  if (!ok) {
    *error = "cannot write all of " + OutputName(path_) + (staged_ ? "; nothing was written" : "");
    return false;
  }
  if (!staged_) return true;
  std::vector<std::string> written;
  return staging_.Commit(force, &written, error);
}

}  // namespace korvalin::platform
