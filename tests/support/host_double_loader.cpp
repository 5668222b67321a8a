/*
 * Opens a plug-in library and keeps the address of its REALPluginMain, closing the library on
 * destruction, before another load or when that symbol is missing.
 */
#include "tests/support/host_double_loader.h"

#include <dlfcn.h>

namespace korvalin::testing {

PluginLibrary::~PluginLibrary() {
  if (handle_ != nullptr) dlclose(handle_);
}

bool PluginLibrary::Load(const std::string& path, std::string* error) {
  if (handle_ != nullptr) {
    dlclose(handle_);
    handle_ = nullptr;
    // The old address points into the library just closed, so it is cleared before anything can
    // fail.
    main_ = nullptr;
  }
  handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle_ == nullptr) {
    const char* why = dlerror();
    *error = why != nullptr ? why : "dlopen failed";
    return false;
  }
  void* symbol = dlsym(handle_, "REALPluginMain");
  if (symbol == nullptr) {
    const char* why = dlerror();
    *error = why != nullptr ? why : "no REALPluginMain";
    dlclose(handle_);
    handle_ = nullptr;
    return false;
  }
  main_ = reinterpret_cast<PluginMainFunction>(symbol);
  return true;
}

}  // namespace korvalin::testing
