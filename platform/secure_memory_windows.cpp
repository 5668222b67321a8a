// Secret memory on Windows: SecureZeroMemory, VirtualLock, and no fault dialog.
#include "platform/secure_memory.h"

#include <cstdlib>

#include <malloc.h>
#include <windows.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace korvalin::platform {

void SecureWipe(void* data, size_t size) noexcept {
  if (data == nullptr || size == 0) return;
#if defined(__SSE2__)
  // The 32-bit SecureZeroMemory stores a byte at a time, which costs milliseconds on the
  // megabyte buffers of a message: 16 bytes a store instead, kept by the empty assembly that
  // tells the compiler the memory is read afterwards.
  auto* p = static_cast<unsigned char*>(data);
  const __m128i zero = _mm_setzero_si128();
  size_t i = 0;
  for (; i + 16 <= size; i += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), zero);
  for (; i < size; ++i) p[i] = 0;
  __asm__ __volatile__("" : : "r"(data) : "memory");
#else
  SecureZeroMemory(data, size);
#endif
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
