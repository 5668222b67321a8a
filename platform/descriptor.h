// File descriptors for platform/'s own file code and the command's input and output: the POSIX
// calls, and the Windows C runtime's wide counterparts. Paths are UTF-8.
#pragma once

#include <cstddef>
#include <cstdint>

#include <sys/stat.h>
#include <sys/types.h>

namespace korvalin::platform {

#ifdef _WIN32
using FileStatus = struct _stati64;
using DescriptorCount = long;
#else
using FileStatus = struct stat;
using DescriptorCount = ssize_t;
// Sizes and positions of files are 64 bits in 32-bit builds too (the build defines
// _FILE_OFFSET_BITS=64): a 32-bit off_t would wrap seeks past 2 GiB and fail fstat on larger files.
static_assert(sizeof(off_t) == 8 && sizeof(FileStatus::st_size) == 8, "64-bit file offsets");
#endif

// Standard input's descriptor, on every system.
inline constexpr int kStandardInputDescriptor = 0;

// Reading only, never handed to a child, never taking a terminal as the controlling one.
extern const int kOpenRead;

// OpenDescriptor opens |path| (UTF-8) as open() does; -1 with errno set when it cannot. A path
// that is not UTF-8 names no file: ENOENT, or EINVAL when |flags| would create one.
int OpenDescriptor(const char* path, int flags, int mode = 0);
int CloseDescriptor(int fd);
// ReadSome and WriteSome move at most |n| bytes (on Windows at most 1 GiB a read and 1 MiB a
// write): the count, or -1.
DescriptorCount ReadSome(int fd, uint8_t* into, size_t n);
DescriptorCount WriteSome(int fd, const uint8_t* from, size_t n);
// WriteFully writes all |n| bytes, going on after an interruption; false when any write fails.
bool WriteFully(int fd, const uint8_t* from, size_t n);
// ReadFully reads until |n| bytes are in or the input ends; the count read, or -1 on an error.
DescriptorCount ReadFully(int fd, uint8_t* into, size_t n);

int StatusOf(int fd, FileStatus* status);

// OpenFolderDescriptor opens the folder |path| for reading, so that its names and its file
// system can be synced through it; -1 when it cannot, and always on Windows, which has no
// descriptor of a folder.
int OpenFolderDescriptor(const char* path);
// MayWriteIn: this user may make files in the folder |path| (errno says why not); on Windows
// always true, whose access rules are met when a file is made.
bool MayWriteIn(const char* path);
bool IsRegular(const FileStatus& status);
bool IsFolder(const FileStatus& status);
// RemainingBytes is what a regular file holds after the current position (SIZE_MAX when that
// does not fit a size_t); 0 for anything else.
size_t RemainingBytes(int fd);

// SyncData makes a file's content durable; SyncFileSystem every file of its file system (one
// file's on Windows); SyncFolderDescriptor the names in a folder (nothing to do on Windows, whose
// moves and new names write through).
bool SyncData(int fd);
bool SyncFileSystem(int fd);
bool SyncFolderDescriptor(int fd);

#ifdef _WIN32
// ErrnoOfLastError sets errno to the POSIX cause of the calling thread's last Windows error, so
// that a failed call of the Windows API is put into words as a failed C call is; -1, to return.
int ErrnoOfLastError();
#endif

}  // namespace korvalin::platform
