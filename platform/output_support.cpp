#include "platform/output_support.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/file_io.h"
#ifdef _WIN32
#include "platform/unicode.h"
#endif

namespace korvalin::platform::output_support {

// A path of std::filesystem from a UTF-8 path, and back: on Windows its wide form, converted
// by the system from and to UTF-8 (never through the ANSI code page, and never throwing: text
// that is not UTF-8 gives the empty path, which names nothing, and a listed name holding an
// unpaired surrogate comes back with U+FFFD); elsewhere the bytes as they are.
fs::path PathOf(const std::string& utf8) {
#ifdef _WIN32
  std::wstring wide;
  (void)Utf8ToWide(utf8, &wide);
  return fs::path(wide);
#else
  return fs::path(utf8);
#endif
}

std::string Utf8Of(const fs::path& path) {
#ifdef _WIN32
  return WideToUtf8Mended(path.native());
#else
  return path.string();
#endif
}

int OpenForReading(const std::string& path) { return OpenDescriptor(path.c_str(), kOpenRead); }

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

bool FolderAndName(const std::string& path, std::string* folder, std::string* name) {
  const fs::path p = PathOf(path);
  *name = Utf8Of(p.filename());
  if (name->empty() || *name == "." || *name == "..") return false;
  *folder = p.has_parent_path() ? Utf8Of(p.parent_path()) : std::string();
  return true;
}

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

}  // namespace korvalin::platform::output_support
