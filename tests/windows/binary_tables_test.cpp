// What the built DLLs show the Windows loader: korvalin.dll exports REALPluginMain alone and
// imports only Windows' own DLLs (the compiler's runtime is linked in, and the card library is
// loaded only when a signer opens); the stand-in CPSW32.dll exports its ten operations by
// ordinal only, as the vendor's does.
#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "signature/card_library.h"
#include "tests/windows/check.h"

namespace {

struct ImageTables {
  bool valid = false;
  std::vector<std::string> exportNames;
  std::vector<DWORD> exportOrdinals;  // ordinals with an address
  std::vector<std::string> imports;   // DLL names, upper case
};

std::string Upper(std::string s) {
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// ReadTables walks the export and import directories of a loaded module's image.
ImageTables ReadTables(HMODULE module) {
  ImageTables t;
  if (module == nullptr) return t;
  const auto* base = reinterpret_cast<const uint8_t*>(module);
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
  if (dos->e_magic != IMAGE_DOS_SIGNATURE) return t;
  const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS32*>(base + dos->e_lfanew);
  if (nt->Signature != IMAGE_NT_SIGNATURE ||
      nt->OptionalHeader.Magic != IMAGE_NT_OPTIONAL_HDR32_MAGIC) {
    return t;
  }
  t.valid = true;
  const IMAGE_DATA_DIRECTORY& exportDir =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
  if (exportDir.VirtualAddress != 0) {
    const auto* ex = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + exportDir.VirtualAddress);
    const auto* names = reinterpret_cast<const DWORD*>(base + ex->AddressOfNames);
    for (DWORD i = 0; i < ex->NumberOfNames; ++i) {
      t.exportNames.emplace_back(reinterpret_cast<const char*>(base + names[i]));
    }
    const auto* functions = reinterpret_cast<const DWORD*>(base + ex->AddressOfFunctions);
    for (DWORD i = 0; i < ex->NumberOfFunctions; ++i) {
      if (functions[i] != 0) t.exportOrdinals.push_back(ex->Base + i);
    }
  }
  const IMAGE_DATA_DIRECTORY& importDir =
      nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
  if (importDir.VirtualAddress != 0) {
    for (const auto* d = reinterpret_cast<const IMAGE_IMPORT_DESCRIPTOR*>(base + importDir.VirtualAddress);
         d->Name != 0; ++d) {
      t.imports.push_back(Upper(reinterpret_cast<const char*>(base + d->Name)));
    }
  }
  return t;
}

// The DLLs every Windows installation has; nothing else may be imported.
const char* const kSystemDlls[] = {"KERNEL32.DLL", "USER32.DLL", "GDI32.DLL", "MSVCRT.DLL",
                                   "ADVAPI32.DLL", "NORMALIZ.DLL"};

}  // namespace

KORVALIN_SCENARIO("binary tables: korvalin.dll exports REALPluginMain alone") {
  const ImageTables tables = ReadTables(static_cast<HMODULE>(t.settings().pluginModule));
  CHECK(tables.valid);
  CHECK_EQ(tables.exportNames.size(), 1u);
  if (!tables.exportNames.empty()) CHECK_EQ(tables.exportNames[0], "REALPluginMain");
  CHECK_EQ(tables.exportOrdinals.size(), 1u);
}

KORVALIN_SCENARIO("binary tables: korvalin.dll imports only Windows' own DLLs") {
  const ImageTables tables = ReadTables(static_cast<HMODULE>(t.settings().pluginModule));
  CHECK(tables.valid);
  CHECK(!tables.imports.empty());
  for (const std::string& dll : tables.imports) {
    const bool system = std::find(std::begin(kSystemDlls), std::end(kSystemDlls), dll) !=
                        std::end(kSystemDlls);
    t.Check(system, "imported DLL is one of Windows' own", __FILE__, __LINE__, dll);
  }
  // Loading and registering has not brought the card library in; a signer loads it on demand.
  CHECK(!t.settings().cardLibraryLoadedByRegistration);
}

KORVALIN_SCENARIO("binary tables: the stand-in CPSW32.dll exports its ten operations by ordinal only") {
  const std::string path = t.settings().programFolder + korvalin::kCardLibraryWindowsName;
  HMODULE card = LoadLibraryA(path.c_str());
  CHECK(card != nullptr);
  if (card == nullptr) return;
  const ImageTables tables = ReadTables(card);
  CHECK(tables.exportNames.empty());
  const std::vector<DWORD> expected = {1, 2, 4, 14, 18, 34, 35, 36, 38, 42};
  CHECK(tables.exportOrdinals == expected);
  for (DWORD ordinal : expected) {
    t.Check(GetProcAddress(card, MAKEINTRESOURCEA(ordinal)) != nullptr,
            "GetProcAddress by ordinal", __FILE__, __LINE__, std::to_string(ordinal));
  }
  CHECK(GetProcAddress(card, "CardOrdinal1") == nullptr);
  FreeLibrary(card);
}
