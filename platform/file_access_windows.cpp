#include <windows.h>
#include <aclapi.h>

#include "platform/file_access.h"
#include "platform/unicode.h"

namespace korvalin::platform {

namespace {

constexpr ACCESS_MASK kReadRights = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL;
constexpr ACCESS_MASK kWriteRights =
    FILE_WRITE_DATA | FILE_APPEND_DATA | GENERIC_WRITE | GENERIC_ALL;

// IsOthers: the SID is one of the groups that hold other people than the owner.
bool IsOthers(PSID sid) {
  for (WELL_KNOWN_SID_TYPE type : {WinWorldSid, WinBuiltinUsersSid, WinAuthenticatedUserSid}) {
    if (IsWellKnownSid(sid, type)) return true;
  }
  return false;
}

}  // namespace

OthersAccess AccessOfOthers(const std::string& path) {
  OthersAccess access;
  const WidePath wide(path);
  if (!wide.ok()) return access;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetNamedSecurityInfoW(wide.get(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                            nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS) {
    return access;
  }
  access.known = true;
  if (dacl == nullptr) {
    // No list at all: everyone may do everything.
    access.read = access.write = true;
  } else {
    bool readDecided = false;
    bool writeDecided = false;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
      void* entry = nullptr;
      if (!GetAce(dacl, i, &entry)) continue;
      const auto* header = static_cast<const ACE_HEADER*>(entry);
      if ((header->AceFlags & INHERIT_ONLY_ACE) != 0) continue;  // for the folder's children only
      const bool allows = header->AceType == ACCESS_ALLOWED_ACE_TYPE;
      if (!allows && header->AceType != ACCESS_DENIED_ACE_TYPE) continue;
      // Both kinds of entry have the same layout: header, mask, then the SID.
      const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(entry);
      PSID sid = const_cast<DWORD*>(&ace->SidStart);
      if (!IsOthers(sid)) continue;
      if (!readDecided && (ace->Mask & kReadRights) != 0) {
        readDecided = true;
        access.read = allows;
      }
      if (!writeDecided && (ace->Mask & kWriteRights) != 0) {
        writeDecided = true;
        access.write = allows;
      }
    }
  }
  LocalFree(descriptor);
  access.shown = !access.read && !access.write
                     ? "own"
                     : std::string("o+") + (access.read ? "r" : "") + (access.write ? "w" : "");
  return access;
}

}  // namespace korvalin::platform
