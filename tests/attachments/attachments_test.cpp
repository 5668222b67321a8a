/*
 * Packs files into a .koz in a temporary folder, extracts it again and compares whole folder
 * listings, so that an extra or missing file fails a test just as a changed byte does. Attach and
 * Extract go through the public calls with tracing off. Koz builds a package by hand, with entry
 * names and sizes that Attach would not produce, and Names reads the stored names before
 * extraction changes them. Encryption uses up key bytes, so tests that pack megabytes first call
 * Remake for longer keys.
 */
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
  // The iteration does not descend: a subfolder counts as one entry, which
  // ExtractedNamesStayInsideTheDestination relies on when it expects a listing of size 1.
  Files files;
  for (const auto& e : fs::directory_iterator(folder)) {
    files[e.path().filename().string()] = ReadFile(e.path().string());
  }
  return files;
}

// gtest builds a new fixture for each test, so keys start unused and folders empty. The helpers
// that return a value check with EXPECT, because ASSERT can only leave a function that returns
// void.
class AttachmentsTest : public ::testing::Test {
 protected:
  // Source writes a file to pack and gives its path.
  std::string Source(const std::string& name, const std::string& content) {
    // The name is appended as it stands, so path() has to end with a separator, and a folder
    // inside the name must exist already.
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
  // Format 1 stores the files as they are and 2 compresses them with LZO. The closing 0 keeps the
  // trace lines off.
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
    // env comes first so that it is destroyed last, after the package and the buffers that were
    // given a pointer to it.
    MessageEnvelope env;
    (void)env.Init(0);
    AttachmentPackage package;
    (void)package.Create(&env, 1);
    for (const auto& [name, data] : entries) {
      uint8_t* bytes = env.Alloc(data.size());
      // memcpy must not be given a null pointer even for zero bytes, so an empty entry skips the
      // copy.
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
    // Only the decryption and loading steps run here, so the names come back in the bytes the
    // package holds, neither cut nor converted.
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
  // Dest, Koz and the tests that make their own folders all draw numbers from this counter, so no
  // path is used twice within a test.
  int folders_ = 0;
};

TEST_F(AttachmentsTest, RoundTripInBothModes) {
  // The usual keys hold 1 MiB, while the multi-megabyte case alone needs over 5 MiB in stored
  // mode. All eight packs, four cases in two formats, draw on the same keys.
  keys_.Remake(16 << 20);
  Files many;
  // Sizes run from 0 to 499 bytes and odd numbers get compressible text: f0 is empty, f3 has 21
  // bytes of text, f100 has 700 % 500 = 200 random-looking bytes.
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
      // begin() is the first name in map order. For "a.txt" the 5000 old bytes are longer than the
      // 9 new ones, so a writer that did not truncate would leave a tail and fail the comparison
      // below.
      WriteFile(dest + c.files.begin()->first, std::string(5000, 'o'));  // overwritten
      ASSERT_EQ(Extract(target, dest), 0);
      // EXPECT_EQ would print both maps on a failure, which can be megabytes of binary content.
      EXPECT_TRUE(Listing(dest) == c.files);
    }
  }
}

TEST_F(AttachmentsTest, TargetIsTheDoubleBlockOfThePackage) {
  const std::string target = work_.path() + "t.koz";
  // The recipient text "to" takes 2 bytes, the name "a.txt" 5 and the content 5. The sum below
  // comes to 600 bytes, of which 448 are the two 224-byte headers.
  ASSERT_EQ(Attach(Source("a.txt", "hello"), target, 1, kSender, "to"), 0);
  // magic ... comment "to" ... one entry of 5 + 5 bytes ... end word, and two headers.
  EXPECT_EQ(ReadFile(target).size(), 448u + 8 + 4 + 64 + 4 + 2 + 4 + 48 + 4 + 5 + 5 + 4);
  // One package is one use of each key, for the master pass and the user pass alike.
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

  // A separator in first or last position does not split the path: "/x" and "dir/" come back
  // whole, where "/a/b/c.txt" gives "c.txt".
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
  // A long name is cut without an error: of the 600 characters after the separator, 511 and the
  // terminator are kept.
  BaseFileName(name, ("d/" + std::string(600, 'n')).c_str());
  EXPECT_EQ(std::string(name), std::string(511, 'n'));
}

