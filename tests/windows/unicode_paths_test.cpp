// Paths on Windows: the conversions of the platform layer, and the DLL and the libraries writing,
// reading and extracting under folders whose names are not ASCII, checked with the wide API.
#include <windows.h>
// windows.h names ReplaceFile as a macro for ReplaceFileA, which would hide the platform layer's.
#undef ReplaceFile

#include <cerrno>
#include <cstdio>
#include <string>

#include "attachments/attachments.h"
#include "platform/dir.h"
#include "platform/file_io.h"
#include "platform/unicode.h"
#include "tests/windows/check.h"
#include "tests/windows/wide_files.h"
#include "tests/windows/windows_support.h"
#include "tools/key_maker.h"

namespace {

using namespace korvalin::windows_tests;
using korvalin::platform::WidePath;

bool IsFileW(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

bool WriteFileW(const std::wstring& path, const std::string& bytes) {
  FILE* f = _wfopen(path.c_str(), L"wb");
  if (f == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && ok;
}

// Keys made in an ASCII folder (the key maker is a test tool) and moved under a name that is not.
bool MakeKeysAt(Scenario& t, const std::wstring& wanted) {
  const std::string keys = t.Folder("keys");
  for (const char* name : {"Master", kUser}) {
    if (korvalin::tools::MakeKey(keys, {.name = name, .keyLength = 1 << 16}).empty()) return false;
  }
  std::wstring from = WideAscii(keys);
  from.pop_back();
  return MoveFileW(from.c_str(), wanted.c_str()) != 0;
}

}  // namespace

KORVALIN_SCENARIO("unicode: UTF-8 and UTF-16, strictly, and the ANSI code page") {
  using korvalin::platform::AnsiToUtf8;
  using korvalin::platform::Utf8ToAnsi;
  using korvalin::platform::Utf8ToWide;
  using korvalin::platform::WideToUtf8;
  struct Case {
    const char* utf8;
    const wchar_t* wide;  // null: not UTF-8
  };
  const Case cases[] = {
      {"", L""},
      {"r\xC3\xA9sultat.txt", L"r\u00E9sultat.txt"},
      {"\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82", L"\u041F\u0440\u0438\u0432\u0435\u0442"},
      {"\xE7\xB5\x90\xE6\x9E\x9C", L"\u7D50\u679C"},
      {"\xF0\x9D\x84\x9E", L"\U0001D11E"},  // beyond the BMP: a surrogate pair
      {"r\xE9sultat", nullptr},             // Windows-1252, not UTF-8
      {"\xC3", nullptr},                    // cut short
      {"\xC0\xAF", nullptr},                // overlong '/'
      {"\xED\xA0\x80", nullptr},            // an encoded surrogate
      {"\xF4\x90\x80\x80", nullptr},        // beyond U+10FFFF
      {"\xFF", nullptr},
  };
  for (const Case& c : cases) {
    std::wstring wide = L"old";
    const bool converted = Utf8ToWide(c.utf8, &wide);
    t.Check(converted == (c.wide != nullptr), "Utf8ToWide accepts exactly UTF-8", __FILE__,
            __LINE__, Scenario::Show(c.utf8));
    if (c.wide == nullptr) {
      CHECK(wide.empty());
      CHECK(!WidePath(c.utf8).ok());
      continue;
    }
    CHECK(wide == c.wide);
    std::string back;
    CHECK(WideToUtf8(wide, &back));
    CHECK_EQ(back, std::string(c.utf8));
  }
  std::string utf8 = "old";
  CHECK(!WideToUtf8(std::wstring(1, static_cast<wchar_t>(0xD800)), &utf8));
  CHECK(utf8.empty());
  CHECK(!WidePath(static_cast<const char*>(nullptr)).ok());
  // Mended: only an unpaired surrogate becomes U+FFFD; a whole pair beside one keeps its character.
  using korvalin::platform::WideToUtf8Mended;
  const wchar_t loneHigh[] = {L'a', 0xD800, L'b', 0};
  const wchar_t pairThenLoneLow[] = {0xD834, 0xDD1E, 0xDC00, 0};
  CHECK_EQ(WideToUtf8Mended(loneHigh), std::string("a\xEF\xBF\xBD" "b"));
  CHECK_EQ(WideToUtf8Mended(pairThenLoneLow), std::string("\xF0\x9D\x84\x9E\xEF\xBF\xBD"));
  CHECK_EQ(WideToUtf8Mended(L"r\u00E9sultat"), std::string("r\xC3\xA9sultat"));

  // A French workstation's code page.
  CHECK_EQ(static_cast<uint32_t>(GetACP()), 1252u);
  CHECK(AnsiToUtf8("r\xE9sultats \x80\x92", &utf8));
  CHECK_EQ(utf8, std::string("r\xC3\xA9sultats \xE2\x82\xAC\xE2\x80\x99"));
  std::string ansi;
  CHECK(Utf8ToAnsi(utf8, &ansi));
  CHECK_EQ(ansi, std::string("r\xE9sultats \x80\x92"));
  // No '?' in place of a character the code page lacks, and no guess at bytes that are not UTF-8.
  CHECK(!Utf8ToAnsi("\xD0\x9F", &ansi));
  CHECK(!Utf8ToAnsi("\xE9", &ansi));
  CHECK(ansi.empty());
}

// The host hands its paths in the ANSI code page: the DLL finds and makes the right names.
KORVALIN_SCENARIO("unicode: the DLL's paths in the ANSI code page") {
  const std::string base = t.Folder("ansi");
  const std::wstring wideBase = WideAscii(base);
  CHECK(MakeKeysAt(t, wideBase + L"cl\u00E9s"));
  const std::string keys = base + "cl\xE9s\\";
  CHECK(CreateDirectoryW((wideBase + L"r\u00E9sultats").c_str(), nullptr));
  CHECK(CreateDirectoryW((wideBase + L"r\u00E9sultats\\re\u00E7u").c_str(), nullptr));
  const std::string results = base + "r\xE9sultats\\";

  // A message: the key files are found, locked and advanced under "clés".
  const CallResult sealed = Encrypt(t, keys, "Bonjour\r\n");
  CHECK_EQ(sealed.result, 0);
  const CallResult opened = Decrypt(t, keys, sealed.Ref("resultat").bytes);
  CHECK_EQ(opened.result, 0);
  CHECK_EQ(opened.Ref("resultat").bytes, std::string("Bonjour\r\n"));

  // A package: packed from "résultats\lettre é.txt", written, translated, extracted.
  CHECK(WriteFileW(wideBase + L"r\u00E9sultats\\lettre \u00E9.txt", "Lettre\r\n"));
  const CallResult packed = t.host().Call(
      "RBKorvalinerPJ", {HostArg::String(results + "lettre \xE9.txt"),
                         HostArg::String(results + "envoi \xE9t\xE9.koz"), HostArg::String(kUser),
                         HostArg::String(keys), HostArg::String(kTo), HostArg::Integer(2)});
  CHECK_EQ(packed.result, 0);
  CHECK(IsFileW(wideBase + L"r\u00E9sultats\\envoi \u00E9t\u00E9.koz"));
  const CallResult translated = t.host().Call(
      "RBTranslationPJ", {HostArg::String(results + "envoi \xE9t\xE9.koz"),
                          HostArg::String(results + "copie \xE0 lire.koz"), HostArg::String(keys),
                          HostArg::String(kUser)});
  CHECK_EQ(translated.result, 0);
  CHECK(IsFileW(wideBase + L"r\u00E9sultats\\copie \u00E0 lire.koz"));
  const CallResult extracted = t.host().Call(
      "RBKorDecrypterPJ", {HostArg::String(results + "copie \xE0 lire.koz"),
                           HostArg::String(results + "re\xE7u\\"), HostArg::String(keys)});
  CHECK_EQ(extracted.result, 0);
  // (The entry's own name is the package's business: only the folders are looked at here.)
  WIN32_FIND_DATAW found;
  const HANDLE search =
      FindFirstFileW((wideBase + L"r\u00E9sultats\\re\u00E7u\\*.txt").c_str(), &found);
  CHECK(search != INVALID_HANDLE_VALUE);
  if (search != INVALID_HANDLE_VALUE) {
    CHECK_EQ(ReadFileW(wideBase + L"r\u00E9sultats\\re\u00E7u\\" + found.cFileName),
             std::string("Lettre\r\n"));
    FindClose(search);
  }

  // A mail unpacked into "résultats\courrier".
  CHECK(CreateDirectoryW((wideBase + L"r\u00E9sultats\\c\u00F4urrier").c_str(), nullptr));
  const std::string folder = results + "c\xF4urrier\\";
  const CallResult mail = t.host().Call(
      "RBDEMIMER", {HostArg::String("Content-Type: text/plain\r\n\r\nBonjour\r\n"),
                    HostArg::String(folder), HostArg::String(folder), HostArg::String(folder),
                    HostArg::Integer(0)});
  CHECK_EQ(mail.result, 0);
  CHECK(IsFileW(wideBase + L"r\u00E9sultats\\c\u00F4urrier\\corps.txt"));
}

// The libraries take UTF-8 paths: names the ANSI code page cannot hold, and long paths.
KORVALIN_SCENARIO("unicode: the libraries' paths in UTF-8") {
  using namespace korvalin::platform;
  const std::string base = t.Folder("utf8");
  const std::wstring wideBase = WideAscii(base);
  const std::string cyrillic = base + "\xD0\xA0\xD0\xB5\xD0\xB7\xD1\x83\xD0\xBB\xD1\x8C\xD1\x82\xD0\xB0\xD1\x82";
  const std::string cjk = cyrillic + "\\\xE7\xB5\x90\xE6\x9E\x9C";
  CHECK_EQ(MakeFolder(cyrillic), 0);
  CHECK_EQ(MakeFolder(cjk), 0);
  // A failed call of the Windows API leaves its cause in errno, for the command's words.
  errno = 0;
  CHECK_EQ(MakeFolder(cyrillic), -1);
  CHECK_EQ(errno, EEXIST);
  errno = 0;
  CHECK_EQ(MoveFileNoReplace(cjk + "\\missing", cjk + "\\there"), -1);
  CHECK_EQ(errno, ENOENT);
  errno = 0;
  CHECK_EQ(ReplaceFile((cjk + "\\missing").c_str(), (cjk + "\\there").c_str()), -1);
  CHECK_EQ(errno, ENOENT);
  const std::wstring wideCjk = Wide(cjk);
  CHECK(GetFileAttributesW(wideCjk.c_str()) & FILE_ATTRIBUTE_DIRECTORY);

  const std::string file = cjk + "\\r\xC3\xA9sultat \xE2\x82\xAC.txt";
  const auto* bytes = reinterpret_cast<const uint8_t*>("contenu");
  CHECK(WriteWholeFile(file.c_str(), bytes, 7, Existing::kRefuse) == WriteResult::kWritten);
  CHECK_EQ(ReadFileW(wideCjk + L"\\r\u00E9sultat \u20AC.txt"), std::string("contenu"));
  CHECK(WriteWholeFile(file.c_str(), bytes, 3, Existing::kRefuse) == WriteResult::kAlreadyExists);
  CHECK(WriteFileReplacing(file.c_str(), bytes, 3) == WriteResult::kWritten);
  std::unique_ptr<uint8_t[]> read;
  size_t size = 0;
  CHECK(ReadWholeFile(file.c_str(), 100, &read, &size) == ReadResult::kRead);
  CHECK_EQ(std::string(reinterpret_cast<const char*>(read.get()), size), std::string("con"));
  FILE* stream = OpenFile(file.c_str(), "rb");
  CHECK(stream != nullptr);
  if (stream != nullptr) std::fclose(stream);
  std::string made;
  CHECK_EQ(MakePrivateFolder(cjk, &made), 0);
  CHECK(GetFileAttributesW(Wide(made).c_str()) & FILE_ATTRIBUTE_DIRECTORY);
  CHECK_EQ(MoveFileNoReplace(file, made + "d\xC3\xA9plac\xC3\xA9"), 0);
  CHECK(IsFileW(Wide(made) + L"d\u00E9plac\u00E9"));
  CHECK_EQ(RemoveFile((made + "d\xC3\xA9plac\xC3\xA9").c_str()), 0);
  // A name that is not UTF-8 names no file: the call fails, it makes no other name.
  CHECK(WriteWholeFile((cjk + "\\r\xE9sultat").c_str(), bytes, 3, Existing::kRefuse) ==
        WriteResult::kCannotCreate);
  CHECK(OpenFile((cjk + "\\r\xE9sultat").c_str(), "wb") == nullptr);

  // A package extracted into the Cyrillic and CJK folder, from keys there too.
  CHECK(MakeKeysAt(t, wideCjk + L"\\\u043A\u043B\u044E\u0447\u0438"));
  const std::string keys = cjk + "\\\xD0\xBA\xD0\xBB\xD1\x8E\xD1\x87\xD0\xB8\\";
  CHECK(WriteFileW(wideCjk + L"\\scan.bin", std::string(5000, '\x7F')));
  const std::string package = cjk + "\\envoi.koz";
  CHECK(korvalin::EncryptAttachments((cjk + "\\scan.bin").c_str(), package.c_str(), kUser,
                                     keys.c_str(), "", 2, 0) == 0);
  CHECK(korvalin::ExtractAttachments(package.c_str(), made.c_str(), keys.c_str(), 0) == 0);
  CHECK_EQ(ReadFileW(Wide(made) + L"scan.bin"), std::string(5000, '\x7F'));

  // A path longer than MAX_PATH.
  std::string deep = cyrillic;
  for (int i = 0; i < 12; ++i) {
    deep += "\\dossier-\xC3\xA9-" + std::string(20, 'a' + i);
    CHECK_EQ(MakeFolder(deep), 0);
  }
  CHECK(deep.size() > MAX_PATH);
  const std::string distant = deep + "\\fichier.txt";
  CHECK(WriteWholeFile(distant.c_str(), bytes, 7, Existing::kRefuse) == WriteResult::kWritten);
  CHECK(ReadWholeFile(distant.c_str(), 100, &read, &size) == ReadResult::kRead);
  CHECK_EQ(size, size_t{7});
}
