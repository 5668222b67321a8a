// Tests of the plug-in go the way a host goes: load the built library, call REALPluginMain with
// the double's resolver, then call what it registered.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tests/support/host_double.h"
#include "tests/support/host_double_loader.h"

namespace korvalin::testing {

// LoadedPlugin returns the entry point of the built plug-in, loading it on first use; null (with
// a test failure) when it cannot be loaded.
inline PluginMainFunction LoadedPlugin() {
  static PluginLibrary library;
  static bool tried = false;
  static std::string error;
  if (!tried) {
    tried = true;
    if (!library.Load(KORVALIN_PLUGIN_PATH, &error)) error = "cannot load the plug-in: " + error;
  }
  EXPECT_NE(library.Main(), nullptr) << error;
  return library.Main();
}

// PluginTest gives each test a fresh host double that the plug-in has registered itself with.
class PluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    PluginMainFunction main = LoadedPlugin();
    ASSERT_NE(main, nullptr);
    main(HostDouble::Resolver());
  }

  HostDouble host_;
};

}  // namespace korvalin::testing
