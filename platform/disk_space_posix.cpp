/*
 * Free room on POSIX, from statvfs: the blocks open to unprivileged users times the fragment size,
 * in 64 bits.
 */
#include <sys/statvfs.h>

#include "platform/disk_space.h"

namespace korvalin::platform {

bool FreeBytes(const std::string& folder, uint64_t* free) {
  struct statvfs st;
  if (::statvfs(folder.empty() ? "." : folder.c_str(), &st) != 0) return false;
  *free = static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_frsize);
  return true;
}

}  // namespace korvalin::platform
