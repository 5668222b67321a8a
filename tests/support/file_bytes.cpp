/*
 * Reads and writes whole files in binary mode, so CRLF line endings survive unchanged on Windows.
 */
#include "tests/support/file_bytes.h"

#include <fstream>
#include <sstream>

namespace korvalin::testing {

// A file that cannot be opened gives an empty string, just as an empty file does.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace korvalin::testing
