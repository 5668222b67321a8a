// Shared libraries on Windows: LoadLibraryExW from the application's folder and System32 only.
#include "platform/library.h"

#include <cstring>

#include <windows.h>

#include "platform/unicode.h"

namespace korvalin::platform {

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

}  // namespace korvalin::platform
