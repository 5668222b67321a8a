// A temporary folder that removes itself, for tests.
#pragma once

#include <string>

#include "tests/support/file_bytes.h"  // the file helpers every user of a TempDir wants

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

}  // namespace korvalin::testing
