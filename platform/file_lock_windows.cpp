// The lock of a key file on Windows: LockFileEx on one byte far past the data.
#include "platform/file_lock.h"

#include <windows.h>
#include <winternl.h>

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

namespace {

// NtQueryInformationFile of ntdll, found when first needed (null where it cannot be).
using QueryInformationFile = LONG(WINAPI*)(HANDLE, IO_STATUS_BLOCK*, void*, ULONG, FILE_INFORMATION_CLASS);

QueryInformationFile QueryFunction() {
  static const auto query = [] {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll == nullptr ? nullptr
                            : reinterpret_cast<QueryInformationFile>(
                                  reinterpret_cast<void (*)()>(GetProcAddress(ntdll, "NtQueryInformationFile")));
  }();
  return query;
}

// FileIndex gives the file's number on its volume (FileInternalInformation); false when it cannot.
bool FileIndex(HANDLE h, LONGLONG* index) {
  const QueryInformationFile query = QueryFunction();
  if (query == nullptr) return false;
  IO_STATUS_BLOCK status = {};
  LARGE_INTEGER number = {};  // FILE_INTERNAL_INFORMATION: the number alone
  if (query(h, &status, &number, sizeof number, FileInternalInformation) != 0) return false;
  *index = number.QuadPart;
  return true;
}

}  // namespace

bool IsSameFile(const char* a, const char* b) {
  HANDLE handles[2] = {INVALID_HANDLE_VALUE, INVALID_HANDLE_VALUE};
  const char* paths[2] = {a, b};
  bool opened = true;
  for (int i = 0; i < 2 && opened; ++i) {
    const WidePath wide(paths[i]);
    opened = wide.ok();
    if (opened) {
      handles[i] = CreateFileW(wide.get(), FILE_READ_ATTRIBUTES,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                               OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
      opened = handles[i] != INVALID_HANDLE_VALUE;
    }
  }
  bool same = false;
  if (opened) {
    // Two files of different numbers are two files, on one volume or on two. Only the same
    // number asks for the volumes' serial numbers, which Wine answers through its mount manager,
    // a process of its own, a millisecond a call.
    LONGLONG index[2];
    if (FileIndex(handles[0], &index[0]) && FileIndex(handles[1], &index[1]) && index[0] != index[1]) {
      same = false;
    } else {
      BY_HANDLE_FILE_INFORMATION info[2];
      same = GetFileInformationByHandle(handles[0], &info[0]) && GetFileInformationByHandle(handles[1], &info[1]) &&
             info[0].dwVolumeSerialNumber == info[1].dwVolumeSerialNumber &&
             info[0].nFileIndexHigh == info[1].nFileIndexHigh && info[0].nFileIndexLow == info[1].nFileIndexLow;
    }
  }
  for (HANDLE h : handles) {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
  return same;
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
