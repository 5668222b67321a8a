// Creating a file that only its owner can read: for key material.
#pragma once

#include <cstdio>

namespace korvalin::platform {

// CreatePrivateFile creates |path|, which must not exist yet, and opens it "w+b". On POSIX it is
// made with mode 0600 in the same step as its creation, so that no other user can open it at any
// moment; Windows gives it no sharing modes of its own beyond the folder's. Null when the file
// exists already, or cannot be created.
FILE* CreatePrivateFile(const char* path);

}  // namespace korvalin::platform
