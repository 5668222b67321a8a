// Opening a file that must be a regular file (a key file): a pipe, a folder or a device is
// refused at once, without blocking and without a byte read from it. OS differences live in
// regular_file_posix.cpp and regular_file_windows.cpp.
#pragma once

#include <cstdio>

namespace korvalin::platform {

// OpenRegularFile opens |path| (UTF-8) as std::fopen does with |mode| ("rb", "r+b" or "w+b"),
// unbuffered when |unbuffered|, only when what it names, links followed, is a regular file (on
// Windows: a file on a disk). Null otherwise, with errno: EISDIR for a folder, ENXIO for a pipe,
// a device or anything else that is no regular file, or the open's own cause.
FILE* OpenRegularFile(const char* path, const char* mode, bool unbuffered);

}  // namespace korvalin::platform
