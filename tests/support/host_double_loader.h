// Loading the plug-in the way a host does: open the shared library and find its entry point.
// The one part of the host double that calls the operating system's loader.
#pragma once

#include <string>

#include "host/host_interface.h"

namespace korvalin::testing {

class PluginLibrary {
 public:
  PluginLibrary() = default;
  ~PluginLibrary();
  PluginLibrary(const PluginLibrary&) = delete;
  PluginLibrary& operator=(const PluginLibrary&) = delete;

  // Load opens the library at |path| with every symbol bound now and finds REALPluginMain.
  // False, with the loader's message in *error, when either fails.
  bool Load(const std::string& path, std::string* error);

  // Main returns the entry point, or null before a successful Load.
  PluginMainFunction Main() const { return main_; }

 private:
  void* handle_ = nullptr;
  PluginMainFunction main_ = nullptr;
};

}  // namespace korvalin::testing
