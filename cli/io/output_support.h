// What the command's input and output share: descriptors, the kind of what lies at a path, the
// words for a cause, and the one call of the library's writer. Not for use outside cli/io/.
#pragma once

#include <cstddef>
#include <string>

#include "platform/descriptor.h"
#include "platform/file_io.h"
#include "platform/file_system.h"

namespace korvalin::cli::io {

using platform::DescriptorCount;
using platform::PathKind;
using platform::KindOf;
// OpenForReading opens an input of the command (descriptors: platform/descriptor.h).
int OpenForReading(const std::string& path);

// IsFolder tells whether a destination folder is there; false with the cause in |error|.
bool IsFolder(const std::string& where, std::string* error);
// FileDestination splits the path of a file to be written into its folder and name; false,
// with the cause in |error|, when it names a folder.
bool FileDestination(const std::string& destination, std::string* folder, std::string* name,
                     std::string* error);
// Cause puts an errno value into the command's words.
std::string Cause(int error);

constexpr size_t kChunk = size_t{1} << 17;  // small enough to stay in the CPU's second-level cache


// InputFile opens |path| ("-": standard input) and closes what it opened.
struct InputFile {
  explicit InputFile(const std::string& path)
      : fd(path == "-" ? platform::kStandardInputDescriptor : OpenForReading(path)), owned(path != "-") {}
  ~InputFile() {
    if (owned && fd >= 0) platform::CloseDescriptor(fd);
  }
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;
  int fd;
  bool owned;
};

// WriteMessage puts the writer's cause for |path| into words.
std::string WriteMessage(platform::WriteResult result, const std::string& path, int cause);
// WriteFile is the one place where the command calls the library's writer: a new file is made
// exclusively with mode 0600; an existing one is replaced in one step (keeping its mode) when
// |existing| allows it, and refused otherwise.
bool WriteFile(const std::string& path, const void* data, size_t size, platform::Existing existing,
               std::string* error);

}  // namespace korvalin::cli::io