TEST_F(AttachmentsTest, EmptyListPacksNothingAndExtractsToSeventyThree) {
  const std::string target = work_.path() + "t.koz";
  ASSERT_EQ(Attach("", target, 2), 0);
  const std::string dest = Dest();
  // Packing accepts the empty list, but a package without entries is an error for extraction. The
  // status is the same -73 that DamagedOrForeignSourcesWriteNothing gets for bytes that are no
  // package, so it does not tell the two apart.
  EXPECT_EQ(Extract(target, dest), -73);
  EXPECT_TRUE(Listing(dest).empty());
}

TEST_F(AttachmentsTest, UnreadableListEntriesStopBeforeAnyKeyIsUsed) {
  const std::string a = Source("a.txt", "a");
  const std::string target = work_.path() + "t.koz";
  // An empty entry between, before or after separators is not skipped but treated as a file that
  // cannot be read. In the cases that begin with a good file, that file alone must not get a
  // package started either.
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
    // The old content proves that the sources are read before the target is opened. The use count
    // after the loop proves the same for the keys.
    EXPECT_EQ(ReadFile(target), "kept");
  }
  EXPECT_EQ(keys_.Header("Master").useCount, 0);
}

TEST_F(AttachmentsTest, MissingKeyOrUncreatableTarget) {
  const std::string a = Source("a.txt", "a");
  // -43 covers a missing key here and a missing source file below, while a target that cannot be
  // created gives -13. The missing key is noticed before the target file comes into being.
  EXPECT_EQ(Attach(a, work_.path() + "t.koz", 1, "nobody"), -43);
  EXPECT_FALSE(fs::exists(work_.path() + "t.koz"));
  EXPECT_EQ(Attach(a, work_.path() + "no/such/folder/t.koz", 1), -13);
  EXPECT_EQ(Extract(work_.path() + "missing.koz", Dest()), -43);
}

TEST_F(AttachmentsTest, ExtractedNamesStayInsideTheDestination) {
  // 55 + 6 characters make 61. The cut takes the last character of the extension, so the file on
  // disk ends in "_6.tx".
  const std::string name61 = std::string(55, 'n') + "_6.txt";  // 61 characters
  // Slash, backslash and colon all count as separators on extraction, and only the part after the
  // last one is used. If that part is empty, "." or "..", as in "a\..", the call returns -13 and
  // writes nothing.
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
    // dest gets a parent of its own, so a file that climbed one level would show up as a second
    // entry there. One that climbed two levels would be missing from the listing of dest.
    const std::string parent = work_.path() + "p" + std::to_string(++folders_) + "/";
    fs::create_directory(parent);
    fs::create_directory(parent + "dest");
    EXPECT_EQ(Extract(koz, parent + "dest/"), c.status);
    EXPECT_TRUE(Listing(parent + "dest/") == c.files);
    EXPECT_EQ(Listing(parent).size(), 1u);  // only dest itself
  }
}

