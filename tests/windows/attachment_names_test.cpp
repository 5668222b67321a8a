// Attachment names on Windows: the DLL writes every name so that its host, which lists and opens
// files through the ANSI code page (Windows-1252 here), opens each file under the name its
// listing shows: a character that code page holds exactly stays, any other becomes '_'. Package
// entries in Windows-1252 are written as their characters.
#include <windows.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "platform/unicode.h"
#include "tests/support/name_cases.h"
#include "tests/windows/check.h"
#include "tests/windows/wide_files.h"
#include "tests/windows/windows_support.h"
#include "tools/key_maker.h"

using namespace korvalin::windows_tests;

namespace {

// HeldByAnsi says whether every character of the UTF-8 |name| has a byte of its own in the ANSI
// code page, with no best fit.
bool HeldByAnsi(const std::string& name) {
  const std::wstring wide = Wide(name);
  BOOL defaulted = FALSE;
  char bytes[1024];
  const int n = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, wide.data(), static_cast<int>(wide.size()),
                                    bytes, sizeof bytes, nullptr, &defaulted);
  return n > 0 && !defaulted;
}

// ListA gives every file name of |folder| (ASCII, ending with '\') as the host's ANSI listing
// shows it.
std::vector<std::string> ListA(const std::string& folder) {
  std::vector<std::string> names;
  WIN32_FIND_DATAA found;
  const HANDLE search = FindFirstFileA((folder + "*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return names;
  do {
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) names.push_back(found.cFileName);
  } while (FindNextFileA(search, &found));
  FindClose(search);
  return names;
}

// ReadFileA gives the content of a file opened through the ANSI API, or "(missing)".
std::string ReadFileA(const std::string& path) {
  std::string bytes;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return "(missing)";
  char piece[4096];
  for (size_t n; (n = std::fread(piece, 1, sizeof piece, f)) > 0;) bytes.append(piece, n);
  std::fclose(f);
  return bytes;
}

// Unpacks the mail of |cases| with RBDEMIMER into a fresh folder and checks what the host finds:
// every name its ANSI listing shows opens through the ANSI API, each part is in exactly one of
// those files, and a name the code page holds whole is written as it is. Returns the folder.
template <size_t N>
std::string UnpackForTheHost(Scenario& t, const char* name,
                      const korvalin::testing::AttachmentNameCase (&cases)[N]) {
  const std::string folder = t.Folder(name);
  const CallResult r = t.host().Call(
      "RBDEMIMER", {HostArg::String(korvalin::testing::NameCasesMail(cases)), HostArg::String(folder),
                    HostArg::String(folder), HostArg::String(folder), HostArg::Integer(0)});
  CHECK_CALLED(r);
  CHECK_EQ(r.result, 0);
  if (!r.called) return folder;
  std::multiset<std::string> contents;
  const std::vector<std::string> listed = ListA(folder);
  for (const std::string& file : listed) {
    const std::string content = ReadFileA(folder + file);
    t.Check(content != "(missing)", "a name the ANSI listing shows opens", __FILE__, __LINE__, file.c_str());
    contents.insert(content);
  }
  CHECK_EQ(ListW(WideAscii(folder)).size(), listed.size());
  CHECK_EQ(listed.size(), N + 1);
  int i = 0;
  for (const korvalin::testing::AttachmentNameCase& c : cases) {
    const std::string content = "part " + std::to_string(i++) + "\r\n";
    t.Check(contents.count(content) == 1, "the part is in one file the host opens", __FILE__, __LINE__, c.what);
    if (HeldByAnsi(c.name)) {
      t.Check(ReadFileW(WideAscii(folder) + Wide(c.name)) == content, "the part is written under its name",
              __FILE__, __LINE__, c.what);
    }
  }
  return folder;
}

}  // namespace

KORVALIN_SCENARIO("names: RBDEMIMER writes names its ANSI host opens as its listing shows them") {
  const std::string folder = UnpackForTheHost(t, "names", korvalin::testing::kAttachmentNameCases);
  // A French name stays whole, and the name of a script the code page lacks is not left empty.
  CHECK_EQ(ReadFileA(folder + "r\xE9sultat.pdf"), std::string("part 0\r\n"));
  CHECK_EQ(ReadFileA(folder + "__.pdf"), std::string("part 17\r\n"));  // 資料.pdf, the Shift_JIS case
}

// Look-alikes of a path, invisible characters, characters Windows refuses and superscript
// device names: no second "..", no path, no stream, no device, no name lost.
KORVALIN_SCENARIO("names: RBDEMIMER writes hostile names plain") {
  const std::string folder = UnpackForTheHost(t, "hostile", korvalin::testing::kHostileNameCases);
  for (const korvalin::testing::AttachmentNameCase& c : korvalin::testing::kHostileNameCases) {
    t.Check(ReadFileW(WideAscii(folder) + Wide(c.name)) != "(missing)", "written under its plain name",
            __FILE__, __LINE__, c.what);
  }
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
