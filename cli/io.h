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
bool WriteAll(const std::string& path, const unsigned char* data, size_t size);

}  // namespace korvalin::cli