// Packages hold names in Windows-1252, as the Windows peers write them: extraction writes them
// in UTF-8, cut at 60 characters, clashes compared by Unicode case; attach stores a UTF-8 file
// name in Windows-1252 and refuses one that Windows-1252 cannot hold, or that is not UTF-8.
TEST_F(AttachmentsTest, EntryNamesAreWindows1252InThePackageAndUtf8OnDisk) {
  const std::string dest = Dest();
  // A hex escape takes in all hex digits that follow it. "\x92" therefore has to be a separate
  // literal in front of "ctl", or the c would become part of the escape.
  const std::string koz = Koz({{"r\xe9sultat.pdf", "1"},
                               {"\x80uro \x9c" "uvre.txt", "2"},
                               {std::string(57, 'a') + "\xe9\xe9\xe9\xe9.txt", "3"},  // 65 characters
                               {"\xc9T\xc9.txt", "4"},
                               {"\xe9t\xe9.txt", "5"},
                               {"ctl\x81.txt", "6"},
                               {"\x92" "ctl\x81.txt", "8"},  // an unassigned byte spoils no other
                               {"aux." + std::string(54, 'x') + ".\xe9!", "7"}});  // 61 characters
  ASSERT_EQ(Extract(koz, dest), 0);
  // The cut counts characters, not bytes: entry 3 keeps 57 letters and three accented ones, 63
  // bytes in UTF-8. Entry 7 gets "_" in front because aux is a reserved name; cut to 60 characters
  // it then ends in a dot, which is dropped as well, leaving 59. Entry 5 clashes with entry 4 by
  // case and is numbered.
  EXPECT_TRUE(Listing(dest) == (Files{{"r\xc3\xa9sultat.pdf", "1"},
                                      {"\xe2\x82\xacuro \xc5\x93uvre.txt", "2"},
                                      {std::string(57, 'a') + "\xc3\xa9\xc3\xa9\xc3\xa9", "3"},
                                      {"\xc3\x89T\xc3\x89.txt", "4"},
                                      {"\xc3\xa9t\xc3\xa9 (2).txt", "5"},
                                      {"ctl_.txt", "6"},
                                      {"\xe2\x80\x99" "ctl_.txt", "8"},
                                      {"_aux." + std::string(54, 'x'), "7"}}));

  const std::string accented = Source("\xc3\xa9t\xc3\xa9 \xe2\x82\xac.txt", "a");
  const std::string target = work_.path() + "names.koz";
  ASSERT_EQ(Attach(accented, target, 1), 0);
  // The euro sign is three bytes in the file name and the single byte 0x80 in the package, and
  // extraction turns it back.
  EXPECT_EQ(Names(target), (std::vector<std::string>{"\xe9t\xe9 \x80.txt"}));
  const std::string back = Dest();
  ASSERT_EQ(Extract(target, back), 0);
  EXPECT_TRUE(Listing(back) == (Files{{"\xc3\xa9t\xc3\xa9 \xe2\x82\xac.txt", "a"}}));

  // The first name starts with a Greek capital omega, which Windows-1252 lacks, and the second
  // holds a byte that never occurs in UTF-8. Source can only write the second where the file
  // system takes names as raw bytes.
  for (const char* name : {"\xce\xa9mega.txt", "bad\xff.txt"}) {
    SCOPED_TRACE(name);
    const std::string refused = work_.path() + "refused.koz";
    EXPECT_EQ(Attach(Source(name, "x"), refused, 1), -1);
    EXPECT_FALSE(fs::exists(refused));
  }
}

