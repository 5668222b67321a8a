// Secret memory on Windows: SecureZeroMemory, VirtualLock, and no fault dialog.
#include "platform/secure_memory.h"

#include <cstdlib>

#include <malloc.h>
#include <windows.h>

namespace korvalin::platform {

void SecureWipe(void* data, size_t size) noexcept {
  if (data == nullptr || size == 0) return;
  SecureZeroMemory(data, size);
}

// (No residency query on Windows: the whole buffer is wiped.)
void WipeForRelease(void* data, size_t size) noexcept { SecureWipe(data, size); }

void FreeWiped(void* block) noexcept {
  if (block == nullptr) return;
  WipeForRelease(block, _msize(block));
  std::free(block);
}

void LockMemory(void* data, size_t size) noexcept {
  if (data == nullptr || size == 0) return;
  (void)VirtualLock(data, size);
}

void UnlockMemory(void* data, size_t size) noexcept {
  if (data == nullptr || size == 0) return;
  (void)VirtualUnlock(data, size);
}

void MakeProcessUndumpable() noexcept {
  // No fault dialog: a crashed command ends instead of waiting, with its memory, for a person.
  (void)SetErrorMode(GetErrorMode() | SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
}

}  // namespace korvalin::platform
