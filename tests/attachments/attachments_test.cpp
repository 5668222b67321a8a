#include "attachments/attachments.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "attachments/binary_core.h"
#include "attachments/package.h"
#include "engine/owned.h"
#include "tests/attachments/attachment_fixture.h"

namespace korvalin {
namespace {

namespace fs = std::filesystem;
using attachment_testing::Content;
using attachment_testing::Keys;
using attachment_testing::kSender;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

using Files = std::map<std::string, std::string>;

// Listing is every file of |folder| with its content.
Files Listing(const std::string& folder) {
  Files files;
  for (const auto& e : fs::directory_iterator(folder)) {
    files[e.path().filename().string()] = ReadFile(e.path().string());
  }
  return files;
}

class AttachmentsTest : public ::testing::Test {
 protected:
  // Source writes a file to pack and gives its path.
  std::string Source(const std::string& name, const std::string& content) {
    const std::string path = work_.path() + name;
    EXPECT_TRUE(WriteFile(path, content));
    return path;
  }
  // Dest is a new, empty destination folder inside the work folder.
  std::string Dest() {
    const std::string path = work_.path() + "out" + std::to_string(++folders_) + "/";
    fs::create_directory(path);
    return path;
  }
  Status Attach(const std::string& list, const std::string& target, int32_t format,
                const char* user = kSender, const char* fieldTo = "martin") {
    return EncryptAttachments(list.c_str(), target.c_str(), user, keys_.folder().c_str(), fieldTo,
                              format, 0);
  }
  Status Extract(const std::string& source, const std::string& dest) {
    return ExtractAttachments(source.c_str(), dest.c_str(), keys_.folder().c_str(), 0);
  }
  // Koz writes an encrypted package holding |entries| (names as given) into a new file.
  std::string Koz(const std::vector<std::pair<std::string, std::string>>& entries) {
    MessageEnvelope env;
    (void)env.Init(0);
    AttachmentPackage package;
    (void)package.Create(&env, 1);
    for (const auto& [name, data] : entries) {
      uint8_t* bytes = env.Alloc(data.size());
      if (!data.empty()) std::memcpy(bytes, data.data(), data.size());
      EXPECT_EQ(package.AddFile(PackageEntry{}, bytes, data.size(), name.c_str()), 0);
    }
    EnvelopeBuffer plain(&env), sealed(&env);
    EXPECT_EQ(package.Serialize(plain.out_data(), plain.out_size()), 0);
    EXPECT_EQ(crypterbinaireMem2(&env, plain.data(), plain.size(), sealed.out_data(),
                                 sealed.out_size(), kSender, keys_.folder().c_str(), 0), 0);
    const std::string path = work_.path() + "made" + std::to_string(++folders_) + ".koz";
    EXPECT_TRUE(WriteFile(path, std::string(reinterpret_cast<char*>(sealed.data()), sealed.size())));
    return path;
  }
  // Names are the entry names of an encrypted package file.
  std::vector<std::string> Names(const std::string& koz) {
    MessageEnvelope env;
    (void)env.Init(0);
    const std::string bytes = ReadFile(koz);
    EnvelopeBuffer plain(&env);
    EXPECT_EQ(decrypterbinaireMem2(&env, reinterpret_cast<const uint8_t*>(bytes.data()),
                                   bytes.size(), plain.out_data(), plain.out_size(),
                                   keys_.folder().c_str(), 0), 0);
    AttachmentPackage package;
    (void)package.Init(&env);
    EXPECT_EQ(package.Load(plain.data(), plain.size()), 0);
    std::vector<std::string> names;
    for (int32_t i = 0; i < package.GetCount(); ++i) names.push_back(package.GetName(i));
    return names;
  }

