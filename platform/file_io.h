// Buffered binary file streams with 64-bit positions, the only file access of the engines.
#pragma once

#include <cstdint>
#include <cstdio>

namespace korvalin::platform {

// OpenFile opens |path| with a C stdio |mode| ("rb", "r+b", "w+b", ...); null on failure.
FILE* OpenFile(const char* path, const char* mode);

// SeekFile moves to the absolute byte |offset|; 0 on success, -1 otherwise.
int SeekFile(FILE* stream, int64_t offset);

// SeekFileEnd moves to the end of the file; 0 on success, -1 otherwise.
int SeekFileEnd(FILE* stream);

// TellFile returns the current position, or -1.
int64_t TellFile(FILE* stream);

// RemoveFile deletes |path|; 0 on success, -1 otherwise.
int RemoveFile(const char* path);

}  // namespace korvalin::platform
