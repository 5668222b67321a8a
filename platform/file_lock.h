// An exclusive advisory lock on a file, held between processes and between threads.
//
// The lock belongs to its own handle, so opening and closing other streams on the same file while
// it is held neither takes it nor drops it. It does not stop readers that take no lock.
#pragma once

#include <cstdint>

namespace korvalin::platform {

class ExclusiveFileLock {
 public:
  ExclusiveFileLock() = default;
  ~ExclusiveFileLock() { Release(); }
  ExclusiveFileLock(const ExclusiveFileLock&) = delete;
  ExclusiveFileLock& operator=(const ExclusiveFileLock&) = delete;

  // Acquire opens |path| for reading and writing and waits until the lock is granted.
  // Returns 0 when held, -1 when the file cannot be opened for writing or locks are refused.
  [[nodiscard]] int Acquire(const char* path);

  // Release drops the lock and closes its handle; harmless when nothing is held.
  void Release();

  bool held() const { return held_; }

 private:
  bool held_ = false;
#ifdef _WIN32
  void* handle_ = nullptr;
#else
  int fd_ = -1;
#endif
};

// IsSameFile tells whether |a| and |b| name one file: the same path, another spelling of it (a
// different case on Windows), a hard link or a symbolic link to it. False when either cannot be
// opened. Two locks on one file from one process would wait on each other for ever.
bool IsSameFile(const char* a, const char* b);

}  // namespace korvalin::platform
