#include "platform/secure_memory.h"

#include <cstdlib>

#if defined(_WIN32)
#include <malloc.h>
#include <windows.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#else
#include <malloc.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif
#endif

namespace korvalin::platform {

void SecureWipe(void* data, size_t size) noexcept {
  if (data == nullptr || size == 0) return;
#if defined(_WIN32) && defined(__SSE2__)
  // The 32-bit SecureZeroMemory stores a byte at a time, which costs milliseconds on the
  // megabyte buffers of a message: 16 bytes a store instead, kept by the empty assembly that
  // tells the compiler the memory is read afterwards.
  auto* p = static_cast<unsigned char*>(data);
  const __m128i zero = _mm_setzero_si128();
  size_t i = 0;
  for (; i + 16 <= size; i += 16) _mm_storeu_si128(reinterpret_cast<__m128i*>(p + i), zero);
  for (; i < size; ++i) p[i] = 0;
  __asm__ __volatile__("" : : "r"(data) : "memory");
#elif defined(_WIN32)
  SecureZeroMemory(data, size);
#else
  explicit_bzero(data, size);
#endif
}

void WipeForRelease(void* data, size_t size) noexcept {
#if defined(__linux__)
  // Below a megabyte a buffer's pages are as good as all touched: one wipe, no system call.
  constexpr size_t kLarge = size_t{1} << 20;
  static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  // The mask arithmetic below needs a power of two. A failed sysconf gives -1, which becomes all
  // ones, fails this test and leads to the full wipe.
  if (data != nullptr && size >= kLarge && page != 0 && (page & (page - 1)) == 0) {
    const uintptr_t begin = reinterpret_cast<uintptr_t>(data);
    const uintptr_t end = begin + size;
    uintptr_t run = 0;  // start of the resident run being gathered; 0: none
    unsigned char resident[256];
    // mincore wants a page-aligned address, so the walk starts at or before the buffer. With
    // 4096-byte pages, begin 4196 and a size of 1 MiB, at starts at 4096 and 257 pages are
    // covered: 256 in the first round, 1 in the second.
    for (uintptr_t at = begin & ~(page - 1); at < end;) {
      const uintptr_t left = (end - at + page - 1) / page;
      const size_t pages = left < sizeof resident ? static_cast<size_t>(left) : sizeof resident;
      if (mincore(reinterpret_cast<void*>(at), pages * page, resident) != 0) {
        // Cannot tell: everything from here on is wiped.
        const uintptr_t from = run != 0 ? run : (at > begin ? at : begin);
        explicit_bzero(reinterpret_cast<void*>(from), end - from);
        return;
      }
      for (size_t i = 0; i < pages; ++i, at += page) {
        // The first page may start before the buffer; clamping keeps the wipe off a neighbour's
        // bytes.
        const uintptr_t lo = at > begin ? at : begin;
        if ((resident[i] & 1) != 0) {
          if (run == 0) run = lo;
        } else if (run != 0) {
          // Adjacent resident pages are wiped in one call, which stops where the first absent page
          // begins.
          explicit_bzero(reinterpret_cast<void*>(run), lo - run);
          run = 0;
        }
      }
    }
    // A run still open at the last page stops at end, not at the page's edge.
    if (run != 0) explicit_bzero(reinterpret_cast<void*>(run), end - run);
    return;
  }
#endif
  SecureWipe(data, size);
}

void FreeWiped(void* block) noexcept {
  if (block == nullptr) return;
#if defined(_WIN32)
  WipeForRelease(block, _msize(block));
#else
  // The allocator's own size can exceed what was requested, and it has to be asked before the
  // block is freed.
  WipeForRelease(block, malloc_usable_size(block));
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
