#include "cli/io/output.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "cli/io/output_support.h"
#include "platform/dir.h"
#include "platform/disk_space.h"
#include "platform/large_buffer.h"
#include "platform/path.h"
#include "platform/process.h"

// Inputs, folders and single outputs.
namespace korvalin::cli {

using namespace io;
using platform::ReadFully;
using platform::RemainingBytes;
using platform::SecretBytes;
using platform::WipeOnExit;

namespace {

// ReadAllBounded is ReadAll without the memory check: it lets std::bad_alloc through.
bool ReadAllBounded(const InputFile& in, platform::SecretBytes* out) {
  // A regular file is read in one pass into a buffer of its size; a pipe, or a file that grows
  // meanwhile, goes on in chunks until its end (for a regular file, one read that finds it).
  const size_t expected = RemainingBytes(in.fd);
  if (expected > kInputMax) {
    errno = EFBIG;
    return false;
  }
  if (expected > 0) {
    // One byte to spare, so that a caller that ends the text with a NUL does not move it.
    out->reserve(expected + 1);
    platform::AdviseLargeBuffer(out->data(), out->capacity());
    out->resize(expected);
    const DescriptorCount got = ReadFully(in.fd, out->data(), expected);
    if (got < 0) return false;
    if (static_cast<size_t>(got) < expected) {
      out->resize(static_cast<size_t>(got));
      return true;
    }
  }
  unsigned char chunk[65536];
  const WipeOnExit wipeChunk(chunk, sizeof chunk);  // a piped input may be a text or a key
  for (;;) {
    const DescriptorCount got = ReadFully(in.fd, chunk, sizeof chunk);
    if (got < 0) return false;
    // Standard input, a pipe or a device ends where a file would be refused: never read on
    // until memory runs out (/dev/zero has no end).
    if (static_cast<size_t>(got) > kInputMax - out->size()) {
      errno = EFBIG;
      return false;
    }
    out->insert(out->end(), chunk, chunk + got);
    if (static_cast<size_t>(got) < sizeof chunk) return true;
  }
}

}  // namespace

bool ReadAll(const std::string& path, platform::SecretBytes* out) {
  InputFile in(path);
  if (in.fd < 0) return false;
  out->clear();
  bool read = false;
  try {
    read = ReadAllBounded(in, out);
  } catch (const std::bad_alloc&) {
    errno = ENOMEM;
  }
  if (!read) {
    const int cause = errno;
    out->clear();
    out->shrink_to_fit();  // the memory goes back now, for the words that follow
    errno = cause;
  }
  return read;
}

Status InputStatus(int cause) {
  return cause == EFBIG || cause == ENOMEM ? kStatusNoMemory : kStatusMissingFile;
}

bool ReadChunks(const std::string& path, const std::function<void(const unsigned char*, size_t)>& each) {
  InputFile in(path);
  if (in.fd < 0) return false;
  SecretBytes chunk(kChunk);  // a read-back file may be a decrypted text
  for (;;) {
    const DescriptorCount got = ReadFully(in.fd, chunk.data(), chunk.size());
    if (got < 0) return false;
    if (got > 0) each(chunk.data(), static_cast<size_t>(got));
    if (static_cast<size_t>(got) < chunk.size()) return true;
  }
}

bool MappedInput::Open(const std::string& path) {
  if (path != "-" && mapped_.Map(path.c_str(), kInputMax)) return true;
  return ReadAll(path, &bytes_);
}

std::string InputName(const std::string& path) { return path == "-" ? "standard input" : path; }
std::string OutputName(const std::string& path) { return path == "-" ? "standard output" : path; }

bool InputFileExists(const std::string& path, std::string* error) {
  const PathKind kind = KindOf(path);
  if (kind == PathKind::kFolder) {
    *error = path + " is a folder, not a file";
    return false;
  }
  if (kind == PathKind::kNone || !platform::PathExists(path)) {
    *error = "no file " + path;
    return false;
  }
  return true;
}

bool CheckKeyFolder(const std::string& folder, std::string* error) {
  const std::string where = folder.empty() ? std::string(".") : folder;
  const PathKind kind = KindOf(where);
  if (kind == PathKind::kNone) {
    *error = "no key folder " + where;
    return false;
  }
  if (kind != PathKind::kFolder) {
    *error = where + " is a file, not a key folder";
    return false;
  }
  if (KindOf(JoinPath(where, "Clefs")) != PathKind::kFolder) {
    *error = "the key folder " + where + " holds no Clefs folder";
    return false;
  }
  return true;
}

bool PrepareFolder(const std::string& path, std::string* error) {
  const PathKind kind = KindOf(path);
  if (kind == PathKind::kFolder) return true;
  if (kind != PathKind::kNone) {
    *error = path + " is a file, not a folder";
    return false;
  }
  // The missing folders, from the folder itself out to the first that exists: each is made,
  // outermost first, as mkdir -p and unzip -d make them.
  const auto withoutTrailing = [](std::string p) {
    while (p.size() > 1 && std::strchr(platform::kPathSeparators, p.back()) != nullptr) p.pop_back();
    return p;
  };
  std::vector<std::string> missing{withoutTrailing(path)};
  while (true) {
    const std::string& at = missing.back();
    const size_t cut = at.find_last_of(platform::kPathSeparators);
    if (cut == std::string::npos || cut == 0) break;  // relative to here, or under the root
    const std::string parent = withoutTrailing(at.substr(0, cut));
    // A drive ("D:") is there or not; it is never made.
    if (platform::kPathSeparator == '\\' && parent.size() == 2 && parent[1] == ':') break;
    const PathKind parentKind = KindOf(parent);
    if (parentKind == PathKind::kFolder) break;
    if (parentKind != PathKind::kNone) {
      *error = parent + " is a file, not a folder";
      return false;
    }
    missing.push_back(parent);
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    errno = 0;
    if (platform::MakeFolder(*it) != 0 && KindOf(*it) != PathKind::kFolder) {
      *error = "cannot make the folder " + *it + ": " + Cause(errno);
      return false;
    }
  }
  return true;
}

namespace {

// ReadFailure puts an input that could not be read into words, and gives its status.
bool ReadFailure(const std::string& path, int cause, std::string* error, Status* status) {
  if (status != nullptr) *status = InputStatus(cause);
  if (cause == EFBIG) {
    *error = InputName(path) + " holds more than " + std::to_string(kInputMax) +
             " bytes, more than any input of the command can be; nothing was done with it";
  } else if (cause == ENOMEM) {
    *error = "cannot read " + InputName(path) + ": not enough memory to hold it";
  } else {
    *error = "cannot read " + InputName(path) + (cause != 0 ? ": " + Cause(cause) : std::string());
  }
  return false;
}

}  // namespace

bool ReadInput(const std::string& path, platform::SecretBytes* out, std::string* error,
               Status* status) {
  if (status != nullptr) *status = kStatusMissingFile;
  if (path != "-" && !InputFileExists(path, error)) return false;
  errno = 0;
  if (ReadAll(path, out)) return true;
  return ReadFailure(path, errno, error, status);
}

bool OpenInput(const std::string& path, MappedInput* in, std::string* error, Status* status) {
  if (status != nullptr) *status = kStatusMissingFile;
  if (path != "-" && !InputFileExists(path, error)) return false;
  errno = 0;
  if (in->Open(path)) return true;
  return ReadFailure(path, errno, error, status);
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  return platform::FolderPrefix(folder) + name;
}

bool RoomFor(const std::string& path, uint64_t needed, std::string* error) {
  if (path == "-" || KindOf(path) == PathKind::kOther) return true;
  // The file is made beside its destination, on the destination folder's file system.
  const size_t cut = path.find_last_of(platform::kPathSeparators);
  const std::string folder = cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
  uint64_t free = 0;
  if (!platform::FreeBytes(folder, &free) || free >= needed) return true;
  *error = "cannot write " + path + ": the disk is full (" + std::to_string(free) +
           " bytes free, at least " + std::to_string(needed) + " needed)";
  return false;
}

std::string WriteCause(const std::string& path, int cause) {
  if (cause == ENOSPC) return Cause(cause);
  // Less room than one more block of a file: the disk is what stopped the write.
  constexpr uint64_t kNoRoom = 64 * 1024;
  const size_t cut = path.find_last_of(platform::kPathSeparators);
  uint64_t free = 0;
  if (platform::FreeBytes(cut == std::string::npos ? std::string() : path.substr(0, cut + 1), &free) &&
      free < kNoRoom) {
    return Cause(ENOSPC);
  }
  return cause != 0 ? Cause(cause) : std::string();
}

bool OutputIsFree(const std::string& path, bool force, std::string* error) {
  if (path == "-") return true;
  switch (KindOf(path)) {
    case PathKind::kFolder:
      *error = path + " is a folder, not a file";
      return false;
    case PathKind::kFile:
      if (force) return true;
      *error = path + " exists (give --force to replace it); nothing was written";
      return false;
    default:
      return true;
  }
}

bool WriteOutput(const std::string& path, const void* data, size_t size, bool force,
                 std::string* error) {
  if (path == "-" || KindOf(path) == PathKind::kOther) {
    // Standard output, or a device or pipe named on the command line (/dev/null, /dev/stdout):
    // written as it is, never replaced.
    std::FILE* f = path == "-" ? stdout : platform::OpenFile(path.c_str(), "wb");
    bool ok = f != nullptr && (f == stdout ? platform::WriteText(f, data, size)
                                           : size == 0 || std::fwrite(data, 1, size, f) == size);
    if (f != nullptr) ok = (f == stdout ? std::fflush(f) : std::fclose(f)) == 0 && ok;
    if (!ok) *error = "cannot write to " + OutputName(path);
    return ok;
  }
  if (KindOf(path) == PathKind::kFolder) {
    *error = path + " is a folder, not a file";
    return false;
  }
  // Without --force the name must be free when the file is made (exclusive creation), so that
  // a file made meanwhile by someone else is not replaced either.
  return WriteFile(path, data, size, force ? platform::Existing::kReplace : platform::Existing::kRefuse,
                   error);
}

}  // namespace korvalin::cli
