// Access to the shared corpus of vectors and mails named by KORVALIN_CORPUS.
#pragma once

#include <string>
#include <vector>

namespace korvalin::testing {

// CorpusFile returns the path of |name| inside the corpus folder, or "" when KORVALIN_CORPUS is
// unset or the file is missing (the caller then skips).
std::string CorpusFile(const std::string& name);

// CorpusSkipReason says why a test that needs |name| skips. Its text up to ": " is the same for
// every file of the corpus, so that a test stage can count the tests it skipped for one cause.
std::string CorpusSkipReason(const std::string& name);

// ReadTsv returns the rows of a tab-separated file without its header row.
std::vector<std::vector<std::string>> ReadTsv(const std::string& path);

// Unescape turns \r, \n, \t, \\ and \xNN into their bytes.
std::string Unescape(const std::string& text);
// FromHex turns hexadecimal digits (either case) into bytes.
std::string FromHex(const std::string& hex);
std::string ToHex(const std::string& bytes);

}  // namespace korvalin::testing

#define KORVALIN_REQUIRE_CORPUS(path, name)                                                  \
  const std::string path = ::korvalin::testing::CorpusFile(name);                           \
  if (path.empty()) {                                                                        \
    GTEST_SKIP() << ::korvalin::testing::CorpusSkipReason(name);                             \
  }
