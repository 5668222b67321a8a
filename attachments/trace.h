// The diagnostic lines of the attachment operations: printf-style, to standard output, only when
// the caller switches them on. They never show key bytes or file contents.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

namespace korvalin::attachments_internal {

#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
inline void Trace(int32_t on, const char* format, ...) {
  if (on == 0) return;
  va_list args;
  va_start(args, format);
  std::vfprintf(stdout, format, args);
  va_end(args);
}

}  // namespace korvalin::attachments_internal
