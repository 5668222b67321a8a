// Buffered binary file streams with 64-bit positions, the only file access of the engines.
#pragma once

#include <cstddef>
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

// ReplaceFile moves the file |from| onto |to| in one step, replacing a file already there, so
// that |to| is always either its old content or the new one (rename; MoveFileEx with
// MOVEFILE_REPLACE_EXISTING on Windows). Both must lie on one volume, as a file made by
// CreateFileBeside does. 0 on success, -1 otherwise (both files are then as they were).
int ReplaceFile(const char* from, const char* to);

// CreateFileBeside creates a new empty file in the folder of |path|, named |path| followed by
// ".~" and a unique suffix, and opens it "w+b". Its name goes into |made| (|capacity| bytes,
// NUL-terminated). Null when it cannot be created or its name does not fit.
FILE* CreateFileBeside(const char* path, char* made, size_t capacity);

// WriteFileReplacing makes |count| bytes the whole content of |path|: they go into a file made
// beside it, which is flushed to the disk, closed and only then moved onto |path|. On any
// failure that file is removed and |path| stays exactly as it was (absent, or its old content).
// An existing |path| that cannot be opened for writing is refused and left alone.
// Returns 0; -1 nothing could be created (or |path| is not writable); -2 not every byte was
// written; -3 only the final flush or close failed; -4 the file could not be moved onto |path|.
int WriteFileReplacing(const char* path, const uint8_t* bytes, size_t count);

// SyncFile pushes what |stream| has buffered to the operating system and waits until the file's
// data is on the disk (fflush, then fsync; _commit on Windows). 0 on success, -1 otherwise.
int SyncFile(FILE* stream);

}  // namespace korvalin::platform
