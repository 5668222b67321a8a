/*
 * Builds output in private folders and moves it to its destinations only when Commit is called. A
 * caller gets a path from FileFor, writes the file there, then commits; for "-" the path is a
 * temporary file, which SendToOutput copies to standard output instead. folders_ ties the steps
 * together: it records each private folder with its destination, Commit walks it to find the
 * files, and the destructor removes every folder in it. Whatever was not moved by then disappears
 * with its folder.
 */
#include "platform/output.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "platform/dir.h"
#include "platform/path.h"
#include "platform/output_support.h"

// Staging: files made in a private folder beside their destination, put in place at once.
namespace korvalin::platform {

using namespace output_support;

Staging::~Staging() {
  for (const Folder& folder : folders_) {
    // Removal errors are dropped, as a destructor has no way to report them.
    std::error_code ec;
    fs::remove_all(PathOf(folder.staging), ec);
  }
}

bool Staging::FolderFor(const std::string& destination, std::string* staging,
                        std::string* error) {
  const std::string where = destination.empty() ? std::string(".") : destination;
  std::error_code ec;
  for (const Folder& folder : folders_) {
    // The temporary folder is never handed out for a destination, because Commit would not move
    // files from it.
    if (!folder.commit) continue;
    const std::string other = folder.destination.empty() ? std::string(".") : folder.destination;
    // One folder spelled two ways, such as "out" and "./out", shares a single staging folder.
    if (folder.destination == destination || fs::equivalent(PathOf(other), PathOf(where), ec)) {
      *staging = folder.staging;
      return true;
    }
  }
  if (!IsFolder(where, error)) return false;
  // Cleared so that a failure that sets no errno is not reported with a stale cause.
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

// For "out/a.txt" the folder is "out" and the staged path is the staging folder followed by
// "a.txt". The final name has to be kept, because Commit derives the destination from it. The name
// is appended directly, so the staging path must already end with a separator.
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

// Works in passes: list the staged files, check every destination, move, then sync. What gets
// moved comes from listing the folders, not from the paths FileFor gave out, so any regular file
// found there is included. |written| gains a name after each successful move, so it also tells
// what is in place when a later step returns false.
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
    // Directory order is unspecified; sorting makes the order of moves within a folder repeatable.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      moves.push_back({folder.staging + name, JoinPath(folder.destination, name)});
    }
  }
  // All destinations are checked before the first move, so a conflict found here leaves every one
  // of them untouched. A folder is refused even with |force|.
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
    // 0 means moved, 1 that the destination already exists, anything else a failure explained by
    // errno. The replacing branch folds its failures to -1, so 1 can come only from the move that
    // refuses to replace, which catches a file created after the check above.
    int moved;
    if (force) {
      // A replaced file keeps the mode its owner gave it.
      std::error_code ec;
      const fs::file_status old = fs::symlink_status(PathOf(move.to), ec);
      if (!ec && old.type() == fs::file_type::regular) {
        // The mode is set on the staged file before the move, so the destination does not appear
        // with a different one in between. A failure here does not stop the move.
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
  // Moves to "out/a", "out/b" and "c" lead to two syncs, one for "out" and one for the empty,
  // current folder.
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
    // The false flag makes Commit and FolderFor pass this folder by, while the destructor still
    // removes it. Later calls reuse it through temporary_.
    folders_.push_back({folder, made, false});
    temporary_ = made;
  }
  *path = temporary_ + name;
  return true;
}

// Gives standard input a path, for work that needs a file. The copy in memory is wiped on return,
// and a second call with the same name is refused while the first file exists.
bool Staging::StandardInputFile(const std::string& name, std::string* path, std::string* error) {
  platform::SecretBytes bytes;
  if (!ReadInput("-", &bytes, error)) return false;
  if (!TemporaryFile(name, path, error)) return false;
  return WriteFile(*path, bytes.data(), bytes.size(), platform::Existing::kRefuse, error);
}

// |staged| must be completely written first, since it is read whole before anything is sent.
bool Staging::SendToOutput(const std::string& staged, std::string* error) {
  platform::SecretBytes bytes;
  if (!ReadAll(staged, &bytes)) {
    *error = "cannot read back the file made for standard output";
    return false;
  }
  return WriteOutput("-", bytes.data(), bytes.size(), false, error);
}

}  // namespace korvalin::platform
