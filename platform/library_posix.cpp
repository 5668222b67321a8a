// Shared libraries on POSIX: dlopen, absolute paths only, names kept local.
#include "platform/library.h"

#include <cstring>

#include <dlfcn.h>

namespace korvalin::platform {

int SharedLibrary::Open(const char* path) {
  Close();
  // A relative path would be resolved against the current folder (or, for a bare name, along
  // LD_LIBRARY_PATH): only an absolute one names one file whatever folder the host runs in.
  if (path == nullptr || path[0] != '/') return -1;
  // RTLD_LOCAL keeps the library's names out of the process's global scope: a library loaded
  // by the plug-in must not change what other code of the host resolves.
  handle_ = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  return handle_ != nullptr ? 0 : -1;
}

int SharedLibrary::OpenSystem(const char* name) {
  Close();
  if (name == nullptr || name[0] == '\0' || std::strchr(name, '/') != nullptr) return -1;
  handle_ = dlopen(name, RTLD_NOW | RTLD_LOCAL);
  return handle_ != nullptr ? 0 : -1;
}

void SharedLibrary::Close() {
  if (handle_ != nullptr) dlclose(handle_);
  handle_ = nullptr;
}

LibraryOperation SharedLibrary::FindExport(const char* name) const {
  if (handle_ == nullptr || name == nullptr) return nullptr;
  return reinterpret_cast<LibraryOperation>(dlsym(handle_, name));
}

LibraryOperation SharedLibrary::FindOrdinal(uint16_t) const { return nullptr; }

}  // namespace korvalin::platform
