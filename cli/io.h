// Whole-file input and output for the subcommands; "-" is standard input or output.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace korvalin::cli {

bool ReadAll(const std::string& path, std::vector<unsigned char>* out);
// ReadChunks hands the input to |each| in pieces of at most 128 KiB, in order, so that memory
// stays the same whatever the input's size. False when it cannot be opened or read.
bool ReadChunks(const std::string& path, const std::function<void(const unsigned char*, size_t)>& each);
// MappedInput holds a whole input for reading. A regular file is mapped (no copy, and no fresh
// pages to clear); standard input, a pipe, or a file that cannot be mapped is read with ReadAll.
// The file must not shrink while it is held.
class MappedInput {
 public:
  MappedInput() = default;
  ~MappedInput();
  MappedInput(const MappedInput&) = delete;
  MappedInput& operator=(const MappedInput&) = delete;

  bool Open(const std::string& path);
  const unsigned char* data() const { return map_ != nullptr ? static_cast<const unsigned char*>(map_) : bytes_.data(); }
  size_t size() const { return map_ != nullptr ? mapped_ : bytes_.size(); }

 private:
  void* map_ = nullptr;
  size_t mapped_ = 0;
  std::vector<unsigned char> bytes_;
};

bool WriteAll(const std::string& path, const unsigned char* data, size_t size);

}  // namespace korvalin::cli
