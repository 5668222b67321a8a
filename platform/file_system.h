// What lies at a path, and the folder questions of the command's input and output, through the
// system's file system interface (std::filesystem: wide paths on Windows). Paths are UTF-8; a
// path that is not UTF-8 names nothing. None of these calls throws: a failure is a result.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvalin::platform {

// What lies at a path, without following a link at the path itself, except that a link to a
// folder counts as a folder (a file cannot take its place) and any other link as a file.
enum class PathKind { kNone, kFile, kFolder, kOther };
PathKind KindOf(const std::string& path);

// IsFolderPath: a folder (or a link to one) is at |path|.
bool IsFolderPath(const std::string& path);

// PathExists: something is at |path|, a link followed to what it names (a dangling link: false).
bool PathExists(const std::string& path);

// SameFile: |a| and |b| name one file or folder however they are spelt; false when either
// cannot be reached.
bool SameFile(const std::string& a, const std::string& b);

// FileSizeOf gives the size of the regular file |path|; false when there is none.
bool FileSizeOf(const std::string& path, uint64_t* size);

// A regular file of a folder: its name (UTF-8) and, where the system has them, its permission
// bits.
struct FolderFile {
  // What the name is, its links followed: a regular file, a folder, or anything else (a pipe, a
  // device, a socket, a link that leads nowhere).
  enum class Kind { kRegular, kFolder, kOther };
  std::string name;
  unsigned mode = 0;
  bool modeKnown = false;
  Kind kind = Kind::kRegular;
};

// ListFiles gives the regular files of |folder| (links to them too), in no order; false when
// the folder cannot be read to its end (|files| then holds those listed before).
bool ListFiles(const std::string& folder, std::vector<FolderFile>* files);

// ListEntries is ListFiles for every name of |folder| whatever it is, with its kind; nothing is
// opened, so a pipe or a device never blocks the listing.
bool ListEntries(const std::string& folder, std::vector<FolderFile>* files);

// SplitPath splits |path| into its folder (empty when it has none) and its final name; false
// when the final name is empty, "." or "..".
bool SplitPath(const std::string& path, std::string* folder, std::string* name);

// FolderOfPath is the folder part of |path| (empty when it has none).
std::string FolderOfPath(const std::string& path);

// RemoveTree removes |path| and, for a folder, everything in it, as far as it can.
void RemoveTree(const std::string& path);

// TemporaryFolder gives the system's folder for temporary files; false when it has none.
bool TemporaryFolder(std::string* path);

// GiveModeOf gives the file |path| the permission bits of the regular file at |model| (not
// followed when it is a link: a link gives nothing), where the system has such bits.
void GiveModeOf(const std::string& model, const std::string& path);

}  // namespace korvalin::platform
