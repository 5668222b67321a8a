// The command line's input and output, on top of the one writer of file_io.h. "-" is standard
// input or standard output. Every file the command writes goes through WriteWholeFile, a private
// staging folder beside its destination, or (many files at once) OutputFiles: a failed command
// leaves no partial file, a link at the destination is replaced and never written through, and
// an existing file is replaced only when the caller allows it, and then whole. Paths are UTF-8.
//
// On Windows every file goes through the wide API, and OutputFiles writes with the caller's
// thread alone: there are no helper threads and no write-behind there (platform/write_behind.h).
#pragma once

#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/status.h"
#include "platform/file_io.h"
#include "platform/file_system.h"
#include "platform/secure_memory.h"
#include "platform/write_behind.h"

namespace korvalin::cli {

// The most bytes an input may hold: the largest buffer the engines take. A larger file is
// refused, and standard input, a pipe or a device is read up to it and refused past it.
inline constexpr size_t kInputMax = 0x7fffffff;

// ReadAll reads the whole of |path| ("-": standard input) into |out|; false on any failure, with
// errno EFBIG for an input of more than kInputMax bytes and ENOMEM when memory runs short (the
// memory it had taken is then given back). What it reads may be a text or a key: |out| wipes
// every buffer it gives back, grown out of or not.
bool ReadAll(const std::string& path, platform::SecretBytes* out);

// InputStatus is the status of an input that ReadAll refused with errno |cause|: -7 for EFBIG
// and ENOMEM, -43 otherwise.
Status InputStatus(int cause);

// ReadInput is ReadAll with the cause in words in |error| ("no file X", "X is a folder, not a
// file", "cannot read X: permission denied", "cannot read X: not enough memory to hold it") and,
// when |status| is given, its status there (InputStatus; -43 for a missing file).
bool ReadInput(const std::string& path, platform::SecretBytes* out, std::string* error,
               Status* status = nullptr);

// InputFileExists checks that |path| is a file that exists, with the cause in words.
bool InputFileExists(const std::string& path, std::string* error);

// CheckKeyFolder checks that |folder| is a folder that holds a Clefs folder.
bool CheckKeyFolder(const std::string& folder, std::string* error);

// PrepareFolder makes sure |path| is a folder: an existing one is taken, a missing one is made
// with every missing folder above it, a file there or above it is refused (named).
bool PrepareFolder(const std::string& path, std::string* error);

// RoomFor checks, before work that cannot be undone (key bytes spent), that the file system of
// the output |path| has room for at least |needed| bytes: false, with the file, the cause and
// the figures in |error|, when it surely has not. True for standard output, a device, or a
// file system that cannot tell.
bool RoomFor(const std::string& path, uint64_t needed, std::string* error);

// WriteCause says in words why writing the file |path| failed with the errno |cause| (0:
// unknown): "the disk is full" also when the cause is unknown but its file system has no room
// left; empty when nothing can be told.
std::string WriteCause(const std::string& path, int cause);

// Shown name of a path in messages: "standard input" / "standard output" for "-".
std::string InputName(const std::string& path);
std::string OutputName(const std::string& path);

// OutputIsFree checks, before any work that uses key bytes, that |path| ("-", a device, a new
// name, or an existing file with |force|) can take the output; the cause in words goes into
// |error| otherwise. WriteOutput checks again when it writes.
bool OutputIsFree(const std::string& path, bool force, std::string* error);

// WriteOutput makes |size| bytes the content of |path|, or writes them to standard output for
// "-". An existing |path| is refused unless |force|; a folder is always refused. The cause in
// words goes into |error|.
bool WriteOutput(const std::string& path, const void* data, size_t size, bool force,
                 std::string* error);

// JoinPath puts |name| after |folder| with one separator between them.
std::string JoinPath(const std::string& folder, const std::string& name);

// Staging holds the private folders into which the library writes files of one run. Commit
// moves them to their destination folders; whatever is not moved is removed with the folders
// when the Staging goes.
class Staging {
 public:
  Staging() = default;
  ~Staging();
  Staging(const Staging&) = delete;
  Staging& operator=(const Staging&) = delete;

  // FolderFor gives (in |staging|, ending with a separator) the private folder made inside
  // |destination|, a folder that must exist; one per destination, however it is spelt.
  bool FolderFor(const std::string& destination, std::string* staging, std::string* error);

