// The Windows test program's own small harness: GoogleTest is not built for this target.
//
// A scenario is a function registered under a name with KORVALIN_SCENARIO. Each runs with a fresh
// host double that the loaded plug-in has registered itself with, and a fresh folder on disk. A
// scenario passes when none of its checks failed; every failed check prints one line naming its
// file, line, expression and the values compared.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host/host_interface.h"
#include "tests/support/file_bytes.h"
#include "tests/support/host_double.h"

namespace korvalin::windows_tests {

using testing::CallResult;
using testing::HostArg;
using testing::HostDouble;

// What the program was started with.
struct Settings {
  std::string programFolder;  // where the program, korvalin.dll and CPSW32.dll lie; ends with '\'
  std::string work;           // a folder for the scenarios' files; ends with '\'
  std::string interop;        // the interoperability folder, or empty; ends with '\'
  PluginMainFunction pluginMain = nullptr;
  void* pluginModule = nullptr;  // the loaded korvalin.dll (an HMODULE)
  bool cardLibraryLoadedByRegistration = false;  // CPSW32.dll was loaded after REALPluginMain
};

class Scenario {
 public:
  Scenario(const Settings& settings, std::string name);
  Scenario(const Scenario&) = delete;
  Scenario& operator=(const Scenario&) = delete;

  const Settings& settings() const { return settings_; }
  HostDouble& host() { return host_; }

  // Folder returns a new empty folder under the work folder, ending with '\'.
  std::string Folder(std::string_view label);

  bool Check(bool ok, const char* expression, const char* file, int line,
             const std::string& detail = {});
  bool failed() const { return failures_ > 0; }

  // Show gives a value as a check's message shows it: texts quoted, unprintable bytes as \xNN.
  static std::string Show(std::string_view text);
  static std::string Show(int64_t value) { return std::to_string(value); }
  static std::string Show(uint64_t value) { return std::to_string(value); }
  static std::string Show(int32_t value) { return std::to_string(value); }
  static std::string Show(uint32_t value) { return std::to_string(value); }
  static std::string Show(bool value) { return value ? "true" : "false"; }
  static std::string Show(const char* text) { return Show(std::string_view(text)); }
  static std::string Show(const std::string& text) { return Show(std::string_view(text)); }

 private:
  const Settings& settings_;
  std::string name_;
  HostDouble host_;
  int folders_ = 0;
  int failures_ = 0;
};

using ScenarioFunction = void (*)(Scenario&);

struct ScenarioEntry {
  const char* name;
  ScenarioFunction run;
};

std::vector<ScenarioEntry>& Scenarios();

struct ScenarioRegistrar {
  ScenarioRegistrar(const char* name, ScenarioFunction run) { Scenarios().push_back({name, run}); }
};

// ReadFileBytes reads a file whole; empty when it cannot be read (tests/support/file_bytes.h).
inline std::string ReadFileBytes(const std::string& path) { return testing::ReadFile(path); }
inline bool WriteFileBytes(const std::string& path, const std::string& bytes) {
  return testing::WriteFile(path, bytes);
}

}  // namespace korvalin::windows_tests

#define KORVALIN_CONCAT2(a, b) a##b
#define KORVALIN_CONCAT(a, b) KORVALIN_CONCAT2(a, b)
#define KORVALIN_SCENARIO_AT(name, fn, registrar)                                      \
  static void fn(::korvalin::windows_tests::Scenario& t);                              \
  static ::korvalin::windows_tests::ScenarioRegistrar registrar(name, &fn);            \
  static void fn([[maybe_unused]] ::korvalin::windows_tests::Scenario& t)
// KORVALIN_SCENARIO("name") { ... } defines a scenario; its body sees the Scenario as |t|.
#define KORVALIN_SCENARIO(name)                                                        \
  KORVALIN_SCENARIO_AT(name, KORVALIN_CONCAT(scenario_, __LINE__),                      \
                       KORVALIN_CONCAT(registrar_, __LINE__))

#define CHECK(cond) t.Check(static_cast<bool>(cond), #cond, __FILE__, __LINE__)
#define CHECK_EQ(actual, expected)                                                              \
  [&] {                                                                                         \
    const auto& a_ = (actual);                                                                  \
    const auto& e_ = (expected);                                                                \
    const bool ok_ = a_ == e_;                                                                  \
    return t.Check(ok_, #actual " == " #expected, __FILE__, __LINE__,                           \
                   ok_ ? std::string() : "got " + t.Show(a_) + ", expected " + t.Show(e_));      \
  }()
// CHECK_CALLED: the double ran the handler and saw no fault of the plug-in.
#define CHECK_CALLED(result) \
  t.Check((result).called && (result).error.empty(), #result " called", __FILE__, __LINE__, (result).error)
