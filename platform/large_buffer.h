// AdviseLargeBuffer asks the system to back a large fresh buffer with huge pages where it can
// (Linux transparent huge pages in "madvise" mode): a 20 MB buffer then takes tens of page faults
// instead of thousands. Call it before the buffer is first written. Advice only: contents,
// sizes and failures are unaffected, and elsewhere it does nothing.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace korvalin::platform {

inline constexpr size_t kLargeBuffer = size_t{4} << 20;

inline void AdviseLargeBuffer(void* buffer, size_t size) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr uintptr_t kHugePage = uintptr_t{2} << 20;
  if (buffer == nullptr || size < kLargeBuffer) return;
  // Only the whole huge pages inside the buffer: advice never reaches memory outside it.
  const uintptr_t from = (reinterpret_cast<uintptr_t>(buffer) + kHugePage - 1) & ~(kHugePage - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(buffer) + size) & ~(kHugePage - 1);
  if (to > from) (void)::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
  (void)buffer;
  (void)size;
#endif
}

}  // namespace korvalin::platform
