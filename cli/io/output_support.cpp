#include "cli/io/output_support.h"

#include <cerrno>
#include <cstring>

#include "platform/file_io.h"

namespace korvalin::cli::io {

int OpenForReading(const std::string& path) {
  return platform::OpenDescriptor(path.c_str(), platform::kOpenRead);
}

bool IsFolder(const std::string& where, std::string* error) {
  const PathKind kind = KindOf(where);
  if (kind == PathKind::kNone) {
    *error = "no folder " + where;
    return false;
  }
  if (kind != PathKind::kFolder) {
    *error = where + " is a file, not a folder";
    return false;
  }
  return true;
}

bool FileDestination(const std::string& destination, std::string* folder, std::string* name,
                     std::string* error) {
  if (!platform::SplitPath(destination, folder, name)) {
    *error = destination + " names a folder, not a file";
    return false;
  }
  if (KindOf(destination) == PathKind::kFolder) {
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

bool WriteFile(const std::string& path, const void* data, size_t size,
               platform::Existing existing, std::string* error) {
  errno = 0;
  const platform::WriteResult result = platform::WriteWholeFile(
      path.c_str(), static_cast<const uint8_t*>(data), size, existing);
  if (result == platform::WriteResult::kWritten) return true;
  *error = WriteMessage(result, path, errno);
  return false;
}

}  // namespace korvalin::cli::io
