// The attachment methods on Windows: files named by Windows paths packed, LZO-compressed (LZO
// built for this target), encrypted, translated for another user and extracted again.
#include <string>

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

}  // namespace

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
