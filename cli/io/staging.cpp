#include "cli/io/output.h"

#include <algorithm>
#include <cerrno>

#include "cli/io/output_support.h"
#include "platform/dir.h"
#include "platform/folder_names.h"
#include "platform/path.h"

// Staging: files made in a private folder beside their destination, put in place at once.
namespace korvalin::cli {

using namespace io;

Staging::~Staging() {
  for (const Folder& folder : folders_) platform::RemoveTree(folder.staging);
}

bool Staging::FolderFor(const std::string& destination, std::string* staging,
                        std::string* error) {
  const std::string where = destination.empty() ? std::string(".") : destination;
  for (const Folder& folder : folders_) {
    if (!folder.commit) continue;
    const std::string other = folder.destination.empty() ? std::string(".") : folder.destination;
    if (folder.destination == destination || platform::SameFile(other, where)) {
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
    std::vector<platform::FolderFile> files;
    (void)platform::ListFiles(folder.staging, &files);
    std::vector<std::string> names;
    for (platform::FolderFile& file : files) names.push_back(std::move(file.name));
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
      moves.push_back({folder.staging + name, JoinPath(folder.destination, name)});
    }
  }
  for (const Move& move : moves) {
    const PathKind kind = KindOf(move.to);
    if (kind == PathKind::kFolder) {
      *error = move.to + " is a folder; nothing was written";
      return false;
    }
    // A name that opens another file of the folder (a short name) would replace that file.
    if (kind != PathKind::kNone && platform::OpensAnotherName(move.to.c_str())) {
      *error = move.to + " opens another file of its folder (a short name); nothing was written";
      return false;
    }
    if (kind != PathKind::kNone && !force) {
      *error = move.to + " exists (give --force to replace it); nothing was written";
      return false;
    }
  }
  for (const Move& move : moves) {
    int moved;
    if (force) {
      // A replaced file keeps the mode its owner gave it.
      platform::GiveModeOf(move.to, move.from);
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
    const std::string folder = platform::FolderOfPath(move.to);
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
    std::string folder;
    // Not `folder = "."`: gcc 12 at -O3 reports a false -Wrestrict on it.
    if (!platform::TemporaryFolder(&folder)) folder.assign(1, '.');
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

}  // namespace korvalin::cli
