// The attachment methods on Windows: files named by Windows paths packed, LZO-compressed (LZO
// built for this target), encrypted, translated for another user and extracted again.
#include <windows.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "attachments/binary_core.h"
#include "attachments/package.h"
#include "engine/envelope.h"
#include "engine/owned.h"
#include "tests/windows/check.h"
#include "tests/windows/windows_support.h"
#include "tools/key_maker.h"

namespace {

using namespace korvalin::windows_tests;

CallResult Pack(Scenario& t, const std::string& keys, const std::string& list,
                const std::string& target, int32_t format) {
  return t.host().Call("RBKorvalinerPJ",
                       {HostArg::String(list), HostArg::String(target), HostArg::String(kUser),
                        HostArg::String(keys), HostArg::String(kTo), HostArg::Integer(format)});
}

CallResult Extract(Scenario& t, const std::string& keys, const std::string& source,
                   const std::string& folder) {
  return t.host().Call("RBKorDecrypterPJ",
                       {HostArg::String(source), HostArg::String(folder), HostArg::String(keys)});
}

// Every byte value, then a long run that LZO compresses well.
std::string BinaryFile() {
  std::string bytes;
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  return bytes + std::string(70000, 'z') + std::string("\r\n\x1A\0fin", 7);
}

// Sealed is the encrypted package holding |entries| (names and data as given, |mode| 2 when the
// data is already in LZO form), made with the static libraries as another sender's software
// might make it.
std::string Sealed(const std::string& keys, const std::vector<std::pair<std::string, std::string>>& entries,
                   int32_t mode = korvalin::kPackageModeStored) {
  using namespace korvalin;
  MessageEnvelope env;
  (void)env.Init(0);
  AttachmentPackage package;
  (void)package.Create(&env, kPackageModeStored);
  for (const auto& [name, data] : entries) {
    uint8_t* bytes = env.AllocUnfilled(data.size());
    if (!data.empty()) std::memcpy(bytes, data.data(), data.size());
    if (package.AddFile(PackageEntry{}, bytes, data.size(), name.c_str()) != kStatusOk) return "";
  }
  EnvelopeBuffer plain(&env), sealed(&env);
  if (package.Serialize(plain.out_data(), plain.out_size()) != kStatusOk) return "";
  plain.data()[kPackageMagicSize + 3] = static_cast<uint8_t>(mode);  // mode word, big-endian
  if (crypterbinaireMem2(&env, plain.data(), plain.size(), sealed.out_data(), sealed.out_size(),
                         kUser, keys.c_str(), 0) != kStatusOk) {
    return "";
  }
  return std::string(reinterpret_cast<const char*>(sealed.data()), sealed.size());
}

// LzoZeros is the LZO1X-1 form of |size| zero bytes, as a package entry holds it.
std::string LzoZeros(size_t size) {
  using namespace korvalin;
  MessageEnvelope env;
  (void)env.Init(0);
  AttachmentPackage one;
  (void)one.Create(&env, kPackageModeLzo);
  uint8_t* zeros = env.AllocUnfilled(size);
  std::memset(zeros, 0, size);
  if (one.AddFile(PackageEntry{}, zeros, size, "z") != kStatusOk) return "";
  EnvelopeBuffer bytes(&env);
  if (one.Serialize(bytes.out_data(), bytes.out_size()) != kStatusOk) return "";
  const size_t at = kPackageHeaderSize + 4 + kEntryMinSize + 1;  // no comment, the name "z"
  return std::string(reinterpret_cast<const char*>(bytes.data()) + at, bytes.size() - at - 4);
}

std::map<std::string, std::string> Listing(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    files[e.path().filename().string()] = ReadFileBytes(e.path().string());
  }
  return files;
}

}  // namespace

