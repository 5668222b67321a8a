#include "platform/folder_names.h"

#include <windows.h>

#include <string_view>

#include "platform/unicode.h"

namespace korvalin::platform {

bool OpensAnotherName(const char* path) {
  const WidePath wide(path);
  if (!wide.ok()) return false;
  const std::wstring_view full(wide.get());
  const size_t cut = full.find_last_of(L"\\/");
  const std::wstring_view name = cut == std::wstring_view::npos ? full : full.substr(cut + 1);
  // A wildcard would make the search a pattern; the portable rules leave none in a name.
  if (name.empty() || name.find_first_of(L"*?<>\"") != std::wstring_view::npos) return false;
  // The search matches a name by its long and its short form alike, and gives the long one.
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW(wide.get(), &found);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  return CompareStringOrdinal(found.cFileName, -1, name.data(), static_cast<int>(name.size()), TRUE) != CSTR_EQUAL;
}

}  // namespace korvalin::platform
