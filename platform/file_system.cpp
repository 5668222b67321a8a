#include "platform/file_system.h"

#include <filesystem>
#include <system_error>

#include "platform/unicode.h"

namespace korvalin::platform {

namespace fs = std::filesystem;

namespace {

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

}  // namespace

PathKind KindOf(const std::string& path) {
  std::error_code ec;
  const fs::path p = PathOf(path);
  const fs::file_status s = fs::symlink_status(p, ec);
  if (ec || s.type() == fs::file_type::not_found) return PathKind::kNone;
  if (s.type() == fs::file_type::directory) return PathKind::kFolder;
  if (s.type() == fs::file_type::symlink) {
    return fs::is_directory(p, ec) ? PathKind::kFolder : PathKind::kFile;
  }
  return s.type() == fs::file_type::regular ? PathKind::kFile : PathKind::kOther;
}

bool IsFolderPath(const std::string& path) { return KindOf(path) == PathKind::kFolder; }

bool PathExists(const std::string& path) {
  std::error_code ec;
  return fs::exists(PathOf(path), ec);
}

bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  return fs::equivalent(PathOf(a), PathOf(b), ec);
}

bool FileSizeOf(const std::string& path, uint64_t* size) {
  std::error_code ec;
  const std::uintmax_t n = fs::file_size(PathOf(path), ec);
  if (ec) return false;
  *size = static_cast<uint64_t>(n);
  return true;
}

namespace {

bool List(const std::string& folder, bool everything, std::vector<FolderFile>* files) {
  std::error_code ec;
  for (fs::directory_iterator it(PathOf(folder), ec), end; !ec && it != end; it.increment(ec)) {
    FolderFile file;
    if (it->is_regular_file(ec)) {
      file.kind = FolderFile::Kind::kRegular;
    } else if (!everything) {
      continue;
    } else {
      file.kind = it->is_directory(ec) ? FolderFile::Kind::kFolder : FolderFile::Kind::kOther;
    }
    ec.clear();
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

}  // namespace

bool ListFiles(const std::string& folder, std::vector<FolderFile>* files) {
  return List(folder, false, files);
}

bool ListEntries(const std::string& folder, std::vector<FolderFile>* files) {
  return List(folder, true, files);
}

bool SplitPath(const std::string& path, std::string* folder, std::string* name) {
  const fs::path p = PathOf(path);
  *name = Utf8Of(p.filename());
  if (name->empty() || *name == "." || *name == "..") return false;
  *folder = p.has_parent_path() ? Utf8Of(p.parent_path()) : std::string();
  return true;
}

std::string FolderOfPath(const std::string& path) { return Utf8Of(PathOf(path).parent_path()); }

void RemoveTree(const std::string& path) {
  std::error_code ec;
  fs::remove_all(PathOf(path), ec);
}

bool TemporaryFolder(std::string* path) {
  std::error_code ec;
  *path = Utf8Of(fs::temp_directory_path(ec));
  return !ec;
}

void GiveModeOf(const std::string& model, const std::string& path) {
  std::error_code ec;
  const fs::file_status old = fs::symlink_status(PathOf(model), ec);
  if (!ec && old.type() == fs::file_type::regular) {
    fs::permissions(PathOf(path), old.permissions(), ec);
  }
}

}  // namespace korvalin::platform
