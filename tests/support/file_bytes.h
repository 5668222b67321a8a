// Whole files as byte strings, for tests: standard C++ only, so the Windows tests use them too.
#pragma once

#include <string>

namespace korvalin::testing {

// ReadFile returns the whole file, or an empty string when it cannot be read.
std::string ReadFile(const std::string& path);
// WriteFile makes |path| hold exactly |bytes|; false when it cannot be written.
bool WriteFile(const std::string& path, const std::string& bytes);

}  // namespace korvalin::testing
