#include "platform/library.h"

#include <cstring>

#if defined(_WIN32)
#include <windows.h>

#include "platform/unicode.h"
#else
#include <dlfcn.h>
#endif

namespace korvalin::platform {

#if defined(_WIN32)

int SharedLibrary::Open(const char* path) {
  Close();
  if (path == nullptr || path[0] == '\0') return -1;
  const WidePath wide(path);
  if (!wide.ok()) return -1;
  // The search flags leave out the current folder and PATH, where a planted copy of a vendor
  // library would be found before (or instead of) the installed one.
  handle_ = reinterpret_cast<void*>(LoadLibraryExW(
      wide.get(), nullptr, LOAD_LIBRARY_SEARCH_APPLICATION_DIR | LOAD_LIBRARY_SEARCH_SYSTEM32));
  return handle_ != nullptr ? 0 : -1;
}

int SharedLibrary::OpenSystem(const char* name) {
  if (name == nullptr || std::strpbrk(name, "/\\:") != nullptr) return -1;
  return Open(name);
}

void SharedLibrary::Close() {
  if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
  handle_ = nullptr;
}

LibraryOperation SharedLibrary::FindExport(const char* name) const {
  if (handle_ == nullptr || name == nullptr) return nullptr;
  return reinterpret_cast<LibraryOperation>(GetProcAddress(static_cast<HMODULE>(handle_), name));
}

LibraryOperation SharedLibrary::FindOrdinal(uint16_t ordinal) const {
  if (handle_ == nullptr) return nullptr;
  return reinterpret_cast<LibraryOperation>(
      GetProcAddress(static_cast<HMODULE>(handle_), MAKEINTRESOURCEA(ordinal)));
}

#else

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

#endif

}  // namespace korvalin::platform
