#include "platform/secure_memory.h"

#include <cstdlib>

#if defined(_WIN32)
#include <malloc.h>
#include <windows.h>
#else
#include <malloc.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#endif

namespace korvalin::platform {

void SecureWipe(void* data, size_t size) noexcept {
  if (data == nullptr || size == 0) return;
#if defined(_WIN32)
  SecureZeroMemory(data, size);
#else
  explicit_bzero(data, size);
#endif
}

void FreeWiped(void* block) noexcept {
  if (block == nullptr) return;
#if defined(_WIN32)
  SecureWipe(block, _msize(block));
#else
  SecureWipe(block, malloc_usable_size(block));
#endif
  std::free(block);
}

void LockMemory(void* data, size_t size) noexcept {
  if (data == nullptr || size == 0) return;
#if defined(_WIN32)
  (void)VirtualLock(data, size);
#else
  (void)mlock(data, size);
#endif
}

void UnlockMemory(void* data, size_t size) noexcept {
  if (data == nullptr || size == 0) return;
#if defined(_WIN32)
  (void)VirtualUnlock(data, size);
#else
  (void)munlock(data, size);
#endif
}

void MakeProcessUndumpable() noexcept {
#if defined(_WIN32)
  // No fault dialog: a crashed command ends instead of waiting, with its memory, for a person.
  (void)SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
#else
  const rlimit none{0, 0};
  (void)setrlimit(RLIMIT_CORE, &none);
#if defined(__linux__)
  (void)prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
#endif
}

}  // namespace korvalin::platform
