/*
 * Reads inputs and writes outputs for the subcommands, taking "-" as standard input or output and
 * handing failures back as false with a sentence in |error|. Paths are first sorted by KindOf,
 * whose answer decides whether a name is refused, written through or replaced. Single outputs go
 * through WriteOutput. Staging serves commands that make files by path: FolderFor or FileFor gives
 * a private place to write, Commit then moves the finished files to their destinations, and the
 * destructor deletes what is left. Output meant for "-" is staged in a temporary folder that
 * Commit passes over, and SendToOutput copies it out.
 */
#include "cli/io.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/dir.h"
#include "platform/file_io.h"
#include "platform/path.h"

namespace korvalin::cli {

namespace fs = std::filesystem;

namespace {



// Kind of what lies at a path, without following a link at the path itself.
enum class Kind { kNone, kFile, kFolder, kOther };

// A status that cannot be read counts as kNone, the same as a missing path. A link whose target is
// gone is still kFile, because the name itself is taken.
Kind KindOf(const std::string& path) {
  std::error_code ec;
  const fs::file_status s = fs::symlink_status(path, ec);
  if (ec || s.type() == fs::file_type::not_found) return Kind::kNone;
  if (s.type() == fs::file_type::directory) return Kind::kFolder;
  if (s.type() == fs::file_type::symlink) {
    // A link to a folder counts as a folder: a file cannot take its place.
    return fs::is_directory(path, ec) ? Kind::kFolder : Kind::kFile;
  }
  return s.type() == fs::file_type::regular ? Kind::kFile : Kind::kOther;
}

// FolderAndName splits a file path into its folder (empty when none) and final name.
bool FolderAndName(const std::string& path, std::string* folder, std::string* name) {
  // "out/a.txt" gives "out" and "a.txt", and "a.txt" gives an empty folder, which FolderFor takes
  // as the current one. "out/" has no final name and is refused, as are "." and "..".
  const fs::path p(path);
  *name = p.filename().string();
  if (name->empty() || *name == "." || *name == "..") return false;
  *folder = p.has_parent_path() ? p.parent_path().string() : std::string();
  return true;
}

// The value comes as an argument because errno can change with the next library call; callers take
// it right after the failure.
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

}  // namespace

// When the file cannot be opened |out| is left as it was; when reading fails part way it holds the
// bytes read so far. Standard input is left open, as this function did not open it.
bool ReadAll(const std::string& path, std::vector<unsigned char>* out) {
  std::FILE* f = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  out->clear();
  unsigned char chunk[65536];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) out->insert(out->end(), chunk, chunk + got);
  // fread returns 0 both at the end and on an error, so the stream's error flag tells them apart.
  // It has to be read before fclose ends the stream.
  const bool ok = !std::ferror(f);
  if (f != stdin) std::fclose(f);
  return ok;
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
  // KindOf does not follow links, so a link with no target passes as a file there; fs::exists
  // follows it and turns it away here. Devices and pipes pass.
  if (kind == Kind::kNone || !fs::exists(path, ec)) {
    *error = "no file " + path;
    return false;
  }
  return true;
}

