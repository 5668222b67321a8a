// The lock of a key file on Windows: LockFileEx on one byte far past the data.
#include "platform/file_lock.h"

#include <windows.h>

#include "platform/unicode.h"

namespace korvalin::platform {

// Windows byte-range locks are mandatory, so the locked byte lies far beyond any key file's data:
// the process's own streams keep reading and writing the header while the lock is held.
static constexpr DWORD kLockOffsetHigh = 0x40000000;

int ExclusiveFileLock::Acquire(const char* path) {
  Release();
  const WidePath wide(path);
  if (!wide.ok()) return -1;
  HANDLE h = CreateFileW(wide.get(), GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return -1;
  OVERLAPPED where = {};
  where.Offset = 0;
  where.OffsetHigh = kLockOffsetHigh;
  if (!LockFileEx(h, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &where)) {
    CloseHandle(h);
    return -1;
  }
  handle_ = h;
  held_ = true;
  return 0;
}

bool IsSameFile(const char* a, const char* b) {
  BY_HANDLE_FILE_INFORMATION info[2];
  const char* paths[2] = {a, b};
  for (int i = 0; i < 2; ++i) {
    const WidePath wide(paths[i]);
    if (!wide.ok()) return false;
    HANDLE h = CreateFileW(wide.get(), FILE_READ_ATTRIBUTES,
                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const BOOL ok = GetFileInformationByHandle(h, &info[i]);
    CloseHandle(h);
    if (!ok) return false;
  }
  return info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
         info[0].nFileIndexHigh == info[1].nFileIndexHigh &&
         info[0].nFileIndexLow == info[1].nFileIndexLow;
}

void ExclusiveFileLock::Release() {
  if (!held_) return;
  OVERLAPPED where = {};
  where.OffsetHigh = kLockOffsetHigh;
  UnlockFileEx(static_cast<HANDLE>(handle_), 0, 1, 0, &where);
  CloseHandle(static_cast<HANDLE>(handle_));
  handle_ = nullptr;
  held_ = false;
}

}  // namespace korvalin::platform
