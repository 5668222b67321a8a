// What the portable part of the files (file_io.cpp) asks of each system's part
// (file_io_posix.cpp, file_io_windows.cpp), and what platform/'s other files of one system share
// with them. Not for use outside platform/.
#pragma once

#include <cstddef>
#include <cstdio>

namespace korvalin::platform {

// RemovePath removes the name |path|; 0, or -1.
int RemovePath(const char* path);

// StreamOfDescriptor opens a stdio stream with |mode| on |fd|; null when it cannot (|fd| then
// stays open).
FILE* StreamOfDescriptor(int fd, const char* mode);

// SameFolder: |a| and |b| name files of one folder (the same text before the last '/').
bool SameFolder(const char* a, const char* b);

// SystemSyncFiles is the system's SyncFiles: the data of |count| files made durable.
bool SystemSyncFiles(const char* const* paths, size_t count);

// SyncFolder makes the names in the folder of |path| durable (POSIX; Windows moves write
// through). False only when the folder's sync reports an error.
bool SyncFolder(const char* path);

// What a session finds at a path it is to replace.
enum class ExistingFile {
  kGone,            // nothing any more: the path is free again
  kCannotLook,      // it cannot be looked at
  kNotReplaceable,  // a folder, a pipe, a device, or a file this caller may not write
  kReplaceable,     // a file (or a link, replaced and never written through)
};

// LookAtExisting tells what lies at |path|; for kReplaceable, |mode| is given the permission
// bits its replacement keeps, or -1 when there are none to keep (a link; Windows).
ExistingFile LookAtExisting(const char* path, int* mode);

// GiveMode gives the open file |fd| the permission bits |mode|; true for -1 (nothing to give).
bool GiveMode(int fd, int mode);

#ifdef _WIN32
// MoveWide moves |from| onto |to| with MoveFileExW and |flags|: 0, or -1 with errno set (ENOENT
// for a path that is not UTF-8, the Windows cause otherwise).
int MoveWide(const char* from, const char* to, unsigned long flags);
#endif

}  // namespace korvalin::platform