bool CheckKeyFolder(const std::string& folder, std::string* error) {
  // An empty name means the current folder, and the messages then show it as ".".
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

bool ReadInput(const std::string& path, std::vector<unsigned char>* out, std::string* error) {
  if (path != "-" && !InputFileExists(path, error)) return false;
  // Cleared so that an older error is not reported as the cause. If it is still 0 after a failure,
  // the message leaves the cause out.
  errno = 0;
  if (ReadAll(path, out)) return true;
  // Saved before the message is built, since the string work may change errno.
  const int cause = errno;
  *error = "cannot read " + InputName(path) + (cause != 0 ? ": " + Cause(cause) : std::string());
  return false;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  const char last = folder.back();
  // A '/' is accepted as well as the platform's own separator, so "out/" and "a" give "out/a" with
  // no second separator. An empty folder gives the bare name.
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
    // The default shares this wording, so a result without a case of its own still yields a
    // message.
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

// Replaces an existing file without asking, so a caller that honours --force must check the name
// first or use WriteOutput.
bool WriteFileAtomically(const std::string& path, const void* data, size_t size,
                         std::string* error) {
  return WriteFile(path, data, size, platform::Existing::kReplace, error);
}

// An early test that lets a command stop before doing its work. It does not reserve the name: a
// file may still appear later, so the final write or move has to check again. Names that are
// neither file nor folder pass, because WriteOutput writes into those and does not replace them.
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
    std::FILE* f = path == "-" ? stdout : std::fopen(path.c_str(), "wb");
    // An empty output counts as written without calling fwrite, so |data| may then be null.
    bool ok = f != nullptr && (size == 0 || std::fwrite(data, 1, size, f) == size);
    // Buffered bytes may fail only at the flush or close, so its result counts too. It stands
    // before `&& ok` so that the file is closed even after a failed write. Standard output is
    // flushed and left open, since a command may write to it again, as hprim does with its names
    // and its report.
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

// After a complete Commit this clears emptied folders; after a failure it also drops the files
// that were not moved. Errors go to |ec| because a destructor must not throw.
Staging::~Staging() {
  for (const Folder& folder : folders_) {
    std::error_code ec;
    fs::remove_all(folder.staging, ec);
  }
}

bool Staging::FolderFor(const std::string& destination, std::string* staging,
                        std::string* error) {
  const std::string where = destination.empty() ? std::string(".") : destination;
  std::error_code ec;
  for (const Folder& folder : folders_) {
    // The temporary folder is passed over even if it is the destination asked for: Commit does not
    // move its files, so an output placed there would be lost.
    if (!folder.commit) continue;
    const std::string other = folder.destination.empty() ? std::string(".") : folder.destination;
    // Two spellings of one folder, such as "out" and "./out", share one staging folder. If the
    // comparison fails, |ec| takes the error and the folders count as different.
    if (folder.destination == destination || fs::equivalent(other, where, ec)) {
      *staging = folder.staging;
      return true;
    }
  }
  const Kind kind = KindOf(where);
  if (kind == Kind::kNone) {
    *error = "no folder " + where;
    return false;
  }
  if (kind != Kind::kFolder) {
    *error = where + " is a file, not a folder";
    return false;
  }
  errno = 0;
  std::string made;
  if (platform::MakePrivateFolder(where, &made) != 0) {
    const int cause = errno;
    *error = "cannot write in the folder " + where + (cause != 0 ? ": " + Cause(cause) : "");
    return false;
  }
  // The destination is kept as given, not as |where|, so an output in the current folder is later
  // named "a.txt" and not "./a.txt".
  folders_.push_back({destination, made});
  *staging = made;
  return true;
}

bool Staging::FileFor(const std::string& destination, std::string* staged, std::string* error) {
  // The file made here does not take part in Commit; the caller passes its path to SendToOutput.
  if (destination == "-") return TemporaryFile("output", staged, error);
  std::string folder;
  std::string name;
  if (!FolderAndName(destination, &folder, &name)) {
    *error = destination + " names a folder, not a file";
    return false;
  }
  if (KindOf(destination) == Kind::kFolder) {
    *error = destination + " is a folder, not a file";
    return false;
  }
  std::string staging;
  if (!FolderFor(folder, &staging, error)) return false;
  *staged = staging + name;
  return true;
}

// Works in three passes: list the staged files, check all their destinations, then move them. A
// conflict found by the check therefore leaves every destination untouched. The moves are separate
// steps, so after a failure among them |written| names the files already in place.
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
    for (const fs::directory_entry& entry : fs::directory_iterator(folder.staging, ec)) {
      // Subfolders and links in the staging folder are not moved; the destructor deletes them with
      // it.
      if (entry.is_regular_file(ec)) names.push_back(entry.path().filename().string());
    }
    // A folder is listed in no fixed order; sorting makes the moves, |written| and the first
    // conflict reported the same from run to run.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      // The staging path is joined without a separator, so it must already end with one, as in
      // FileFor and TemporaryFile.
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
      const fs::file_status old = fs::symlink_status(move.to, ec);
      if (!ec && old.type() == fs::file_type::regular) {
        // The mode is set on the staged file before the move, so the new file does not appear
        // under its final name with another mode. A failure here is ignored and the move goes on.
        fs::permissions(move.from, old.permissions(), ec);
      }
      // Reduced to 0 or -1, because 1 is kept for MoveFileNoReplace finding the name taken since
      // the check above.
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
  return true;
}

bool Staging::TemporaryFile(const std::string& name, std::string* path, std::string* error) {
  // The folder is made at the first call and shared by later ones, so asking twice for the same
  // name gives the same path. The file itself is not created here.
  if (temporary_.empty()) {
    std::error_code ec;
    std::string folder = fs::temp_directory_path(ec).string();
    // Not `folder = "."`: gcc 12 at -O3 reports a false -Wrestrict on it.
    if (ec) folder.assign(1, '.');
    std::string made;
    if (platform::MakePrivateFolder(folder, &made) != 0) {
      *error = "cannot make a private folder in " + folder + ": " + Cause(errno);
      return false;
    }
    // The false keeps this folder out of Commit and FolderFor, while the destructor still removes
    // it.
    folders_.push_back({folder, made, false});
    temporary_ = made;
  }
  *path = temporary_ + name;
  return true;
}

// Gives standard input a path, for work that needs a file. The input is held in memory whole
// before it is written out, and is used up by the call.
bool Staging::StandardInputFile(const std::string& name, std::string* path, std::string* error) {
  std::vector<unsigned char> bytes;
  if (!ReadInput("-", &bytes, error)) return false;
  if (!TemporaryFile(name, path, error)) return false;
  return WriteFileAtomically(*path, bytes.data(), bytes.size(), error);
}

bool Staging::SendToOutput(const std::string& staged, std::string* error) {
  // The staged file is read whole before the first byte goes out, so a failure to read it back
  // leaves standard output without a partial text.
  std::vector<unsigned char> bytes;
  if (!ReadAll(staged, &bytes)) {
    *error = "cannot read back the file made for standard output";
    return false;
  }
  return WriteOutput("-", bytes.data(), bytes.size(), false, error);
}

}  // namespace korvalin::cli
