// Files: buffered binary streams with 64-bit positions, one whole-file read and one file write.
//
// platform/ holds the operating-system seams, the one home of #ifdef _WIN32; of the project it
// uses base/ alone (the status table, UTF-8, ASCII, Windows-1252).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

namespace korvalin::platform {

// OpenFile opens |path| with a C stdio |mode| ("rb", "r+b", "w+b", ...); null on failure.
FILE* OpenFile(const char* path, const char* mode);

// OpenUnbufferedFile is OpenFile with no stdio buffer, for a file that carries a decrypted text
// in large pieces: no copy of them stays behind in a freed buffer of the C heap.
FILE* OpenUnbufferedFile(const char* path, const char* mode);

// OpenRegularFile is OpenFile ("rb", "r+b" or "w+b"; unbuffered when |unbuffered|) for a file
// that must be a regular file, such as a key file: what |path| names, links followed, is looked
// at before a byte is read, and a pipe, a folder or a device is refused at once, never waited on
// (on Windows, anything that is no file on a disk: CON.127 names the console). Null otherwise,
// with errno: EISDIR for a folder, ENXIO for anything else that is no regular file, or the
// open's own cause.
FILE* OpenRegularFile(const char* path, const char* mode, bool unbuffered);

// SeekFile moves to the absolute byte |offset|; 0 on success, -1 otherwise.
int SeekFile(FILE* stream, int64_t offset);

// SeekFileEnd moves to the end of the file; 0 on success, -1 otherwise.
int SeekFileEnd(FILE* stream);

// TellFile returns the current position, or -1.
int64_t TellFile(FILE* stream);

// RemoveFile deletes |path|; 0 on success, -1 otherwise.
int RemoveFile(const char* path);

// ReplaceFile moves the file |from| onto |to| in one step, replacing a file already there, so
// that |to| is always either its old content or the new one (rename; MoveFileEx with
// MOVEFILE_REPLACE_EXISTING on Windows). Both must lie on one volume, as a file made by
// CreateFileBeside does. 0 on success, -1 otherwise (both files are then as they were).
int ReplaceFile(const char* from, const char* to);

// CreateFileBeside creates a new empty file in the folder of |path|, named |path| followed by
// ".~" and 16 hexadecimal digits from the system's random generator, exclusively (an existing
// name is never opened, and up to 64 names are tried), mode 0600 on POSIX, and opens it "w+b".
// Its name goes into |made| (|capacity| bytes, NUL-terminated). Null when it cannot be created,
// its name does not fit or no random bytes can be had.
FILE* CreateFileBeside(const char* path, char* made, size_t capacity);

// RandomBytes fills |out| with |n| bytes from the operating system's generator (getrandom or
// /dev/urandom; RtlGenRandom on Windows). False when it cannot.
bool RandomBytes(uint8_t* out, size_t n);

// ---- Reading a whole file -------------------------------------------------------------------

enum class ReadResult {
  kRead,        // every byte is in the buffer
  kCannotOpen,  // no file there, no permission, or no path
  kTooLarge,    // the file holds more than the caller's maximum; nothing was allocated
  kNoMemory,    // the buffer could not be had
  kShortRead,   // its size could not be taken, or fewer bytes came than it held
};

// ReadResultName is the cause's name for messages ("read", "cannot open", ...).
const char* ReadResultName(ReadResult result);

// Allocate hands out |size| (> 0) bytes that the caller of ReadWholeFile owns, or null.
using Allocate = uint8_t* (*)(void* context, size_t size);

// ReadWholeFile reads the file at |path|, opened read-only, into one buffer: its size is taken
// first (a regular file), checked against |maximum|, and only then is the buffer allocated, once,
// through |allocate|. A file that is no regular file (a pipe) is read up to |maximum| + 1 bytes
// and copied into the buffer at the end. *size is the file's size as soon as it is known (also
// for kTooLarge); *data is the buffer on kRead (null for an empty file), and null otherwise,
// where anything allocated has been handed to |release| (may be null: then nothing is freed).
ReadResult ReadWholeFile(const char* path, uint64_t maximum, Allocate allocate,
                         void (*release)(void* context, uint8_t* data, size_t size),
                         void* context, uint8_t** data, size_t* size);

// The same into a buffer of new[].
ReadResult ReadWholeFile(const char* path, uint64_t maximum, std::unique_ptr<uint8_t[]>* data,
                         size_t* size);

// MappedFile holds a whole regular file mapped read-only, with no copy and no fresh memory.
// Map fails (and the caller reads the file instead) where the platform maps nothing (Windows),
// for an empty file, for anything but a regular file, and for more than |maximum| bytes. The
// file must not shrink while it is mapped: reading past its new end ends the process, so only a
// caller whose inputs stay as they are (the command line) maps them.
class MappedFile {
 public:
  MappedFile() = default;
  ~MappedFile();
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;

  [[nodiscard]] bool Map(const char* path, uint64_t maximum);
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }

 private:
  const uint8_t* data_ = nullptr;
  size_t size_ = 0;
};

// ---- Writing files --------------------------------------------------------------------------

enum class WriteResult {
  kWritten,         // the whole content is at the path, on the disk
  kCannotCreate,    // no file could be made: no such folder, no permission, a path too long
  kAlreadyExists,   // Existing::kRefuse, and something is at the path
  kNotReplaceable,  // an existing file this caller may not write, or something that is no file
  kShortWrite,      // not every byte could be written (a full disk)
  kCloseFailed,     // every byte written, but the file could not be closed
  kMoveFailed,      // the complete file could not be moved onto the path
  kSyncFailed,      // the written files could not be made durable
  kNoMemory,        // no memory to keep track of the write
};

