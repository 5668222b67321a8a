// Loading a shared library at run time and finding its exported operations.
//
// Windows libraries can export operations by ordinal only; POSIX libraries export names. Callers
// that must work on both ask LibrariesExportByOrdinal() and use FindLibraryOrdinal or
// FindLibraryExport accordingly.
#pragma once

#include <cstdint>

// The calling convention of operations exported by system and vendor libraries: __stdcall
// (WINAPI) on 32-bit Windows, the platform's default elsewhere.
#if defined(_WIN32)
#define KORVALIN_LIBRARY_CALL __stdcall
#else
#define KORVALIN_LIBRARY_CALL
#endif

namespace korvalin::platform {

// Any exported operation, before it is converted to its own signature.
using LibraryOperation = void (*)();

// LibrariesExportByOrdinal is true where vendor libraries are reached by ordinal (Windows).
constexpr bool LibrariesExportByOrdinal() {
#if defined(_WIN32)
  return true;
#else
  return false;
#endif
}

// SharedLibrary owns one reference to a loaded library and drops it on destruction. The
// operations found through it stay valid while it is open.
class SharedLibrary {
 public:
  SharedLibrary() = default;
  ~SharedLibrary() { Close(); }
  SharedLibrary(const SharedLibrary&) = delete;
  SharedLibrary& operator=(const SharedLibrary&) = delete;

  // Open loads the library at |path| with all its symbols bound now, from a place that whoever
  // controls the process's current folder cannot plant a library into:
  // - on Windows, a bare file name is looked for in the application's folder (the program's,
  //   not the plug-in's) and in the system folder only, never in the current folder or along
  //   PATH; a full path is loaded as it is;
  // - elsewhere, |path| must be absolute: a relative one is refused without being looked at.
  // Returns 0, or -1 when |path| is null, empty or refused or loading fails; any library held
  // before is closed first.
  [[nodiscard]] int Open(const char* path);

  // OpenSystem loads the system library |name| (a bare file name: "libcrypto.so.3",
  // "libcrypto-3.dll") from where the system keeps its libraries: the loader's own search on
  // POSIX, the application's folder and the system folder on Windows (never the current folder
  // or PATH). Returns 0, or -1 when |name| holds a separator or loading fails.
  [[nodiscard]] int OpenSystem(const char* name);

  // Close drops the reference; harmless when nothing is open.
  void Close();

  // KeepLoaded gives the reference up without dropping it: the library stays loaded until the
  // process ends, and what was found through it stays valid (for a library that keeps state of
  // its own from its first use on). The SharedLibrary holds nothing afterwards.
  void KeepLoaded() { handle_ = nullptr; }

  bool IsOpen() const { return handle_ != nullptr; }

  // FindExport returns the operation exported under |name|, or null.
  LibraryOperation FindExport(const char* name) const;

  // Find sets *operation to the export |name| as the type the caller declares it with; false
  // when the library has none.
  template <typename Operation>
  bool Find(const char* name, Operation* operation) const {
    *operation = reinterpret_cast<Operation>(FindExport(name));
    return *operation != nullptr;
  }

  // FindOrdinal returns the operation exported under |ordinal|, or null; always null where
  // libraries do not export by ordinal.
  LibraryOperation FindOrdinal(uint16_t ordinal) const;

 private:
  void* handle_ = nullptr;
};

}  // namespace korvalin::platform
