// Descriptor calls the same on every system, on top of each system's ReadSome and WriteSome
// (descriptor_posix.cpp, descriptor_windows.cpp).
#include "platform/descriptor.h"

#include <cerrno>

namespace korvalin::platform {

bool WriteFully(int fd, const uint8_t* from, size_t n) {
  size_t done = 0;
  while (done < n) {
    const DescriptorCount w = WriteSome(fd, from + done, n - done);
    if (w > 0) {
      done += static_cast<size_t>(w);
    } else if (w == 0 || errno != EINTR) {
      return false;
    }
  }
  return true;
}

DescriptorCount ReadFully(int fd, uint8_t* into, size_t n) {
  size_t got = 0;
  while (got < n) {
    const DescriptorCount k = ReadSome(fd, into + got, n - got);
    // A signal before any byte arrived is no failure; the same read is repeated with |got|
    // unchanged.
    if (k < 0 && errno == EINTR) continue;
    // An error discards the count so far, although those bytes are already in |into| and the
    // position has moved.
    if (k < 0) return -1;
    if (k == 0) break;
    got += static_cast<size_t>(k);
  }
  return static_cast<DescriptorCount>(got);
}

}  // namespace korvalin::platform
