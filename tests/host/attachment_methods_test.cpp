// The attachment methods, called through the plug-in against key folders and files on disk.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <filesystem>
#include <string>

#include "tests/host/plugin_fixture.h"
#include "tests/support/in_child.h"
#include "tests/support/temp_dir.h"
#include "tools/key_maker.h"

namespace korvalin::testing {
namespace {

class AttachmentMethodsTest : public PluginTest {
 protected:
  void SetUp() override {
    PluginTest::SetUp();
    for (const char* name : {"Master", "dupont", "martin"}) {
      ASSERT_FALSE(tools::MakeKey(keys_.path(), {.name = name, .keyLength = 1 << 16}).empty());
    }
    ASSERT_TRUE(WriteFile(files_.path() + "cr.txt", "Compte rendu\r\n"));
    ASSERT_TRUE(WriteFile(files_.path() + "scan.bin", std::string("\x00\x01\x02\xFF", 4) + std::string(5000, 'z')));
  }
  CallResult Pack(const std::string& list, const std::string& target, int32_t format) {
    return host_.Call("RBKorvalinerPJ", {HostArg::String(list), HostArg::String(target), HostArg::String("dupont"),
                                         HostArg::String(keys_.path()), HostArg::String("martin@example.org"),
                                         HostArg::Integer(format)});
  }
  CallResult Extract(const std::string& source, const std::string& folder) {
    return host_.Call("RBKorDecrypterPJ",
                      {HostArg::String(source), HostArg::String(folder), HostArg::String(keys_.path())});
  }
  CallResult Translate(const std::string& source, const std::string& target) {
    return host_.Call("RBTranslationPJ", {HostArg::String(source), HostArg::String(target),
                                          HostArg::String(keys_.path()), HostArg::String("martin")});
  }
  TempDir keys_, files_, out_;
};

mode_t ModeOf(const std::string& path) {
  struct stat s{};
  return stat(path.c_str(), &s) == 0 ? s.st_mode & 07777 : 07777;
}

TEST_F(AttachmentMethodsTest, PackTranslateAndExtract) {
  const std::string list = files_.path() + "cr.txt|" + files_.path() + "scan.bin";
  for (int32_t format : {1, 2}) {
    SCOPED_TRACE(format);
    const std::string package = files_.path() + "envoi." + std::to_string(format);
    CallResult r = Pack(list, package, format);
    ASSERT_TRUE(r.called) << r.error;
    ASSERT_EQ(r.result, 0);

    const std::string translated = package + ".martin";
    r = host_.Call("RBTranslationPJ", {HostArg::String(package), HostArg::String(translated),
                                       HostArg::String(keys_.path()), HostArg::String("martin")});
    ASSERT_EQ(r.result, 0);
    EXPECT_EQ(ReadFile(translated).size(), ReadFile(package).size());

    for (const std::string& source : {package, translated}) {
      TempDir folder;
      ASSERT_EQ(Extract(source, folder.path()).result, 0);
      EXPECT_EQ(ReadFile(folder.path() + "cr.txt"), ReadFile(files_.path() + "cr.txt"));
      EXPECT_EQ(ReadFile(folder.path() + "scan.bin"), ReadFile(files_.path() + "scan.bin"));
    }
  }
}

// The mail client's extraction writes names that Windows can hold and loses no attachment to a
// name clash; a file that was in the folder before is replaced.
TEST_F(AttachmentMethodsTest, ExtractedNamesArePortableAndUnique) {
  const std::map<std::string, std::string> sources = {
      {"a/cr.txt", "first"}, {"b/CR.TXT", "second"}, {"a/CON", "con"},
      {"a/aux.pdf", "aux"},  {"a/fin. ", "dot"},     {"a/esc\x1b.txt", "esc"}};
  std::string list;
  for (const auto& [name, content] : sources) {
    std::filesystem::create_directories(files_.path() + name.substr(0, 1));
    ASSERT_TRUE(WriteFile(files_.path() + name, content));
    list += (list.empty() ? "" : "|") + files_.path() + name;
  }
  const std::string package = files_.path() + "envoi.koz";
  ASSERT_EQ(Pack(list, package, 2).result, 0);
  TempDir folder;
  ASSERT_TRUE(WriteFile(folder.path() + "cr.txt", "there before"));
  ASSERT_EQ(Extract(package, folder.path()).result, 0);
  std::map<std::string, std::string> written;
  for (const auto& e : std::filesystem::directory_iterator(folder.path())) {
    written[e.path().filename().string()] = ReadFile(e.path().string());
  }
  // The list is walked in the map's order: a/CON, a/aux.pdf, a/cr.txt, a/esc, a/fin, b/CR.TXT.
  EXPECT_EQ(written, (std::map<std::string, std::string>{{"_CON", "con"},
                                                         {"_aux.pdf", "aux"},
                                                         {"cr.txt", "first"},
                                                         {"esc_.txt", "esc"},
                                                         {"fin", "dot"},
                                                         {"CR (2).TXT", "second"}}));
}

// On Linux the plug-in's paths are UTF-8: an accented name goes into the package in Windows-1252
// and comes out in UTF-8; a name Windows-1252 cannot hold is refused (-1) and nothing is written.
TEST_F(AttachmentMethodsTest, EntryNamesBetweenUtf8AndWindows1252) {
  const std::string accented = files_.path() + "r\xC3\xA9sultat \xE2\x82\xAC.txt";
  ASSERT_TRUE(WriteFile(accented, "r"));
  const std::string package = files_.path() + "envoi.koz";
  ASSERT_EQ(Pack(accented, package, 1).result, 0);
  TempDir folder;
  ASSERT_EQ(Extract(package, folder.path()).result, 0);
  EXPECT_EQ(ReadFile(folder.path() + "r\xC3\xA9sultat \xE2\x82\xAC.txt"), "r");
  const std::string greek = files_.path() + "\xCE\xA9.txt";
  ASSERT_TRUE(WriteFile(greek, "o"));
  EXPECT_EQ(Pack(greek, files_.path() + "refused.koz", 1).result, -1);
  EXPECT_FALSE(std::filesystem::exists(files_.path() + "refused.koz"));
}

// A package or a translation that needs more key bytes than are left is refused with -8: no key
// file moves and no file is written, an existing target stays as it was.
TEST_F(AttachmentMethodsTest, KeyWithTooFewBytesLeftWritesNothing) {
  const std::string package = files_.path() + "envoi.koz";
  ASSERT_EQ(Pack(files_.path() + "cr.txt", package, 1).result, 0);
  const size_t packageSize = ReadFile(package).size();
  const std::string master = tools::KeyPath(keys_.path(), {.name = "Master"});
  const std::string martin = tools::KeyPath(keys_.path(), {.name = "martin"});
  // The double block's master pass takes packageSize - 448 bytes, its user pass 224 more. The
  // master key keeps its material, so that the package still decrypts: only its position moves.
  const int32_t needed = static_cast<int32_t>(packageSize - 448);
  const auto leave = [&master](int32_t left) {
    std::string bytes = ReadFile(master);
    const int32_t end = 1 << 16;
    for (int i = 0; i < 4; ++i) bytes[92 + i] = static_cast<char>((end - left) >> (24 - 8 * i));
    ASSERT_TRUE(WriteFile(master, bytes));
  };
  leave(needed - 1);
  const std::string masterBefore = ReadFile(master);
  const std::string martinBefore = ReadFile(martin);

  const std::string target = files_.path() + "other.koz";
  ASSERT_TRUE(WriteFile(target, "previous"));
  CallResult r = Pack(files_.path() + "cr.txt", target, 1);
  ASSERT_TRUE(r.called) << r.error;
  EXPECT_EQ(r.result, -8);
  EXPECT_EQ(ReadFile(target), "previous");

  const std::string translated = files_.path() + "envoi.martin";
  r = host_.Call("RBTranslationPJ", {HostArg::String(package), HostArg::String(translated),
                                     HostArg::String(keys_.path()), HostArg::String("martin")});
  EXPECT_EQ(r.result, -8);
  EXPECT_FALSE(std::filesystem::exists(translated));
  EXPECT_EQ(ReadFile(master), masterBefore);
  EXPECT_EQ(ReadFile(martin), martinBefore);

  // One byte more and the translation uses the master key up exactly.
  leave(needed);
  r = host_.Call("RBTranslationPJ", {HostArg::String(package), HostArg::String(translated),
                                     HostArg::String(keys_.path()), HostArg::String("martin")});
  EXPECT_EQ(r.result, 0);
  TempDir folder;
  EXPECT_EQ(Extract(translated, folder.path()).result, 0);
  EXPECT_EQ(ReadFile(folder.path() + "cr.txt"), ReadFile(files_.path() + "cr.txt"));
}

TEST_F(AttachmentMethodsTest, StatusesPassThrough) {
  // An empty list makes a package without entries, which extraction refuses.
  EXPECT_EQ(Pack("", files_.path() + "vide", 1).result, 0);
  EXPECT_EQ(Extract(files_.path() + "vide", out_.path()).result, -73);
  EXPECT_EQ(Pack(files_.path() + "cr.txt||" + files_.path() + "scan.bin", files_.path() + "x", 1).result, -43);
  EXPECT_EQ(Pack(files_.path() + "absent.txt", files_.path() + "x", 1).result, -43);
  EXPECT_EQ(Extract(files_.path() + "absent.koz", out_.path()).result, -43);
  const CallResult r = host_.Call("RBTranslationPJ", {HostArg::String(files_.path() + "absent.koz"),
                                                      HostArg::String(files_.path() + "y"),
                                                      HostArg::String(keys_.path()), HostArg::String("martin")});
  EXPECT_EQ(r.result, -43);
}

TEST_F(AttachmentMethodsTest, OutputsAreTheOwnersAloneAndReplacedOnesKeepTheirMode) {
  const mode_t oldUmask = umask(022);  // under which a file made 0666 would be world-readable
  const std::string list = files_.path() + "cr.txt|" + files_.path() + "scan.bin";
  const std::string package = out_.path() + "envoi.koz";
  ASSERT_EQ(Pack(list, package, 2).result, 0);
  EXPECT_EQ(ModeOf(package), 0600u);
  ASSERT_EQ(Translate(package, out_.path() + "martin.koz").result, 0);
  EXPECT_EQ(ModeOf(out_.path() + "martin.koz"), 0600u);
  TempDir folder;
  ASSERT_EQ(Extract(package, folder.path()).result, 0);
  EXPECT_EQ(ModeOf(folder.path() + "cr.txt"), 0600u);
  EXPECT_EQ(ModeOf(folder.path() + "scan.bin"), 0600u);
  // A file the practice shared on purpose keeps its mode when extraction replaces it.
  ASSERT_EQ(chmod((folder.path() + "cr.txt").c_str(), 0640), 0);
  ASSERT_TRUE(WriteFile(folder.path() + "scan.bin", "older"));
  ASSERT_EQ(chmod((folder.path() + "scan.bin").c_str(), 0644), 0);
  ASSERT_EQ(Extract(package, folder.path()).result, 0);
  EXPECT_EQ(ModeOf(folder.path() + "cr.txt"), 0640u);
  EXPECT_EQ(ModeOf(folder.path() + "scan.bin"), 0644u);
  EXPECT_EQ(ReadFile(folder.path() + "scan.bin"), ReadFile(files_.path() + "scan.bin"));
  umask(oldUmask);
}

TEST_F(AttachmentMethodsTest, ReadOnlySourcesArePackedTranslatedAndExtracted) {
  const std::string list = files_.path() + "cr.txt|" + files_.path() + "scan.bin";
  ASSERT_EQ(Pack(list, files_.path() + "envoi.koz", 1).result, 0);
  // In a child where the sources' folder is a read-only mount: no open for writing succeeds
  // there, even for root.
  const int code = InChild([&] {
    if (!MakeFolderReadOnly(files_.path())) return kChildSkipped;
    if (Pack(list, out_.path() + "again.koz", 1).result != 0) return 1;
    if (Translate(files_.path() + "envoi.koz", out_.path() + "martin.koz").result != 0) return 2;
    if (Extract(files_.path() + "envoi.koz", out_.path()).result != 0) return 3;
    return 0;
  });
  if (code == kChildSkipped) GTEST_SKIP() << "no read-only mount here (root without mounts)";
  EXPECT_EQ(code, 0) << "1 pack, 2 translate, 3 extract failed";
  EXPECT_EQ(ReadFile(out_.path() + "cr.txt"), ReadFile(files_.path() + "cr.txt"));
  EXPECT_EQ(ReadFile(out_.path() + "scan.bin"), ReadFile(files_.path() + "scan.bin"));
}

}  // namespace
}  // namespace korvalin::testing
