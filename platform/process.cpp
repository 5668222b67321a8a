/*
 * Adapts a command's process to its system: arguments, stream modes, allocation and messages to a
 * person. On Windows it goes through the wide-character and console calls, falling back to the
 * plain C route when these fail; elsewhere bytes pass unchanged. The console code page set at
 * start-up is put back at exit.
 */
#include "platform/process.h"

#include <cstdlib>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <shellapi.h>

#include "platform/unicode.h"
#elif defined(__GLIBC__)
#include <malloc.h>
#endif
#ifndef _WIN32
#include <unistd.h>
#endif

namespace korvalin::platform {

Utf8Arguments::Utf8Arguments(int argc, char** argv) {
#ifdef _WIN32
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide != nullptr) {
    for (int i = 0; i < count; ++i) strings_.push_back(WideToUtf8Mended(wide[i]));
    LocalFree(wide);
  }
  // Without a wide command line, the runtime's own |argv| serves.
  if (strings_.empty()) strings_.assign(argv, argv + argc);
#else
  strings_.assign(argv, argv + argc);
#endif
  // Pointers are taken once strings_ is complete, since its growth could move the strings. The
  // closing null is not counted by argc(): two arguments give three pointers.
  for (std::string& s : strings_) pointers_.push_back(s.data());
  pointers_.push_back(nullptr);
}

bool IsSystemHelpSwitch(std::string_view word) {
#ifdef _WIN32
  return word == "/?";
#else
  (void)word;
  return false;
#endif
}

void PrepareProcess() {
#ifdef _WIN32
  (void)_setmode(_fileno(stdin), _O_BINARY);
  (void)_setmode(_fileno(stdout), _O_BINARY);
  (void)_setmode(_fileno(stderr), _O_BINARY);
  // What the command prints in UTF-8 (help, listings) is shown as UTF-8 by a console; the
  // console's own code page comes back when the command ends, for what runs after it.
  static UINT before = 0;
  before = GetConsoleOutputCP();
  // |before| is static so that the captureless exit handler can read it.
  if (before != 0 && before != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
    std::atexit([] { SetConsoleOutputCP(before); });
  }
#elif defined(__GLIBC__)
  (void)mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}

bool IsTerminal(std::FILE* stream) {
#ifdef _WIN32
  return _isatty(_fileno(stream)) != 0;
#else
  return ::isatty(::fileno(stream)) == 1;
#endif
}

void WriteMessage(std::FILE* stream, std::string_view text) {
#ifdef _WIN32
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  std::wstring wide;
  // GetConsoleMode fails for a pipe or file, which sends those to fwrite below.
  if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) && Utf8ToWide(text, &wide)) {
    // WriteConsoleW bypasses the stream's buffer, so earlier text must leave first to keep its
    // order.
    std::fflush(stream);
    DWORD written = 0;
    if (WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr)) {
      return;
    }
  }
#endif
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

}  // namespace korvalin::platform
