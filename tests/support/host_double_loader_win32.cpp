// The Windows loader of the host double: LoadLibrary and GetProcAddress, as a REALbasic host on
// Windows opens a plug-in. Built in place of host_double_loader.cpp for Windows targets.
#include "tests/support/host_double_loader.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

namespace korvalin::testing {
namespace {

std::string LastErrorText(const char* what) {
  const DWORD code = GetLastError();
  char text[256] = {};
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                 nullptr, code, 0, text, sizeof text, nullptr);
  std::string message = std::string(what) + " (error " + std::to_string(code) + ")";
  if (n > 0) message += ": " + std::string(text, n);
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  return message;
}

}  // namespace

PluginLibrary::~PluginLibrary() {
  if (handle_ != nullptr) FreeLibrary(static_cast<HMODULE>(handle_));
}

bool PluginLibrary::Load(const std::string& path, std::string* error) {
  if (handle_ != nullptr) {
    FreeLibrary(static_cast<HMODULE>(handle_));
    handle_ = nullptr;
    main_ = nullptr;
  }
  HMODULE module = LoadLibraryA(path.c_str());
  if (module == nullptr) {
    *error = LastErrorText("LoadLibrary failed");
    return false;
  }
  FARPROC symbol = GetProcAddress(module, "REALPluginMain");
  if (symbol == nullptr) {
    *error = LastErrorText("no REALPluginMain");
    FreeLibrary(module);
    return false;
  }
  handle_ = module;
  main_ = reinterpret_cast<PluginMainFunction>(reinterpret_cast<void (*)()>(symbol));
  return true;
}

}  // namespace korvalin::testing
