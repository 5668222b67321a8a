// The Windows test program: loads korvalin.dll the way a REALbasic host does (LoadLibrary, then
// REALPluginMain with the host double's resolver) and runs every scenario against it.
//
//   korvalin_windows_tests.exe --work FOLDER [--interop FOLDER] [--only TEXT]
//
// FOLDER paths are Windows paths. The interop scenarios run only with --interop (see
// interop_test.cpp). The plug-in and the stand-in CPSW32.dll are taken from the
// program's own folder. Prints one line per scenario and closes with "N passed, N failed"; the
// exit status is 0 only when every scenario passed.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "tests/support/host_double_loader.h"
#include "tests/windows/check.h"

namespace {

using korvalin::windows_tests::Scenario;
using korvalin::windows_tests::Scenarios;
using korvalin::windows_tests::Settings;

std::string WithSeparator(std::string path) {
  if (!path.empty() && path.back() != '\\' && path.back() != '/') path += '\\';
  return path;
}

std::string ProgramFolder() {
  char path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string full(path, n);
  const size_t slash = full.find_last_of("\\/");
  return slash == std::string::npos ? std::string(".\\") : full.substr(0, slash + 1);
}

int Usage() {
  std::fprintf(stderr,
               "usage: korvalin_windows_tests.exe --work FOLDER [--interop FOLDER] [--only TEXT]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  Settings settings;
  std::string only;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 >= argc) return Usage();
    if (arg == "--work") {
      settings.work = WithSeparator(argv[++i]);
    } else if (arg == "--interop") {
      settings.interop = WithSeparator(argv[++i]);
    } else if (arg == "--only") {
      only = argv[++i];
    } else {
      return Usage();
    }
  }
  if (settings.work.empty()) return Usage();
  std::error_code ec;
  std::filesystem::create_directories(settings.work, ec);

  settings.programFolder = ProgramFolder();
  korvalin::testing::PluginLibrary plugin;
  std::string error;
  if (!plugin.Load(settings.programFolder + "korvalin.dll", &error)) {
    std::printf("cannot load korvalin.dll: %s\n", error.c_str());
    std::printf("0 passed, 1 failed\n");
    return 1;
  }
  settings.pluginMain = plugin.Main();
  settings.pluginModule = GetModuleHandleA("korvalin.dll");
  {
    // Registration alone must not bring the card library in: a signer loads it when it opens.
    korvalin::testing::HostDouble host;
    settings.pluginMain(korvalin::testing::HostDouble::Resolver());
    settings.cardLibraryLoadedByRegistration = GetModuleHandleA("CPSW32.dll") != nullptr;
  }

  // Static registration runs in no fixed order across files: run the scenarios by name.
  std::vector<korvalin::windows_tests::ScenarioEntry> scenarios = Scenarios();
  std::stable_sort(scenarios.begin(), scenarios.end(), [](const auto& a, const auto& b) {
    return std::strcmp(a.name, b.name) < 0;
  });

  int passed = 0;
  int failed = 0;
  int skipped = 0;
  for (const auto& entry : scenarios) {
    if (!only.empty() && std::strstr(entry.name, only.c_str()) == nullptr) continue;
    if (settings.interop.empty() && std::strncmp(entry.name, "interop:", 8) == 0) {
      ++skipped;  // these need the folder the Linux build filled
      continue;
    }
    std::printf("[ RUN  ] %s\n", entry.name);
    std::fflush(stdout);
    bool ok;
    {
      Scenario scenario(settings, entry.name);
      entry.run(scenario);
      ok = !scenario.failed();
    }
    std::printf("[ %s ] %s\n", ok ? " OK " : "FAIL", entry.name);
    std::fflush(stdout);
    (ok ? passed : failed)++;
  }
  if (skipped > 0) {
    std::printf("%d passed, %d failed, %d skipped\n", passed, failed, skipped);
  } else {
    std::printf("%d passed, %d failed\n", passed, failed);
  }
  return failed == 0 && passed > 0 ? 0 : 1;
}