KORVALIN_SCENARIO("attachments: names Windows cannot hold, and name clashes") {
  const std::string keys = t.Folder("keys");
  for (const char* name : {"Master", kUser}) {
    CHECK(!korvalin::tools::MakeKey(keys, {.name = name, .keyLength = 1 << 16}).empty());
  }
  const std::string files = t.Folder("files");
  CHECK(WriteFileBytes(files + "noms.koz",
                       Sealed(keys, {{"CON", "1"}, {"nul.txt", "2"}, {"COM1", "3"}, {"aux.pdf", "4"},
                                     {"LPT1.doc", "5"}, {"point.", "6"}, {"espace ", "7"},
                                     {"esc\x1b.txt", "8"}, {"compte rendu.txt", "9"},
                                     {"COMPTE RENDU.TXT", "10"}, {"C:\\x\\compte rendu.txt", "11"}})));
  const std::string out = t.Folder("out");
  CHECK(WriteFileBytes(out + "compte rendu.txt", "there before"));
  CHECK_EQ(Extract(t, keys, files + "noms.koz", out).result, 0);
  const std::map<std::string, std::string> expected = {
      {"_CON", "1"},   {"_nul.txt", "2"}, {"_COM1", "3"},    {"_aux.pdf", "4"},
      {"_LPT1.doc", "5"}, {"point", "6"},  {"espace", "7"},   {"esc_.txt", "8"},
      {"compte rendu.txt", "9"}, {"COMPTE RENDU (2).TXT", "10"}, {"compte rendu (3).txt", "11"}};
  CHECK(Listing(out) == expected);
  for (const auto& [name, content] : expected) CHECK_EQ(ReadFileBytes(out + name), content);
}

// The 32-bit DLL refuses a package whose entries decompress beyond 256 MiB in all, before it
// writes anything; one that stays below is written one entry at a time.
KORVALIN_SCENARIO("attachments: decompression limit of the 32-bit library") {
  static_assert(korvalin::kPackageUnpackedLimit == size_t{256} << 20);
  const std::string keys = t.Folder("keys");
  for (const char* name : {"Master", kUser}) {
    CHECK(!korvalin::tools::MakeKey(keys, {.name = name, .keyLength = 1 << 23}).empty());
  }
  const std::string entry = LzoZeros(korvalin::kDecompressCapacity);
  CHECK(!entry.empty());
  const std::string files = t.Folder("files");
  std::vector<std::pair<std::string, std::string>> bomb;
  for (int i = 0; i < 9; ++i) bomb.push_back({"z" + std::to_string(i), entry});  // 288,000,000
  CHECK(WriteFileBytes(files + "bombe.koz", Sealed(keys, bomb, korvalin::kPackageModeLzo)));
  const std::string out = t.Folder("out");
  CHECK_EQ(Extract(t, keys, files + "bombe.koz", out).result, -53);
  CHECK(std::filesystem::is_empty(out));

  bomb.resize(2);
  CHECK(WriteFileBytes(files + "deux.koz", Sealed(keys, bomb, korvalin::kPackageModeLzo)));
  CHECK_EQ(Extract(t, keys, files + "deux.koz", out).result, 0);
  CHECK_EQ(std::filesystem::file_size(out + "z1"), korvalin::kDecompressCapacity);
}

KORVALIN_SCENARIO("attachments: pack, translate and extract with Windows paths") {
  const std::string keys = t.Folder("keys");
  for (const char* name : {"Master", kUser, "Martin"}) {
    CHECK(!korvalin::tools::MakeKey(keys, {.name = name, .keyLength = 1 << 20}).empty());
  }
  const std::string files = t.Folder("files");
  CHECK(WriteFileBytes(files + "compte rendu.txt", "Compte rendu\r\nR\xE9sultats\r\n"));
  CHECK(WriteFileBytes(files + "scan.bin", BinaryFile()));
  const std::string list = files + "compte rendu.txt|" + files + "scan.bin";
  for (int32_t format : {1, 2}) {
    const std::string package = files + "envoi" + std::to_string(format) + ".koz";
    const CallResult packed = Pack(t, keys, list, package, format);
    CHECK_CALLED(packed);
    CHECK_EQ(packed.result, 0);
    const std::string translated = package + ".martin";
    const CallResult moved = t.host().Call(
        "RBTranslationPJ", {HostArg::String(package), HostArg::String(translated),
                            HostArg::String(keys), HostArg::String("Martin")});
    CHECK_EQ(moved.result, 0);
    CHECK_EQ(ReadFileBytes(translated).size(), ReadFileBytes(package).size());
    for (const std::string& source : {package, translated}) {
      const std::string out = t.Folder("out");
      CHECK_EQ(Extract(t, keys, source, out).result, 0);
      // The entries are named by the final component of their Windows paths.
      CHECK_EQ(ReadFileBytes(out + "compte rendu.txt"), ReadFileBytes(files + "compte rendu.txt"));
      CHECK_EQ(ReadFileBytes(out + "scan.bin"), BinaryFile());
    }
  }
  // The compressed package is the smaller one.
  CHECK(ReadFileBytes(files + "envoi2.koz").size() < ReadFileBytes(files + "envoi1.koz").size());
}