// Extraction opens encrypted files below 20,000,000 bytes only, and packing refuses to make one
// that extraction would refuse, before any key byte is used.
// Every name is made one that Windows and POSIX folders both hold, and no entry replaces
// another written by the same call; a file that was in the folder before is replaced.
TEST_F(AttachmentsTest, ExtractedNamesArePortableAndNeverClash) {
  const std::string dest = Dest();
  ASSERT_TRUE(WriteFile(dest + "dup.txt", "there before"));
  const std::string koz =
      Koz({{"CON", "1"}, {"nul.TXT", "2"}, {"Com1", "3"}, {"aux.pdf", "4"}, {"LPT9.doc", "5"},
           {"COM10", "6"}, {"name.", "7"}, {"trail . ", "8"}, {"esc\x1b[31m.txt", "9"},
           {"line\nfeed", "10"}, {"dup.txt", "11"}, {"DUP.txt", "12"}, {"x\\dup.txt", "13"},
           {"con", "14"}, {"name", "15"}});
  ASSERT_EQ(Extract(koz, dest), 0);
  // Clashes are judged on the final name without regard to case, and the number goes before the
  // extension. Entry 13 becomes "dup (3).txt" because "DUP (2).txt" already occupies number 2.
  // Entry 14 first turns into "_con", which meets "_CON", and entry 15 meets "name", left over
  // from "name." once its dot was dropped. COM10 is no reserved device name and stays as it is.
  EXPECT_TRUE(Listing(dest) == (Files{{"_CON", "1"},
                                      {"_nul.TXT", "2"},
                                      {"_Com1", "3"},
                                      {"_aux.pdf", "4"},
                                      {"_LPT9.doc", "5"},
                                      {"COM10", "6"},
                                      {"name", "7"},
                                      {"trail", "8"},
                                      {"esc_[31m.txt", "9"},
                                      {"line_feed", "10"},
                                      {"dup.txt", "11"},
                                      {"DUP (2).txt", "12"},
                                      {"dup (3).txt", "13"},
                                      {"_con (2)", "14"},
                                      {"name (2)", "15"}}));

  // A name that is nothing but dots and spaces names no file.
  const std::string empty = Dest();
  EXPECT_EQ(Extract(Koz({{". .", "d"}}), empty), -13);
  EXPECT_TRUE(Listing(empty).empty());
}

// The entry sink is the only way out of extraction: a sink in memory gets every file, in package
// order, under the paths the files would have had, and nothing touches the folder.
TEST_F(AttachmentsTest, SinkReceivesEveryPathWritten) {
  // Put copies the bytes, so the record does not depend on buffers that live only during the call.
  // A null data pointer is recorded as an empty file.
  struct Recorder : EntrySink {
    Status Put(const char* path, const uint8_t* data, size_t size) override {
      got.emplace_back(path, std::string(reinterpret_cast<const char*>(data), data ? size : 0));
      return kStatusOk;
    }
    std::vector<std::pair<std::string, std::string>> got;
  } recorder;
  const std::string dest = Dest();
  const std::string koz = Koz({{"b.txt", "B"}, {"a.txt", ""}, {"b.txt", "again"}});
  ASSERT_EQ(ExtractAttachmentsTo(koz.c_str(), dest.c_str(), keys_.folder().c_str(), &recorder, 0),
            0);
  // The second "b.txt" arrives already numbered although no file exists on disk, so clashes are
  // found from the names of this call and not by looking into the folder.
  EXPECT_EQ(recorder.got, (std::vector<std::pair<std::string, std::string>>{
                              {dest + "b.txt", "B"}, {dest + "a.txt", ""},
                              {dest + "b (2).txt", "again"}}));
  EXPECT_TRUE(Listing(dest).empty());
}

