// The room left on a file system, asked before work that cannot be undone (key bytes spent).
#pragma once

#include <cstdint>
#include <string>

namespace korvalin::platform {

// FreeBytes gives in |free| how many bytes this user may still write on the file system that
// holds the folder |folder| (empty: the current folder); false when the system cannot tell.
bool FreeBytes(const std::string& folder, uint64_t* free);

}  // namespace korvalin::platform
