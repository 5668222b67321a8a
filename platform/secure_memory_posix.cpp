// Secret memory on POSIX: explicit_bzero (only the resident pages of a large buffer), mlock,
// and no core dump.
#include "platform/secure_memory.h"

#include <cstdlib>

#include <malloc.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <unistd.h>
#if defined(__linux__)
#include <sys/prctl.h>
#endif

namespace korvalin::platform {

void SecureWipe(void* data, size_t size) noexcept {
  if (data == nullptr || size == 0) return;
  explicit_bzero(data, size);
}

void WipeForRelease(void* data, size_t size) noexcept {
#if defined(__linux__)
  // Below a megabyte a buffer's pages are as good as all touched: one wipe, no system call.
  constexpr size_t kLarge = size_t{1} << 20;
  static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  if (data != nullptr && size >= kLarge && page != 0 && (page & (page - 1)) == 0) {
    const uintptr_t begin = reinterpret_cast<uintptr_t>(data);
    const uintptr_t end = begin + size;
    uintptr_t run = 0;  // start of the resident run being gathered; 0: none
    unsigned char resident[256];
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
        const uintptr_t lo = at > begin ? at : begin;
        if ((resident[i] & 1) != 0) {
          if (run == 0) run = lo;
        } else if (run != 0) {
          explicit_bzero(reinterpret_cast<void*>(run), lo - run);
          run = 0;
        }
      }
    }
    if (run != 0) explicit_bzero(reinterpret_cast<void*>(run), end - run);
    return;
  }
#endif
  SecureWipe(data, size);
}

void FreeWiped(void* block) noexcept {
  if (block == nullptr) return;
  WipeForRelease(block, malloc_usable_size(block));
  std::free(block);
}

void LockMemory(void* data, size_t size) noexcept {
  if (data == nullptr || size == 0) return;
  (void)mlock(data, size);
}

void UnlockMemory(void* data, size_t size) noexcept {
  if (data == nullptr || size == 0) return;
  (void)munlock(data, size);
}

void MakeProcessUndumpable() noexcept {
  const rlimit none{0, 0};
  (void)setrlimit(RLIMIT_CORE, &none);
#if defined(__linux__)
  (void)prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
}

}  // namespace korvalin::platform
