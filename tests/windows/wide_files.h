// The scenarios' own look at files through the wide API, past the library: what a Windows user
// would find in a folder, under its Unicode name.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/unicode.h"

namespace korvalin::windows_tests {

inline std::wstring Wide(const std::string& utf8) {
  std::wstring wide;
  (void)korvalin::platform::Utf8ToWide(utf8, &wide);
  return wide;
}

// The scenarios' folders are ASCII: the same path in UTF-8, in ANSI and in UTF-16.
inline std::wstring WideAscii(const std::string& ascii) {
  return std::wstring(ascii.begin(), ascii.end());
}

// ReadFileW gives the content of a file, or "(missing)".
inline std::string ReadFileW(const std::wstring& path) {
  std::string bytes;
  FILE* f = _wfopen(path.c_str(), L"rb");
  if (f == nullptr) return "(missing)";
  char piece[4096];
  for (size_t n; (n = std::fread(piece, 1, sizeof piece, f)) > 0;) bytes.append(piece, n);
  std::fclose(f);
  return bytes;
}

// ListW gives every file name of a folder (ending with '\'), in UTF-8.
inline std::vector<std::string> ListW(const std::wstring& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW((folder + L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    std::string name;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
        korvalin::platform::WideToUtf8(found.cFileName, &name)) {
      names.push_back(name);
    }
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return names;
}

}  // namespace korvalin::windows_tests
