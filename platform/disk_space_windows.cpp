/*
 * Free room on Windows, from GetDiskFreeSpaceExW: the bytes available to the calling user, quotas
 * included; false when the path cannot be widened.
 */
#include <windows.h>

#include "platform/disk_space.h"
#include "platform/unicode.h"

namespace korvalin::platform {

bool FreeBytes(const std::string& folder, uint64_t* free) {
  const WidePath wide(folder.empty() ? std::string(".") : folder);
  ULARGE_INTEGER available;
  if (!wide.ok() || !GetDiskFreeSpaceExW(wide.get(), &available, nullptr, nullptr)) return false;
  *free = available.QuadPart;
  return true;
}

}  // namespace korvalin::platform