  // FileFor gives in |staged| the path under which the library writes the file |destination|
  // so that Commit moves it there; "-" stages in the system's temporary folder.
  bool FileFor(const std::string& destination, std::string* staged, std::string* error);

  // Commit moves every file of every staging folder to its destination folder under its own
  // name. Without |force| an existing name anywhere refuses the whole commit before anything
  // moves; a folder of that name is refused always. |written| receives the destination paths,
  // in name order within each folder.
  bool Commit(bool force, std::vector<std::string>* written, std::string* error);

  // SendToOutput copies the staged file for "-" to standard output.
  bool SendToOutput(const std::string& staged, std::string* error);

  // TemporaryFile gives a path |name| in a private folder of the system's temporary folder, for
  // a file that only this run reads (standard input kept for the library); never committed.
  bool TemporaryFile(const std::string& name, std::string* path, std::string* error);

  // StandardInputFile keeps all of standard input in a TemporaryFile named |name|.
  bool StandardInputFile(const std::string& name, std::string* path, std::string* error);

 private:
  struct Folder {
    std::string destination;  // as given (empty: the current folder), for messages and paths
    std::string staging;      // ends with a separator
    bool commit = true;       // false: a temporary folder, removed with the rest
  };
  std::string temporary_;
  std::vector<Folder> folders_;
};

// OutputFiles writes the files of one run straight into their destination folders: a new file
// is created exclusively and written in place, an existing one (only with |force|) is replaced
// by a complete file written beside it and renamed over it (platform::WriteSession), and all are
// made durable together by Finish. A name that is taken (without |force|), a folder or a link to
// one at a name, or a file the run may not replace refuses the whole run: Finish then removes
// every file the run made, leaves the replaced ones as they were, and Report names the first
// such name (in the order Report lists files).
//
// Once a run has written more than a few files, new small files are created by the caller but
// written and closed by helper threads, and a further thread syncs the destinations' file
// systems every few milliseconds, so that the disk works while the files are made and the final
// sync has only the last of them left. A helper's failed write removes its file and fails Finish.
class OutputFiles {
 public:
  explicit OutputFiles(bool force) : force_(force) {}
  ~OutputFiles();
  OutputFiles(const OutputFiles&) = delete;
  OutputFiles& operator=(const OutputFiles&) = delete;

  // FolderFor gives in |prefix| the text that file names are appended to in order to name files
  // of |destination|, an existing folder this user may write in (|destination| with a separator
  // after it). Folders that are one folder however they are spelt share the first spelling.
  bool FolderFor(const std::string& destination, std::string* prefix, std::string* error);

  // FileFor gives in |path| the name under which the file |destination| is written.
  bool FileFor(const std::string& destination, std::string* path, std::string* error);

  // Write makes |count| bytes the content of |path| (a name given by FolderFor or FileFor). A
  // path the run refuses gives kWritten and nothing is written: the refusal comes from Report.
  platform::WriteResult Write(const char* path, const uint8_t* bytes, size_t count);

  // WriteContent is Write for a content that |next| gives piece by piece (into |room| bytes at
  // |into|, the count given, 0 at the end), at most |bound| bytes in all. A new file takes each
  // piece as it comes and starts it on its way to the disk, so that the disk works while the
  // next is made; it is synced by Finish.
  platform::WriteResult WriteContent(const char* path, size_t bound,
                                     const std::function<size_t(uint8_t* into, size_t room)>& next);

  // Finish waits for the helpers, makes the written files durable and puts the replacements in
  // place, or, when the run is refused, removes what it made (and gives kWritten). Called once,
  // after every Write.
  platform::WriteResult Finish();

  // Report gives in |written| the paths of the files in place after Finish, by folder in the
  // order the folders were given and by name within each; false, with the refusal in words in
  // |error| and nothing in |written|, when the run was refused.
  bool Report(std::vector<std::string>* written, std::string* error) const;

  // FailedFile is the first file whose write failed (empty when none did), and FailedCause the
  // errno its failure left (0 when unknown).
  const std::string& FailedFile() const { return failedPath_; }
  int FailedCause() const { return failedCause_; }

