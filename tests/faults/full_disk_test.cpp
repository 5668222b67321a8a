// The package writers on a full disk: a child process runs one operation under a file-size
// limit (writes past it fail with EFBIG) and reports its status; each must fail with its own
// status and leave no file.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include "attachments/attachments.h"
#include "attachments/translation.h"
#include "tests/attachments/attachment_fixture.h"
#include "tests/support/in_child.h"

namespace korvalin {
namespace {

namespace fs = std::filesystem;
using attachment_testing::Content;
using attachment_testing::Keys;
using attachment_testing::kOther;
using attachment_testing::kSender;
using testing::TempDir;
using testing::WriteFile;

// The limit leaves the key files (under 9 KB) writable and stops every 100 KB output.
constexpr unsigned long kFileLimit = 20000;

// WithFileLimit is the status of |operation| run in a child under the limit; -255 when the
// limit cannot be set, 1000 when the child did not finish.
Status WithFileLimit(const std::function<Status()>& operation) {
  const int code = testing::InChild([&] {
    if (!testing::LimitFileSize(kFileLimit)) return 255;
    return static_cast<int>(-operation());
  });
  return code < 0 ? 1000 : -code;
}

TEST(FullDisk, IncompleteWritesFailAndLeaveNoFile) {
  Keys keys;
  TempDir work;
  const std::string source = work.path() + "scan.bin";
  ASSERT_TRUE(WriteFile(source, Content(100000, 9)));
  const std::string koz = work.path() + "a.koz";
  ASSERT_EQ(EncryptAttachments(source.c_str(), koz.c_str(), kSender, keys.folder().c_str(), "", 1,
                               0), 0);
  const std::string dest = work.path() + "out/";
  fs::create_directory(dest);
  const std::string target = work.path() + "b.koz";

  EXPECT_EQ(WithFileLimit([&] {
              return EncryptAttachments(source.c_str(), target.c_str(), kSender,
                                        keys.folder().c_str(), "", 1, 0);
            }), -13);
  EXPECT_FALSE(fs::exists(target));
  EXPECT_EQ(WithFileLimit([&] {
              return ExtractAttachments(koz.c_str(), dest.c_str(), keys.folder().c_str(), 0);
            }), -24);
  EXPECT_TRUE(fs::is_empty(dest));
  EXPECT_EQ(WithFileLimit([&] {
              return TranslateAttachment(koz.c_str(), target.c_str(), keys.folder().c_str(),
                                         kOther, 0);
            }), -13);
  EXPECT_FALSE(fs::exists(target));
}

}  // namespace
}  // namespace korvalin
