/*
 * Creates a uniquely named folder under the system's temporary directory and deletes it with its
 * contents on destruction; an empty path_ means creation failed and nothing is removed.
 */
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <filesystem>

#include "platform/path.h"

namespace korvalin::testing {

TempDir::TempDir() {
  // mkdtemp replaces the six X's in place, so it needs the string's writable buffer.
  std::string base = (std::filesystem::temp_directory_path() / "korvalin-XXXXXX").string();
  char* made = mkdtemp(base.data());
  path_ = made != nullptr ? std::string(made) + platform::kPathSeparatorText : std::string();
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  // Tests may leave read-only folders behind; give write access back before removing.
  for (auto& entry : std::filesystem::recursive_directory_iterator(path_, ec)) {
    std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ec);
  }
  std::filesystem::remove_all(path_, ec);
}

}  // namespace korvalin::testing