TEST_F(AttachmentsTest, TwentyMillionByteLimitWhenPackingAndExtracting) {
  // A stored package with one entry "big" of D bytes is 591 + D bytes once encrypted.
  const std::string dest = Dest();
  // Two packages of 20,000,000 bytes go through both keys.
  keys_.Remake(41000000, true);
  const std::string big = work_.path() + "big";
  const std::string target = work_.path() + "big.koz";
  ASSERT_TRUE(WriteFile(big, ""));
  // 591 is the 600 of TargetIsTheDoubleBlockOfThePackage less "to", "a.txt" and "hello" (2 + 5 +
  // 5) plus the 3 letters of "big". A file of 19,999,408 bytes thus seals to 19,999,999, the
  // largest size allowed.
  fs::resize_file(big, 19999999 - 591);
  int64_t sealed = 0;
  ASSERT_EQ(EncryptAttachmentsSized(big.c_str(), target.c_str(), kSender, keys_.folder().c_str(),
                                    "", 1, 0, &sealed), 0);
  EXPECT_EQ(sealed, 19999999);
  ASSERT_EQ(static_cast<int64_t>(fs::file_size(target)), 19999999);
  EXPECT_EQ(Extract(target, dest), 0);
  EXPECT_EQ(static_cast<int64_t>(fs::file_size(dest + "big")), 19999999 - 591);

  // One byte more gives exactly 20,000,000, the first size that is refused.
  fs::resize_file(big, 20000000 - 591);
  ASSERT_TRUE(WriteFile(target, "kept"));
  // The headers are read after the successful pack, so the comparison at the end covers only the
  // refused attempts.
  const KeyHeader master = keys_.Header("Master");
  const KeyHeader user = keys_.Header(kSender);
  for (int32_t format : {1, 2}) {
    SCOPED_TRACE(format);
    // Data that does not compress does not shrink below the limit in LZO mode either.
    if (format == 2) {
      ASSERT_TRUE(WriteFile(big, Content(20000000 - 591, 9)));
    }
    EXPECT_EQ(EncryptAttachmentsSized(big.c_str(), target.c_str(), kSender,
                                      keys_.folder().c_str(), "", format, 0, &sealed), -53);
    // The size is reported on refusal too. In LZO mode only a lower bound is checked, since data
    // that does not compress can grow by a few bytes.
    EXPECT_GE(sealed, 20000000);
    if (format == 1) {
      EXPECT_EQ(sealed, 20000000);
    }
    EXPECT_EQ(Attach(big, target, format), -53);
    EXPECT_EQ(ReadFile(target), "kept");
  }
  EXPECT_EQ(keys_.Header("Master").keyPosition, master.keyPosition);
  EXPECT_EQ(keys_.Header("Master").useCount, master.useCount);
  EXPECT_EQ(keys_.Header(kSender).keyPosition, user.keyPosition);

  // Made without the packer's check, such a file is refused by extraction.
  fs::remove(dest + "big");
  // This package takes 19,999,552 master key bytes and 224 more from the user key. Together with
  // the first one the user key gives 39,999,551 bytes, which the 41,000,000 made above cover; the
  // refused attempts in between took none.
  const std::string made = Koz({{"big", std::string(20000000 - 591, 'b')}});
  ASSERT_EQ(static_cast<int64_t>(fs::file_size(made)), 20000000);
  EXPECT_EQ(Extract(made, dest), -53);
  EXPECT_TRUE(Listing(dest).empty());
}

TEST_F(AttachmentsTest, DamagedOrForeignSourcesWriteNothing) {
  // The statuses expected here are negative, so 1 cannot be mistaken for one of them.
  constexpr Status kAnyFailure = 1;
  const std::string dest = Dest();
  const std::string good = ReadFile(Koz({{"a", "x"}, {"b", "y"}}));
  const std::string path = work_.path() + "bad.koz";
  // Without the outer header the remaining bytes are still encrypted, so what gets read as a
  // header depends on key bytes and no exact status is expected. The third case keeps both
  // headers, so decryption succeeds and only loading the package fails. The last cut goes past the
  // 4-byte end word into the entry bytes before it.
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
  // GetCapturedStdout ends the capture, and gtest allows one at a time, so it has to come before
  // the next CaptureStdout.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

  ::testing::internal::CaptureStdout();
  ASSERT_EQ(EncryptAttachments(list.c_str(), target.c_str(), kSender, keys_.folder().c_str(), "",
                               2, 1), 0);
  ASSERT_EQ(ExtractAttachments(target.c_str(), dest.c_str(), keys_.folder().c_str(), 1), 0);
  const std::string lines = ::testing::internal::GetCapturedStdout();
  // Each text is looked up on its own, so their order is not checked. The "length=" entry stops
  // before the number, which depends on how far LZO shrinks the package. The entry's name is
  // traced twice, first as stored and then with the destination in front.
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
