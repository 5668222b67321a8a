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

namespace korvalin::platform {

Utf8Arguments::Utf8Arguments(int argc, char** argv) {
#ifdef _WIN32
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide != nullptr) {
    for (int i = 0; i < count; ++i) {
      std::string utf8;
      std::wstring_view units(wide[i]);
      if (!WideToUtf8(units, &utf8)) {
        // Only an unpaired surrogate gives way; a whole pair beside it is a character.
        std::wstring mended(units);
        for (size_t k = 0; k < mended.size(); ++k) {
          const bool high = mended[k] >= 0xD800 && mended[k] <= 0xDBFF;
          const bool low = mended[k] >= 0xDC00 && mended[k] <= 0xDFFF;
          if (high && k + 1 < mended.size() && mended[k + 1] >= 0xDC00 && mended[k + 1] <= 0xDFFF) {
            ++k;  // a pair
          } else if (high || low) {
            mended[k] = 0xFFFD;
          }
        }
        (void)WideToUtf8(mended, &utf8);
      }
      strings_.push_back(std::move(utf8));
    }
    LocalFree(wide);
  }
  if (strings_.empty()) strings_.assign(argv, argv + argc);
#else
  strings_.assign(argv, argv + argc);
#endif
  for (std::string& s : strings_) pointers_.push_back(s.data());
  pointers_.push_back(nullptr);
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
  if (before != 0 && before != CP_UTF8 && SetConsoleOutputCP(CP_UTF8)) {
    std::atexit([] { SetConsoleOutputCP(before); });
  }
#elif defined(__GLIBC__)
  (void)mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}

void WriteMessage(std::FILE* stream, std::string_view text) {
#ifdef _WIN32
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  std::wstring wide;
  if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode) && Utf8ToWide(text, &wide)) {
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
