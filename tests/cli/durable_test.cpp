// Every file that korvalin demime prints is on the disk before it exits: its last write is
// followed by a sync of the file (fdatasync or fsync) or of its file system (syncfs), and the
// folder that holds its name by a sync of the folder or of the file system, whatever way the
// command wrote it (held open, by the helpers, piece by piece, replaced, many mails at once).
// The calls are seen by a recorder preloaded into the command (sync_recorder.c).
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/command_path.h"
#include "tests/support/sanitizer.h"
#include "tests/support/temp_dir.h"

namespace korvalin::testing {
namespace {

struct Call {
  std::string what;
  unsigned long long device;
  unsigned long long inode;
};

std::string Mail(int attachments, size_t bigSize = 0) {
  std::string mail = "Subject: x\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=B\r\n\r\n"
                     "--B\r\nContent-Type: text/plain\r\n\r\nTexte\r\n"
                     "--B\r\nContent-Type: text/html\r\n\r\n<p>x</p>\r\n";
  for (int n = 1; n <= attachments; ++n) {
    mail += "--B\r\nContent-Disposition: attachment; filename=\"a" + std::to_string(n) +
            ".bin\"\r\nContent-Transfer-Encoding: base64\r\n\r\ncGFydA==\r\n";
  }
  if (bigSize > 0) {
    mail += "--B\r\nContent-Disposition: attachment; filename=\"big.txt\"\r\n\r\n";
    for (size_t i = 0; i < bigSize; i += 64) mail += std::string(63, 'x') + "\n";
  }
  return mail + "--B--\r\n";
}

class DurableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (kAddressSanitized) GTEST_SKIP() << "AddressSanitizer must come first: no preloaded recorder beside it";
  }

  // Run runs korvalin demime with |arguments| in the test's folder under the recorder, and
  // returns its exit status; the paths it printed land in printed_, its calls in calls_.
  int Run(const std::string& arguments) {
    const std::string log = dir_.path() + ".calls";
    std::remove(log.c_str());
    const std::string command = "cd '" + dir_.path() + "' && KORVALIN_SYNC_LOG='" + log + "' LD_PRELOAD='" +
                                KORVALIN_SYNC_RECORDER_PATH + "' " + QuotedCommand(KORVALIN_CLI_PATH) +
                                " demime " + arguments + " >'" + dir_.path() + ".out' 2>/dev/null";
    const int status = std::system(command.c_str());
    printed_.clear();
    std::istringstream out(ReadFile(dir_.path() + ".out"));
    for (std::string line; std::getline(out, line);) printed_.push_back(line);
    calls_.clear();
    std::istringstream in(ReadFile(log));
    for (Call call; in >> call.what >> call.device >> call.inode;) calls_.push_back(call);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // Durable names, for each file printed, what of it was not made durable after its last change.
  std::string NotDurable() const {
    std::string problems;
    for (const std::string& path : printed_) {
      struct stat file, folder;
      const std::string full = dir_.path() + path;
      const std::string parent = std::filesystem::path(full).parent_path().string();
      if (::stat(full.c_str(), &file) != 0 || ::stat(parent.c_str(), &folder) != 0) {
        problems += path + " is not there; ";
        continue;
      }
      // The file's bytes are synced after its last write; its name, after its last write and
      // after it was moved to that name.
      size_t written = 0, named = 0;
      for (size_t i = 0; i < calls_.size(); ++i) {
        if (calls_[i].inode != file.st_ino) continue;
        if (calls_[i].what == "write") written = named = i + 1;
        if (calls_[i].what == "rename") named = i + 1;
      }
      if (written == 0) problems += path + " was never written; ";
      bool data = false, name = false;
      for (size_t i = 0; i < calls_.size(); ++i) {
        const Call& c = calls_[i];
        const bool system = c.what == "syncfs" && c.device == file.st_dev;
        data = data || (i >= written && (system || ((c.what == "fdatasync" || c.what == "fsync") && c.inode == file.st_ino)));
        name = name || (i >= named && (system || (c.what == "fsync" && c.inode == folder.st_ino)));
      }
      if (!data) problems += path + ": its bytes are not synced after its last write; ";
      if (!name) problems += path + ": its folder is not synced after its last change; ";
    }
    return problems;
  }

  TempDir dir_;
  std::vector<std::string> printed_;
  std::vector<Call> calls_;
};

TEST_F(DurableTest, EveryFilePrintedIsOnTheDiskBeforeTheCommandEnds) {
  ASSERT_TRUE(WriteFile(dir_.path() + "few.eml", Mail(1)));
  ASSERT_TRUE(WriteFile(dir_.path() + "many.eml", Mail(12)));
  ASSERT_TRUE(WriteFile(dir_.path() + "big.eml", Mail(1, size_t{3} << 19)));
  ASSERT_TRUE(std::filesystem::create_directory(dir_.path() + "mails"));
  for (const char* name : {"m1.eml", "m2.eml", "m3.eml"}) ASSERT_TRUE(WriteFile(dir_.path() + "mails/" + name, Mail(2)));
  const struct {
    const char* arguments;
    size_t files;
  } cases[] = {
      {"few.eml -d out", 3},                                  // a few files, held open
      {"few.eml -d out --force", 3},                          // the same names replaced
      {"few.eml --text t --html h --attachments a", 3},       // three folders
      {"many.eml -d many", 14},                               // past the first few, the helpers
      {"big.eml -d big", 4},                                  // a large one piece by piece
      {"mails -d batch", 12},                                 // many mails in one run
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.arguments);
    ASSERT_EQ(Run(c.arguments), 0);
    ASSERT_EQ(printed_.size(), c.files);
    ASSERT_FALSE(calls_.empty()) << "the recorder saw nothing";
    EXPECT_EQ(NotDurable(), "");
  }
}

}  // namespace
}  // namespace korvalin::testing
