// Files that travel between the Linux and the Windows builds. tools/windows.sh lays out the
// interoperability folder, one sub-folder per side that made the files:
//   <side>\keys\            a key folder (Clefs\Master.<yy>, Clefs\Dupont.<yy>)
//   <side>\message\plain.txt       a message text
//   <side>\message\encrypted.txt   that text encrypted for the destinations below
//   <side>\package\files\        the files of a package
//   <side>\package\package.koz    those files packed, LZO-compressed and encrypted
// The Linux side is made by the Linux korvalin command before this program runs; this program
// reads it, then makes the Windows side, which the Linux command reads afterwards.
#include <filesystem>
#include <string>
#include <vector>

#include "tests/windows/check.h"
#include "tests/windows/windows_support.h"
#include "tools/key_maker.h"

namespace {

using namespace korvalin::windows_tests;

constexpr char kParam[] = "ID=4711;interop";

// The message both sides send: accents of Windows-1252 and CR LF line ends.
std::string InteropMessage() {
  return "Bonjour docteur,\r\nR\xE9sultats de l'h\xE9mogramme : normaux.\r\n\xC0 bient\xF4t\r\n";
}

// WindowsSideKeys returns the key folder of the Windows side, made on first use.
std::string WindowsSideKeys(Scenario& t) {
  const std::string keys = t.settings().interop + "windows\\keys\\";
  std::error_code ec;
  if (!std::filesystem::exists(keys + korvalin::kKeySubfolder, ec)) {
    t.Check(!korvalin::tools::MakeKey(keys, {.name = korvalin::kMasterKeyName, .keyLength = 1 << 20}).empty(),
            "the Windows side's master key is made", __FILE__, __LINE__);
    t.Check(!korvalin::tools::MakeKey(keys, {.name = kUser, .keyLength = 1 << 20}).empty(),
            "the Windows side's user key is made", __FILE__, __LINE__);
  }
  return keys;
}

// The files each side packs (the Linux side makes its own of the same names).
const char* const kPackageFiles[] = {"lettre.txt", "scan.bin"};

std::string WindowsPackageFile(const std::string& name) {
  if (name == "lettre.txt") return "Lettre de liaison\r\nCordialement\r\n";
  std::string bytes;
  for (int i = 0; i < 50000; ++i) bytes += static_cast<char>((i * 7) % 251);
  return bytes;
}

}  // namespace

KORVALIN_SCENARIO("interop: a message encrypted by the Linux build decrypts on Windows") {
  const std::string side = t.settings().interop + "linux\\";
  const std::string keys = side + "keys\\";
  const std::string plain = ReadFileBytes(side + "message\\plain.txt");
  const std::string encrypted = ReadFileBytes(side + "message\\encrypted.txt");
  CHECK_EQ(plain, InteropMessage());
  if (!CHECK(!encrypted.empty())) return;
  const CallResult r = DecryptParam(t, keys, encrypted);
  CHECK_CALLED(r);
  CHECK_EQ(r.result, 0);
  CHECK_EQ(r.Ref("resultat").bytes, plain);
  CHECK_EQ(r.Ref("param").bytes, DestinationsBlock() + kParam);
}

KORVALIN_SCENARIO("interop: a key folder and a message made on Windows, for the Linux build") {
  const std::string side = t.settings().interop + "windows\\";
  const std::string keys = WindowsSideKeys(t);
  std::error_code ec;
  std::filesystem::create_directories(side + "message", ec);
  CHECK(!ec);
  std::vector<HostArg> args = EncryptArgs(keys, InteropMessage());
  args.push_back(HostArg::String(kParam));
  const CallResult r = t.host().Call("RBKorvalinerPerso", args);
  CHECK_CALLED(r);
  CHECK_EQ(r.result, 0);
  CHECK(WriteFileBytes(side + "message\\plain.txt", InteropMessage()));
  CHECK(WriteFileBytes(side + "message\\encrypted.txt", r.Ref("resultat").bytes));
  // It reads back here too, so that a failure on the Linux side points at the other build.
  CHECK_EQ(Decrypt(t, keys, r.Ref("resultat").bytes).Ref("resultat").bytes, InteropMessage());
}

KORVALIN_SCENARIO("interop: a package made by the Linux build extracts on Windows") {
  const std::string side = t.settings().interop + "linux\\";
  const std::string out = t.Folder("from-linux");
  const CallResult r = t.host().Call(
      "RBKorDecrypterPJ", {HostArg::String(side + "package\\package.koz"), HostArg::String(out),
                           HostArg::String(side + "keys\\")});
  CHECK_CALLED(r);
  CHECK_EQ(r.result, 0);
  for (const char* name : kPackageFiles) {
    const std::string sent = ReadFileBytes(side + "package\\files\\" + name);
    CHECK(!sent.empty());
    CHECK_EQ(ReadFileBytes(out + name), sent);
  }
}

KORVALIN_SCENARIO("interop: a package made on Windows, for the Linux build") {
  const std::string side = t.settings().interop + "windows\\";
  const std::string files = side + "package\\files\\";
  std::error_code ec;
  std::filesystem::create_directories(files, ec);
  CHECK(!ec);
  std::string list;
  for (const char* name : kPackageFiles) {
    CHECK(WriteFileBytes(files + name, WindowsPackageFile(name)));
    list += (list.empty() ? "" : "|") + files + name;
  }
  const CallResult r = t.host().Call(
      "RBKorvalinerPJ", {HostArg::String(list), HostArg::String(side + "package\\package.koz"),
                         HostArg::String(kUser), HostArg::String(WindowsSideKeys(t)),
                         HostArg::String(kTo), HostArg::Integer(2)});
  CHECK_CALLED(r);
  CHECK_EQ(r.result, 0);
}
