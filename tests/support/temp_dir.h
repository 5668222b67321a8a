// A temporary folder that removes itself, for tests.
#pragma once

#include <string>

namespace korvalin::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // path ends with the path separator, ready to be used as a prefix.
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// ReadFile returns the whole file, or an empty string when it cannot be read.
std::string ReadFile(const std::string& path);
bool WriteFile(const std::string& path, const std::string& bytes);

}  // namespace korvalin::testing