 private:
  enum class Conflict { kExists, kFolder, kNotReplaceable };
  struct Folder {
    std::string destination;  // as given (empty: the current folder)
    std::string prefix;       // what names are appended to
    int fd;                   // the folder, opened before any file is written; -1 if it cannot be
    platform::FileIdentity identity;  // of |fd| (zero: none)
    bool named;                       // a new file was made in it outside the session
  };
  struct Entry {
    size_t folder;
    std::string name;
    Conflict conflict;
  };
  // A new file written piece by piece, or whole before the helpers run, held open until Finish
  // syncs it.
  struct Streamed {
    int fd;
    platform::BehindFile made;
    bool whole;  // written whole by Hold, not piece by piece
  };
  bool Locate(const char* path, size_t* folder, std::string* name) const;
  platform::WriteResult Create(const char* path, const uint8_t* bytes, size_t count);
  platform::WriteResult Hold(const char* path, const uint8_t* bytes, size_t count);
  // Failed notes the first file whose write failed with |result|, and errno, and gives |result|.
  platform::WriteResult Failed(const char* path, platform::WriteResult result);
  void Start();
  void RemoveMade();

  bool force_;
  bool refused_ = false;
  bool finished_ = false;
  bool helped_ = false;  // new files go to the helpers
  std::vector<Folder> folders_;
  std::vector<Entry> written_;             // in the order written
  std::unordered_set<std::string> paths_;  // the paths in written_
  std::vector<Entry> conflicts_;
  platform::WriteSession session_;
  // One descriptor per file system of the folders (among the folders' own): opened before any
  // file is written, its sync reports every write error since then.
  std::vector<int> systems_;
  std::deque<platform::BehindFile> made_;  // given to the helpers
  std::vector<Streamed> streamed_;
  std::vector<uint8_t> piece_;
  std::string failedPath_;
  int failedCause_ = 0;
  platform::WriteBehind behind_;  // last: its helpers end before what they fill goes
};

// StreamedOutput takes an output while it is made, for commands whose output grows with their
// input: "-" is standard output and a device is written as it is; a file is written into a
// private staging folder beside its destination and moved there by Commit, with WriteOutput's
// rules (refused when it exists unless |force|, a link replaced and never written through, never
// half a file, a new file 0600). A file it makes is written behind the command
// (platform::StreamBehind), so that making the output and writing it overlap.
class StreamedOutput {
 public:
  StreamedOutput() = default;
  ~StreamedOutput();
  StreamedOutput(const StreamedOutput&) = delete;
  StreamedOutput& operator=(const StreamedOutput&) = delete;

  // With |holdStandardOutput|, "-" is written to a private temporary file and copied to
  // standard output at Commit, so that a command that fails on the way leaves nothing there.
  bool Open(const std::string& path, std::string* error, bool holdStandardOutput = false);
  // Write takes the next |n| bytes; false once any write failed.
  bool Write(const void* data, size_t n);
  // Commit ends the output: flushed, on the disk and in place. The cause in words in |error|.
  bool Commit(bool force, std::string* error);

 private:
  std::string path_;
  std::FILE* file_ = nullptr;
  bool staged_ = false;
  std::string held_;  // the temporary file that holds standard output's bytes until Commit
  bool ok_ = true;
  uint64_t written_ = 0;  // bytes taken so far
  uint64_t handed_ = 0;   // of them, handed to the disk ahead of Commit
  Staging staging_;
  // A file this output made is written by a helper while the command makes the next piece
  // (none on Windows: the pieces are then written as they come).
  platform::StreamBehind behind_;
  bool helped_ = false;
};

// ReadChunks hands the input to |each| in pieces of at most 128 KiB, in order, so that memory
// stays the same whatever the input's size. False when it cannot be opened or read.
bool ReadChunks(const std::string& path, const std::function<void(const unsigned char*, size_t)>& each);
// MappedInput holds a whole input for reading. A regular file is mapped (no copy, and no fresh
// pages to clear); standard input, a pipe, or a file that cannot be mapped is read with ReadAll.
// The file must not shrink while it is held.
class MappedInput {
 public:
  bool Open(const std::string& path);
  const unsigned char* data() const { return mapped_.data() != nullptr ? mapped_.data() : bytes_.data(); }
  size_t size() const { return mapped_.data() != nullptr ? mapped_.size() : bytes_.size(); }

 private:
  platform::MappedFile mapped_;
  platform::SecretBytes bytes_;
};

// OpenInput is ReadInput for a MappedInput.
bool OpenInput(const std::string& path, MappedInput* in, std::string* error,
               Status* status = nullptr);

}  // namespace korvalin::cli
