// Whole-file input and output for the subcommands; "-" is standard input or output.
#pragma once

#include <string>
#include <vector>

namespace korvalin::cli {

bool ReadAll(const std::string& path, std::vector<unsigned char>* out);
bool WriteAll(const std::string& path, const unsigned char* data, size_t size);

}  // namespace korvalin::cli