// WriteResultName is the cause's name for messages ("written", "cannot create", ...).
const char* WriteResultName(WriteResult result);

// What a write does with a file already at its path.
enum class Existing {
  kReplace,  // replace it, in one step, once the new content is complete
  kRefuse,   // leave it and fail with kAlreadyExists
};

// The device and inode of a file (zero where the platform has none to give).
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
};

// IdentityOf is the device and inode of the open file |fd| (zero on Windows, or when it cannot be
// had).
FileIdentity IdentityOf(int fd);

// CreateNewFile creates |path| exclusively, as WriteSession makes a new file (mode 0600 on
// POSIX), open for reading and writing; -1 with errno (EEXIST: something is there) otherwise.
int CreateNewFile(const char* path);

// RemoveFileMade removes the file this process made at |path| (identity |made|), and not one
// that another writer has since moved onto that name; a zero |made| (Windows) removes the name.
void RemoveFileMade(const char* path, FileIdentity made);

// WriteSession writes the files of one call and makes them durable together, once.
//
// Write makes |count| bytes the whole content of |path|:
// - No file at |path|: it is created exclusively (O_EXCL; CREATE_NEW on Windows) with mode
//   0600 on POSIX and written in place. A write that fails removes it again.
// - A file at |path| (kReplace): the bytes go into a file made beside it (CreateFileBeside),
//   with the old file's permission bits (0600 when the path is a symbolic link, which is
//   replaced, never written through), and that file is moved onto |path| by Finish, once it is
//   on the disk. Until then readers see the old content; they never see half a file. An
//   existing file this caller cannot open for writing, or a folder or device, is left alone.
// Finish syncs every file written (fdatasync of each, or one syncfs for many; FlushFileBuffers
// on Windows), then moves the replacements into place, then syncs their folders. A failed sync
// removes the files this session made and leaves replaced files as they were (kSyncFailed).
// Files are durable only once Finish reports kWritten.
// A session destroyed without Finish finishes what was written completely and ignores the
// result: a call that fails half-way keeps the files it wrote before the failure.
class WriteSession {
 public:
  WriteSession() = default;
  ~WriteSession();
  WriteSession(const WriteSession&) = delete;
  WriteSession& operator=(const WriteSession&) = delete;

  [[nodiscard]] WriteResult Write(const char* path, const uint8_t* bytes, size_t count,
                                  Existing existing = Existing::kReplace);
  [[nodiscard]] WriteResult Finish();

  // Abandon undoes the session instead of finishing it: the files it created go, the files it
  // was to replace keep their old content, and nothing is synced.
  void Abandon();

  // The number of files written and not yet finished.
  size_t pending() const { return count_; }

 private:
  struct Pending {
    char* target;           // the path the caller named
    char* temporary;        // the file beside it for a replacement; null for a file in place
    FileIdentity identity;  // of a file written in place, so that only it is ever removed
  };
  bool Add(const char* target, const char* temporary, FileIdentity identity);
  void Clear();

  Pending* pending_ = nullptr;
  size_t count_ = 0;
  size_t capacity_ = 0;
};

// WriteWholeFile is a session of one file: Write, then Finish.
[[nodiscard]] WriteResult WriteWholeFile(const char* path, const uint8_t* bytes, size_t count,
                                         Existing existing);

// WriteFileReplacing is WriteWholeFile with Existing::kReplace.
[[nodiscard]] WriteResult WriteFileReplacing(const char* path, const uint8_t* bytes,
                                             size_t count);

// SyncFiles makes the data of |count| files durable; false when any of them failed.
using SyncFiles = bool (*)(const char* const* paths, size_t count);

// SetSyncFilesForTesting puts |sync| in place of the system's sync for every later Finish (null
// restores the system's) and returns what was in place. For tests only.
SyncFiles SetSyncFilesForTesting(SyncFiles sync);

// SyncFolderOf makes the names in the folder of the file |path| durable: a file moved into it is
// found there after a power cut (fsync of the folder; Windows moves write through). False when
// the folder's sync fails.
bool SyncFolderOf(const char* path);

// StartWriteback asks the system to begin writing |length| bytes of |fd| from |offset| to the
// disk, without waiting: a large file written slice by slice is then mostly on the disk when its
// sync comes. It promises nothing; it does nothing where the system has no such request.
// Writers call it every kWritebackSlice bytes.
inline constexpr size_t kWritebackSlice = 8 << 20;
void StartWriteback(int fd, uint64_t offset, uint64_t length);

// DropCachedContent asks the system to forget the cached pages of the file at |path| (links not
// followed), a file about to be replaced: they would otherwise all be let go when the new file
// takes its name, at the end of the write. Its content is untouched, and pages a process has
// mapped stay. Only a hint; nothing where the system has no such request.
void DropCachedContent(const char* path);

// kWritePiece is the most a writer hands the system in one call. A larger write lets the system
// cache the file in blocks of up to 2 MiB, and a block that large is the kind of free memory a
// virtual machine gives back to its host: filling one anew then costs many times the copy.
inline constexpr size_t kWritePiece = 256 << 10;

// SyncFile pushes what |stream| has buffered to the operating system and waits until the file's
// data is on the disk (fflush, then fdatasync: the content and what finds it, not the file's
// times; _commit on Windows). 0 on success, -1 otherwise.
int SyncFile(FILE* stream);

}  // namespace korvalin::platform