KORVALIN_SCENARIO("attachments: statuses pass through") {
  const std::string keys = t.Folder("keys");
  CHECK(!korvalin::tools::MakeKey(keys, {.name = "Master"}).empty());
  CHECK(!korvalin::tools::MakeKey(keys, {.name = kUser}).empty());
  const std::string files = t.Folder("files");
  const std::string out = t.Folder("out");
  CHECK_EQ(Pack(t, keys, "", files + "vide.koz", 1).result, 0);
  CHECK_EQ(Extract(t, keys, files + "vide.koz", out).result, -73);
  CHECK_EQ(Pack(t, keys, files + "absent.txt", files + "x.koz", 1).result, -43);
  CHECK_EQ(Extract(t, keys, files + "absent.koz", out).result, -43);
  // A file that is no package: nothing is written.
  CHECK(WriteFileBytes(files + "faux.koz", std::string(600, 'x')));
  CHECK(Extract(t, keys, files + "faux.koz", out).result != 0);
}

KORVALIN_SCENARIO("attachments: read-only sources, and outputs replaced in one step") {
  const std::string keys = t.Folder("keys");
  for (const char* name : {"Master", kUser, "Martin"}) {
    CHECK(!korvalin::tools::MakeKey(keys, {.name = name, .keyLength = 1 << 16}).empty());
  }
  const std::string files = t.Folder("files");
  const std::string letter = files + "lettre.txt";
  CHECK(WriteFileBytes(letter, "Lettre de liaison\r\n"));
  const std::string package = files + "envoi.koz";
  CHECK_EQ(Pack(t, keys, letter, package, 2).result, 0);
  // Sources marked read-only are read, never opened for writing. (Windows refuses to open them
  // for writing; Wine run as root does not, so there this shows the reads work, no more.)
  CHECK(SetFileAttributesA(letter.c_str(), FILE_ATTRIBUTE_READONLY));
  CHECK(SetFileAttributesA(package.c_str(), FILE_ATTRIBUTE_READONLY));
  const std::string out = t.Folder("out");
  CHECK_EQ(Pack(t, keys, letter, out + "encore.koz", 2).result, 0);
  CHECK_EQ(t.host().Call("RBTranslationPJ",
                         {HostArg::String(package), HostArg::String(out + "martin.koz"),
                          HostArg::String(keys), HostArg::String("Martin")}).result, 0);
  CHECK_EQ(Extract(t, keys, package, out).result, 0);
  CHECK_EQ(ReadFileBytes(out + "lettre.txt"), "Lettre de liaison\r\n");
  // A second extraction replaces what the first wrote, and leaves no temporary file behind.
  CHECK(WriteFileBytes(out + "lettre.txt", "ancienne version"));
  CHECK_EQ(Extract(t, keys, package, out).result, 0);
  CHECK_EQ(ReadFileBytes(out + "lettre.txt"), "Lettre de liaison\r\n");
  WIN32_FIND_DATAA found;
  HANDLE search = FindFirstFileA((out + "*.~*").c_str(), &found);
  CHECK(search == INVALID_HANDLE_VALUE);
  if (search != INVALID_HANDLE_VALUE) FindClose(search);
  for (const std::string& path : {letter, package}) {
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  }
}
