// Attachment names on Windows: the DLL writes every name of the shared table through the wide
// API, under the Unicode name its sender wrote; names the ANSI code page holds read the same
// through the ANSI API; package entries in Windows-1252 are written as their characters.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "platform/unicode.h"
#include "tests/support/name_cases.h"
#include "tests/windows/check.h"
#include "tests/windows/wide_files.h"
#include "tests/windows/windows_support.h"
#include "tools/key_maker.h"

using namespace korvalin::windows_tests;

KORVALIN_SCENARIO("names: RBDEMIMER writes every name as its sender wrote it, through the wide API") {
  const std::string folder = t.Folder("names");
  const std::wstring wide = WideAscii(folder);
  const CallResult r = t.host().Call(
      "RBDEMIMER", {HostArg::String(korvalin::testing::NameCasesMail()), HostArg::String(folder),
                    HostArg::String(folder), HostArg::String(folder), HostArg::Integer(0)});
  CHECK_CALLED(r);
  CHECK_EQ(r.result, 0);
  int i = 0;
  const std::vector<std::string> written = ListW(wide);
  for (const korvalin::testing::AttachmentNameCase& c : korvalin::testing::kAttachmentNameCases) {
    const std::string content = "part " + std::to_string(i++) + "\r\n";
    if (c.windowsCodePage != 0 && (c.windowsCodePage == korvalin::testing::kNoWindowsCodePage ||
                                   !IsValidCodePage(c.windowsCodePage))) {
      // The system cannot read this charset (Wine lacks some code pages that Windows has): the
      // part is still written, under the name its bytes give in Windows-1252.
      bool found = false;
      for (const std::string& name : written) found = found || ReadFileW(wide + Wide(name)) == content;
      t.Check(found, "the part of a charset the system lacks is written", __FILE__, __LINE__, c.what);
      continue;
    }
    t.Check(ReadFileW(wide + Wide(c.name)) == content, "the part is written under its name", __FILE__, __LINE__,
            c.what);
  }
  CHECK_EQ(written.size(), std::size(korvalin::testing::kAttachmentNameCases) + 1);
  // A French name reads the same through the ANSI API, as a host that lists its folders so sees it.
  FILE* ansi = std::fopen((folder + "r\xE9sultat.pdf").c_str(), "rb");
  CHECK(ansi != nullptr);
  if (ansi != nullptr) std::fclose(ansi);
}

KORVALIN_SCENARIO("names: package entries in Windows-1252 both ways") {
  const std::string folder = t.Folder("entries");
  const std::string keys = t.Folder("entry-keys");
  for (const char* name : {"Master", kUser}) {
    CHECK(!korvalin::tools::MakeKey(keys, {.name = name, .keyLength = 1 << 16}).empty());
  }
  // The host's paths are ANSI: "été €.txt" is Windows-1252 here, as the mail client names it.
  const std::string source = folder + "\xE9t\xE9 \x80.txt";
  FILE* f = std::fopen(source.c_str(), "wb");
  CHECK(f != nullptr);
  if (f != nullptr) {
    std::fputs("lettre", f);
    std::fclose(f);
  }
  const CallResult packed = t.host().Call(
      "RBKorvalinerPJ", {HostArg::String(source), HostArg::String(folder + "envoi.koz"),
                         HostArg::String(kUser), HostArg::String(keys), HostArg::String(kTo),
                         HostArg::Integer(1)});
  CHECK_EQ(packed.result, 0);
  CHECK(CreateDirectoryW((WideAscii(folder) + L"out").c_str(), nullptr));
  const CallResult extracted = t.host().Call(
      "RBKorDecrypterPJ", {HostArg::String(folder + "envoi.koz"), HostArg::String(folder + "out\\"),
                           HostArg::String(keys)});
  CHECK_EQ(extracted.result, 0);
  CHECK_EQ(ReadFileW(WideAscii(folder) + L"out\\\u00E9t\u00E9 \u20AC.txt"), std::string("lettre"));
  CHECK_EQ(ListW(WideAscii(folder) + L"out\\").size(), 1u);
}