  Keys keys_;
  TempDir work_;
  int folders_ = 0;
};

TEST_F(AttachmentsTest, RoundTripInBothModes) {
  Files many;
  for (int i = 0; i < 300; ++i) many[std::string("f").append(std::to_string(i))] = Content(i * 7 % 500, i, i % 2);
  const struct {
    const char* what;
    Files files;
  } cases[] = {
      {"one empty file", {{"empty.txt", ""}}},
      {"small files", {{"a.txt", "bonjour\r\n"}, {"b.bin", Content(1000, 2)}, {"c", ""}}},
      {"multi-megabyte files",
       {{"scan.pdf", Content(3 << 20, 3)}, {"notes.txt", Content(2 << 20, 4, true)}}},
      {"many entries", many},
  };
  for (const auto& c : cases) {
    for (int32_t format : {1, 2}) {
      SCOPED_TRACE(std::string(c.what) + (format == 2 ? ", LZO" : ", stored"));
      std::string list;
      for (const auto& [name, content] : c.files) {
        list += list.empty() ? "" : "|";
        list += Source(name, content);
      }
      const std::string target = work_.path() + "pack.koz";
      ASSERT_TRUE(WriteFile(target, std::string(100000, 'j')));  // emptied and rewritten
      ASSERT_EQ(Attach(list, target, format), 0);
      const std::string dest = Dest();
      WriteFile(dest + c.files.begin()->first, std::string(5000, 'o'));  // overwritten
      ASSERT_EQ(Extract(target, dest), 0);
      EXPECT_TRUE(Listing(dest) == c.files);
    }
  }
}

TEST_F(AttachmentsTest, TargetIsTheDoubleBlockOfThePackage) {
  const std::string target = work_.path() + "t.koz";
  ASSERT_EQ(Attach(Source("a.txt", "hello"), target, 1, kSender, "to"), 0);
  // magic ... comment "to" ... one entry of 5 + 5 bytes ... end word, and two headers.
  EXPECT_EQ(ReadFile(target).size(), 448u + 8 + 4 + 64 + 4 + 2 + 4 + 48 + 4 + 5 + 5 + 4);
  EXPECT_EQ(keys_.Header("Master").useCount, 1);
  EXPECT_EQ(keys_.Header(kSender).useCount, 1);
}

TEST_F(AttachmentsTest, StoredNameIsTheTextAfterTheLastSeparator) {
  fs::create_directory(work_.path() + "docs");
  const std::string target = work_.path() + "t.koz";
  ASSERT_EQ(Attach(Source("docs/report.pdf", "pdf") + "|" + Source("C:\\a\\b.txt", "txt"), target,
                   2), 0);
  // A backslash is no separator here: the whole name travels, and extraction keeps its last part.
  EXPECT_EQ(Names(target), (std::vector<std::string>{"report.pdf", "C:\\a\\b.txt"}));
  const std::string dest = Dest();
  ASSERT_EQ(Extract(target, dest), 0);
  EXPECT_TRUE(Listing(dest) == (Files{{"report.pdf", "pdf"}, {"b.txt", "txt"}}));

  const struct {
    const char* path;
    const char* name;
  } cases[] = {{"report.pdf", "report.pdf"}, {"/a/b/c.txt", "c.txt"}, {"/x", "/x"},
               {"dir/", "dir/"}, {"", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    char name[kBaseNameCapacity];
    BaseFileName(name, c.path);
    EXPECT_STREQ(name, c.name);
  }
  char name[kBaseNameCapacity];
  BaseFileName(name, ("d/" + std::string(600, 'n')).c_str());
  EXPECT_EQ(std::string(name), std::string(511, 'n'));
}

TEST_F(AttachmentsTest, EmptyListPacksNothingAndExtractsToSeventyThree) {
  const std::string target = work_.path() + "t.koz";
  ASSERT_EQ(Attach("", target, 2), 0);
  const std::string dest = Dest();
  EXPECT_EQ(Extract(target, dest), -73);
  EXPECT_TRUE(Listing(dest).empty());
}

TEST_F(AttachmentsTest, UnreadableListEntriesStopBeforeAnyKeyIsUsed) {
  const std::string a = Source("a.txt", "a");
  const std::string target = work_.path() + "t.koz";
  const struct {
    const char* what;
    std::string list;
  } cases[] = {
      {"two separators in a row", a + "||" + a},
      {"a leading separator", "|" + a},
      {"a trailing separator", a + "|"},
      {"a missing file", a + "|" + work_.path() + "missing"},
      {"a path over 255 characters", work_.path() + std::string(300, 'p')},
      {"a folder", work_.path()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(WriteFile(target, "kept"));
    EXPECT_EQ(Attach(c.list, target, 1), -43);
    EXPECT_EQ(ReadFile(target), "kept");
  }
  EXPECT_EQ(keys_.Header("Master").useCount, 0);
}

TEST_F(AttachmentsTest, MissingKeyOrUncreatableTarget) {
  const std::string a = Source("a.txt", "a");
  EXPECT_EQ(Attach(a, work_.path() + "t.koz", 1, "nobody"), -43);
  EXPECT_FALSE(fs::exists(work_.path() + "t.koz"));
  EXPECT_EQ(Attach(a, work_.path() + "no/such/folder/t.koz", 1), -13);
  EXPECT_EQ(Extract(work_.path() + "missing.koz", Dest()), -43);
}

TEST_F(AttachmentsTest, ExtractedNamesStayInsideTheDestination) {
  const std::string name61 = std::string(55, 'n') + "_6.txt";  // 61 characters
  const struct {
    const char* what;
    std::string name;
    Status status;
    Files files;
  } cases[] = {
      {"61 characters are cut to 60", name61, 0, {{name61.substr(0, 60), "d"}}},
      {"backslash climb", "..\\..\\x.bat", 0, {{"x.bat", "d"}}},
      {"slash climb", "../../y.sh", 0, {{"y.sh", "d"}}},
      {"drive letter", "C:evil.txt", 0, {{"evil.txt", "d"}}},
      {"absolute", "/etc/passwd", 0, {{"passwd", "d"}}},
      {"folder only", "dir/", -13, {}},
      {"dot", ".", -13, {}},
      {"dot dot", "..", -13, {}},
      {"ends in dot dot", "a\\..", -13, {}},
      {"empty", "", -13, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string koz = Koz({{c.name, "d"}});
    const std::string parent = work_.path() + "p" + std::to_string(++folders_) + "/";
    fs::create_directory(parent);
    fs::create_directory(parent + "dest");
    EXPECT_EQ(Extract(koz, parent + "dest/"), c.status);
    EXPECT_TRUE(Listing(parent + "dest/") == c.files);
    EXPECT_EQ(Listing(parent).size(), 1u);  // only dest itself
  }
}

TEST_F(AttachmentsTest, SourceSizeLimitIsTwentyMillionBytes) {
  // A stored package with one entry "big" of D bytes is 591 + D bytes once encrypted.
  const std::string dest = Dest();
  for (const auto& [size, status] : {std::pair<int64_t, Status>{19999999, 0}, {20000000, -53}}) {
    SCOPED_TRACE(size);
    const std::string big = work_.path() + "big";
    ASSERT_TRUE(WriteFile(big, ""));
    fs::resize_file(big, static_cast<uintmax_t>(size - 591));
    const std::string target = work_.path() + "big.koz";
    ASSERT_EQ(EncryptAttachments(big.c_str(), target.c_str(), kSender, keys_.folder().c_str(), "",
                                 1, 0), 0);
    ASSERT_EQ(static_cast<int64_t>(fs::file_size(target)), size);
    fs::remove(big);
    EXPECT_EQ(Extract(target, dest), status);
    if (status == 0) {
      EXPECT_EQ(static_cast<int64_t>(fs::file_size(dest + "big")), size - 591);
    }
  }
}

TEST_F(AttachmentsTest, DamagedOrForeignSourcesWriteNothing) {
  constexpr Status kAnyFailure = 1;
  const std::string dest = Dest();
  const std::string good = ReadFile(Koz({{"a", "x"}, {"b", "y"}}));
  const std::string path = work_.path() + "bad.koz";
  const struct {
    const char* what;
    std::string bytes;
    Status status;
  } cases[] = {
      {"shorter than a header", good.substr(0, 100), -4},
      {"one layer cut off", good.substr(224), kAnyFailure},
      {"not a package inside", ReadFile(Koz({})).substr(0, 448) + std::string(200, 'z'), -73},
      {"last data cut", good.substr(0, good.size() - 6), -23},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(WriteFile(path, c.bytes));
    const Status status = Extract(path, dest);
    if (c.status == kAnyFailure) {
      EXPECT_NE(status, 0);
    } else {
      EXPECT_EQ(status, c.status);
    }
    EXPECT_TRUE(Listing(dest).empty());
  }
}

TEST_F(AttachmentsTest, TraceLinesOnlyWhenSwitchedOn) {
  const std::string target = work_.path() + "t.koz";
  const std::string list = Source("a.txt", "abc");
  const std::string dest = Dest();
  ::testing::internal::CaptureStdout();
  ASSERT_EQ(Attach(list, target, 1), 0);
  ASSERT_EQ(Extract(target, dest), 0);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

  ::testing::internal::CaptureStdout();
  ASSERT_EQ(EncryptAttachments(list.c_str(), target.c_str(), kSender, keys_.folder().c_str(), "",
                               2, 1), 0);
  ASSERT_EQ(ExtractAttachments(target.c_str(), dest.c_str(), keys_.folder().c_str(), 1), 0);
  const std::string lines = ::testing::internal::GetCapturedStdout();
  for (const std::string& line : std::vector<std::string>{"userKey = dupont\n", "source filename = " + list + "\n", "length = 3\n",
        "Cryptage OK, fichier resultat : " + target + ", length=", "Compression LZO\n",
        std::string("KORDecrypterPJ\n"), "Source file : " + target + "\n", "Lecture OK\n",
        "Decryptage OK\n", "LoadStruct OK\n", "nb file(s) ds .koz : 1\n",
        "filename[0] len: 5\n", "filename[0] : a.txt\n", "filename[0] : " + dest + "a.txt\n",
        "write ok\n", "KORExtractFiles OK\n"}) {
    EXPECT_NE(lines.find(line), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace korvalin
