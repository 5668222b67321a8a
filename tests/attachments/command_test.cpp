// korvalin attach, list and extract, run as a user runs them.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "tests/attachments/attachment_fixture.h"
#include "tests/support/command_path.h"

namespace korvalin {
namespace {

namespace fs = std::filesystem;
using attachment_testing::Content;
using attachment_testing::Keys;
using attachment_testing::kSender;
using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// Tree is every path under |folder| with its size, to see that a command wrote nothing.
std::set<std::string> Tree(const std::string& folder) {
  std::set<std::string> paths;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    paths.insert(e.path().string() +
                 (e.is_regular_file() ? std::string(":").append(std::to_string(e.file_size())) : ""));
  }
  return paths;
}

class AttachmentCommandTest : public ::testing::Test {
 protected:
  // Run runs korvalin with |arguments| (shell words) and returns its exit status; standard
  // output and error land in out() and err().
  int Run(const std::string& arguments) {
    const std::string command = testing::QuotedCommand(KORVALIN_CLI_PATH) + " " + arguments + " >'" +
                                io_.path() + "out' 2>'" + io_.path() + "err'";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string out() const { return ReadFile(io_.path() + "out"); }
  std::string err() const { return ReadFile(io_.path() + "err"); }
  std::string Quoted(const std::string& path) const { return "'" + path + "'"; }
  std::string File(const std::string& name, const std::string& content) {
    fs::create_directories(fs::path(work_.path() + name).parent_path());
    EXPECT_TRUE(WriteFile(work_.path() + name, content));
    return Quoted(work_.path() + name);
  }

  // KeyBytes is the content of the key files the commands may use.
  std::string KeyBytes() const { return ReadFile(keys_.Path("Master")) + ReadFile(keys_.Path(kSender)); }

  Keys keys_;
  TempDir work_, io_;
};

TEST_F(AttachmentCommandTest, ListShowsEntriesAndWritesNothing) {
  // (Windows opens no file named CON: there the name is the console.)
  const bool windows = testing::CommandIsWindows();
  std::string files = File("a/cr.txt", "Compte rendu\r\n") + " " +
                      File("b/cr.txt", Content(30000, 1, true));
  if (!windows) files.append(" ").append(File("a/CON", "x"));
  const std::string keys = Quoted(keys_.folder());
  for (const bool lzo : {false, true}) {
    SCOPED_TRACE(lzo);
    const std::string koz = work_.path() + (lzo ? "lzo.koz" : "stored.koz");
    ASSERT_EQ(Run("attach " + keys + " " + kSender + " " + files + " -o " + Quoted(koz) +
                  " --to 'martin@example.org'" + (lzo ? " --lzo" : "")), 0) << err();
    const std::set<std::string> before = Tree(work_.path());
    const std::string keysBefore = KeyBytes();
    ASSERT_EQ(Run("list " + keys + " " + Quoted(koz)), 0) << err();
    const std::string listing = out();
    EXPECT_NE(listing.find("from: dupont\ncomment: martin@example.org\n"), std::string::npos)
        << listing;
    // The names extract would write, the size each file has once extracted, and the mode.
    const std::string mode = lzo ? "\tLZO (" : "\tstored\n";
    for (const std::string& line : {"cr.txt\t14 bytes" + mode, "cr (2).txt\t30000 bytes" + mode,
                                    windows ? mode : "_CON\t1 bytes" + mode}) {
      EXPECT_NE(listing.find(line), std::string::npos) << line << " in " << listing;
    }
    EXPECT_EQ(Tree(work_.path()), before);
    EXPECT_EQ(KeyBytes(), keysBefore);  // decryption uses no key byte
  }
  EXPECT_EQ(Run("list " + keys + " " + Quoted(work_.path() + "missing.koz")), 1);
  EXPECT_NE(err().find("korvalin list: cannot list "), std::string::npos) << err();
  EXPECT_NE(err().find("(status -43)"), std::string::npos) << err();
}

TEST_F(AttachmentCommandTest, ExtractListsThePathsItWrote) {
  const std::string koz = work_.path() + "p.koz";
  ASSERT_EQ(Run("attach " + Quoted(keys_.folder()) + " " + kSender + " " + File("a/x.txt", "1") +
                " " + File("b/X.TXT", "22") + " -o " + Quoted(koz)), 0) << err();
  const std::string dest = work_.path() + "out/";
  fs::create_directory(dest);
  ASSERT_EQ(Run("extract " + Quoted(keys_.folder()) + " " + Quoted(koz) + " " + Quoted(dest)), 0)
      << err();
  // Only the paths, one a line, in name order.
  EXPECT_EQ(out(), dest + "X (2).TXT\n" + dest + "x.txt\n");
  EXPECT_EQ(ReadFile(dest + "x.txt"), "1");
  EXPECT_EQ(ReadFile(dest + "X (2).TXT"), "22");
}

// Entries whose names Windows refuses, that hold an invisible character or name a device are
// extracted and listed under plain names. (Windows makes no such source file: Linux only.)
TEST_F(AttachmentCommandTest, HostileEntryNamesComeOutPlain) {
  if (testing::CommandIsWindows()) GTEST_SKIP() << "Windows holds no file of these names to attach";
  const std::string koz = work_.path() + "p.koz";
  ASSERT_EQ(Run("attach " + Quoted(keys_.folder()) + " " + kSender + " " + File("a?b*<c>.pdf", "1") + " " +
                File("soft\u00ADhyphen.txt", "22") + " " + File("COM\u00B9.txt", "333") + " -o " + Quoted(koz)),
            0) << err();
  ASSERT_EQ(Run("list " + Quoted(keys_.folder()) + " " + Quoted(koz)), 0) << err();
  for (const char* line : {"\na_b__c_.pdf\t1 bytes", "\nsoft_hyphen.txt\t2 bytes", "\n_COM\u00B9.txt\t3 bytes"}) {
    EXPECT_NE(out().find(line), std::string::npos) << line << " in " << out();
  }
  const std::string dest = work_.path() + "out/";
  ASSERT_EQ(Run("extract " + Quoted(keys_.folder()) + " " + Quoted(koz) + " " + Quoted(dest)), 0) << err();
  EXPECT_EQ(out(), dest + "_COM\u00B9.txt\n" + dest + "a_b__c_.pdf\n" + dest + "soft_hyphen.txt\n");
  EXPECT_EQ(ReadFile(dest + "a_b__c_.pdf"), "1");
  EXPECT_EQ(ReadFile(dest + "soft_hyphen.txt"), "22");
  EXPECT_EQ(ReadFile(dest + "_COM\u00B9.txt"), "333");
}

// Entries named as the short name of another entry's file (Wine's "COMP~1RV.PDF" and Windows'
// "COMPTE~1.PDF" of "compte-rendu-final.pdf") are numbered, never written over it; a second
// extraction into the same folder is refused whole.
TEST_F(AttachmentCommandTest, ExtractNeverWritesThroughAShortName) {
  const std::string koz = work_.path() + "p.koz";
  ASSERT_EQ(Run("attach " + Quoted(keys_.folder()) + " " + kSender + " " + File("a/compte-rendu-final.pdf", "0") +
                " " + File("b/COMP~1RV.PDF", "11") + " " + File("c/COMPTE~1.PDF", "222") + " -o " + Quoted(koz)),
            0) << err();
  const std::string dest = work_.path() + "out/";
  ASSERT_EQ(Run("extract " + Quoted(keys_.folder()) + " " + Quoted(koz) + " " + Quoted(dest)), 0) << err();
  std::multiset<std::string> kept;
  for (const auto& e : fs::directory_iterator(dest)) kept.insert(ReadFile(e.path().string()));
  EXPECT_EQ(kept, (std::multiset<std::string>{"0", "11", "222"})) << out();
  EXPECT_EQ(ReadFile(dest + "compte-rendu-final.pdf"), "0");
  const std::set<std::string> before = Tree(dest);
  EXPECT_EQ(Run("extract " + Quoted(keys_.folder()) + " " + Quoted(koz) + " " + Quoted(dest)), 1);
  EXPECT_NE(err().find("nothing was written"), std::string::npos) << err();
  EXPECT_EQ(Tree(dest), before);
}

// attach refuses, before any key byte is used, a package that extraction would refuse, and says
// why in numbers.
TEST_F(AttachmentCommandTest, AttachRefusesAPackageExtractionWouldRefuse) {
  // A stored package with one entry "big" of D bytes is 591 + D bytes once encrypted.
  const std::string big = work_.path() + "big";
  ASSERT_TRUE(WriteFile(big, ""));
  fs::resize_file(big, 20000010 - 591);
  const std::string keysBefore = KeyBytes();
  const std::string koz = work_.path() + "big.koz";
  EXPECT_EQ(Run("attach " + Quoted(keys_.folder()) + " " + kSender + " " + Quoted(big) + " -o " +
                Quoted(koz)), 1);
  EXPECT_NE(err().find("the package would be 20000010 bytes"), std::string::npos) << err();
  EXPECT_NE(err().find("below 20000000 bytes"), std::string::npos) << err();
  EXPECT_NE(err().find("(status -53)"), std::string::npos) << err();
  EXPECT_FALSE(fs::exists(koz));
  EXPECT_EQ(KeyBytes(), keysBefore);
}

}  // namespace
}  // namespace korvalin
