// What the command's input and output share inside platform/: paths of std::filesystem from
// UTF-8, descriptors, the kind of what lies at a path, the words for a cause, and the one call
// of the library's writer. Not for use outside the output layer's own files.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#ifndef _WIN32
#include <sys/types.h>
#include <unistd.h>
#endif

#include "platform/descriptor.h"
#include "platform/file_io.h"

namespace korvalin::platform::output_support {

namespace fs = std::filesystem;

fs::path PathOf(const std::string& utf8);
std::string Utf8Of(const fs::path& path);

#ifdef _WIN32
using ssize_t = DescriptorCount;
constexpr int kStandardInput = 0;
constexpr char kSeparators[] = "/\\";
#else
constexpr int kStandardInput = STDIN_FILENO;
constexpr char kSeparators[] = "/";
#endif
// OpenForReading opens an input of the command (descriptors: platform/descriptor.h).
int OpenForReading(const std::string& path);

// Kind of what lies at a path, without following a link at the path itself.
enum class Kind { kNone, kFile, kFolder, kOther };
Kind KindOf(const std::string& path);

// IsFolder tells whether a destination folder is there; false with the cause in |error|.
bool IsFolder(const std::string& where, std::string* error);
// FolderAndName splits a file path into its folder (empty when none) and final name.
bool FolderAndName(const std::string& path, std::string* folder, std::string* name);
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
      : fd(path == "-" ? kStandardInput : OpenForReading(path)), owned(path != "-") {}
  ~InputFile() {
    if (owned && fd >= 0) CloseDescriptor(fd);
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

}  // namespace korvalin::platform::output_support
