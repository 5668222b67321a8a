// Attachment names on Windows: the DLL writes every name so that its host, which lists and opens
// files through the ANSI code page (Windows-1252 here), opens each file under the name its
// listing shows: a character that code page holds exactly stays, any other becomes '_'. Package
// entries in Windows-1252 are written as their characters.
#include <windows.h>

#include <cstdio>
#include <initializer_list>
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

namespace {

// ShortNameOf gives the short (8.3) name that the folder |folder| gives a file named |name|, or
// the empty text where it gives none (8.3 names off).
std::string ShortNameOf(const std::string& folder, const std::string& name) {
  const std::string path = folder + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return {};
  std::fclose(f);
  char shortPath[MAX_PATH];
  const DWORD n = GetShortPathNameA(path.c_str(), shortPath, sizeof shortPath);
  std::remove(path.c_str());
  if (n == 0 || n >= sizeof shortPath) return {};
  const std::string full(shortPath, n);
  const std::string shortName = full.substr(full.find_last_of('\\') + 1);
  return shortName == name ? std::string() : shortName;
}

// The contents of every file of |folder|.
std::multiset<std::string> Contents(const std::string& folder) {
  std::multiset<std::string> contents;
  for (const std::string& name : ListW(WideAscii(folder))) contents.insert(ReadFileW(WideAscii(folder) + Wide(name)));
  return contents;
}

}  // namespace

// A part named as the short name of a file, one the call wrote or one the folder held, is
// numbered: the file that name opens keeps its content, and no part is lost.
KORVALIN_SCENARIO("names: RBDEMIMER never writes through a short name") {
  const std::string folder = t.Folder("short");
  const std::string shortName = ShortNameOf(folder, "compte-rendu-final.pdf");
  if (shortName.empty()) {
    std::printf("  (this folder gives no short names: nothing to check)\n");
    return;
  }
  const auto mail = [&](std::initializer_list<const char*> names) {
    std::string m = "Content-Type: multipart/mixed; boundary=\"B\"\r\n\r\n";
    int i = 0;
    for (const char* name : names) {
      m += std::string("--B\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"") +
           name + "\"\r\n\r\npart " + std::to_string(i++) + "\r\n";
    }
    return m + "--B--\r\n";
  };
  const auto unpack = [&](const std::string& into, const std::string& m) {
    return t.host().Call("RBDEMIMER", {HostArg::String(m), HostArg::String(into), HostArg::String(into),
                                       HostArg::String(into), HostArg::Integer(0)});
  };
  const CallResult both = unpack(folder, mail({"compte-rendu-final.pdf", shortName.c_str()}));
  CHECK_CALLED(both);
  CHECK_EQ(both.result, 0);
  CHECK_EQ(ReadFileA(folder + "compte-rendu-final.pdf"), std::string("part 0\r\n"));
  CHECK(Contents(folder) == (std::multiset<std::string>{"part 0\r\n", "part 1\r\n"}));

  // The folder held the file before the call.
  const std::string held = t.Folder("held");
  CHECK(WriteFileBytes(held + "compte-rendu-final.pdf", "ancien"));
  const CallResult later = unpack(held, mail({shortName.c_str()}));
  CHECK_CALLED(later);
  CHECK_EQ(later.result, 0);
  CHECK_EQ(ReadFileA(held + "compte-rendu-final.pdf"), std::string("ancien"));
  CHECK(Contents(held) == (std::multiset<std::string>{"ancien", "part 0\r\n"}));
}

// A package whose entries are a long name and its short name extracts both.
KORVALIN_SCENARIO("names: RBKorDecrypterPJ never writes through a short name") {
  const std::string folder = t.Folder("short-entries");
  const std::string shortName = ShortNameOf(folder, "compte-rendu-final.pdf");
  if (shortName.empty()) {
    std::printf("  (this folder gives no short names: nothing to check)\n");
    return;
  }
  const std::string keys = t.Folder("short-keys");
  for (const char* name : {"Master", kUser}) {
    CHECK(!korvalin::tools::MakeKey(keys, {.name = name, .keyLength = 1 << 16}).empty());
  }
  const std::string a = t.Folder("short-a"), b = t.Folder("short-b");
  CHECK(WriteFileBytes(a + "compte-rendu-final.pdf", "long"));
  CHECK(WriteFileBytes(b + shortName, "short"));
  const CallResult packed = t.host().Call(
      "RBKorvalinerPJ", {HostArg::String(a + "compte-rendu-final.pdf|" + b + shortName),
                         HostArg::String(folder + "envoi.koz"), HostArg::String(kUser), HostArg::String(keys),
                         HostArg::String(kTo), HostArg::Integer(1)});
  CHECK_EQ(packed.result, 0);
  const std::string out = t.Folder("short-out");
  const CallResult extracted = t.host().Call(
      "RBKorDecrypterPJ", {HostArg::String(folder + "envoi.koz"), HostArg::String(out), HostArg::String(keys)});
  CHECK_EQ(extracted.result, 0);
  CHECK_EQ(ReadFileA(out + "compte-rendu-final.pdf"), std::string("long"));
  CHECK(Contents(out) == (std::multiset<std::string>{"long", "short"}));
}
