/*
 * Drives KeyFile against real files in a temporary folder: paths, opening, reading, writing, sizes
 * and removal. SetPath has to succeed before Open, and Read, Write, Seek and GetSize then share
 * one stream and its position until Close. Failures come back as negative statuses, with -2 from
 * CheckOpen meaning that no stream is open.
 */
#include <gtest/gtest.h>

#include <string>

#include "engine/envelope.h"
#include "engine/key_file.h"
#include "tests/support/temp_dir.h"

namespace korvalin {
namespace {

using testing::TempDir;
using testing::WriteFile;

class KeyFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(envelope_.Init(0), 0);
    ASSERT_EQ(file_.Init(&envelope_), 0);
  }
  std::string Make(const std::string& name, size_t size) {
    // The name is appended as it stands, so the folder's path has to end with a separator.
    std::string path = dir_.path() + name;
    EXPECT_TRUE(WriteFile(path, std::string(size, 'k')));
    return path;
  }
  // Members are destroyed in reverse order, so file_ goes before the envelope it was given and
  // before the folder.
  TempDir dir_;
  MessageEnvelope envelope_;
  KeyFile file_;
};

TEST_F(KeyFileTest, OpenTwiceKeepsTheFirstStreamAndMode) {
  ASSERT_EQ(file_.SetPath({Make("a", 10)}), 0);
  EXPECT_EQ(file_.CheckOpen(), -2);
  ASSERT_EQ(file_.Open(kOpenReadOnly), 0);
  EXPECT_EQ(file_.CheckOpen(), 0);
  EXPECT_EQ(file_.Open(kOpenCreate), 0);  // ignored: the read-only stream stays
  // The write fails because the stream is still the read-only one. Had the second Open taken
  // effect, the ten bytes checked below would be gone.
  EXPECT_EQ(file_.Write("x", 1), -1);
  EXPECT_EQ(file_.Close(), 0);
  EXPECT_EQ(file_.CheckOpen(), -2);
  EXPECT_EQ(testing::ReadFile(file_.path()), std::string(10, 'k'));  // not truncated
}

TEST_F(KeyFileTest, UnknownModeOpensNothing) {
  ASSERT_EQ(file_.SetPath({Make("a", 10)}), 0);
  EXPECT_EQ(file_.Open(3), -1);
  EXPECT_EQ(file_.Open(-1), -1);
  EXPECT_EQ(file_.CheckOpen(), -2);
}

TEST_F(KeyFileTest, GetSizeLeavesThePositionAtTheEnd) {
  ASSERT_EQ(file_.SetPath({Make("a", 1000)}), 0);
  ASSERT_EQ(file_.Open(kOpenReadOnly), 0);
  int64_t size = -1;
  ASSERT_EQ(file_.GetSize(&size), 0);
  EXPECT_EQ(size, 1000);
  char byte;
  // GetSize moved to the end of the file, so a read fails until Seek sets a position. 999 is the
  // last of the 1000 bytes.
  EXPECT_EQ(file_.Read(&byte, 1), -1);
  ASSERT_EQ(file_.Seek(999), 0);
  EXPECT_EQ(file_.Read(&byte, 1), 0);
  EXPECT_EQ(byte, 'k');
}

TEST_F(KeyFileTest, ShortReadFailsButKeepsWhatItGot) {
  ASSERT_EQ(file_.SetPath({Make("a", 3)}), 0);
  ASSERT_EQ(file_.Open(kOpenReadOnly), 0);
  char buffer[5] = {'.', '.', '.', '.', '.'};
  EXPECT_EQ(file_.Read(buffer, 5), -1);
  // Three bytes arrived before the end of the file, and the last two places keep their dots.
  EXPECT_EQ(std::string(buffer, 5), "kkk..");
}

TEST_F(KeyFileTest, CreateWriteAndRemove) {
  ASSERT_EQ(file_.SetPath({dir_.path(), "new"}), 0);
  EXPECT_EQ(file_.Exists(), -1);
  EXPECT_EQ(file_.Remove(), 0);  // missing: nothing to do
  ASSERT_EQ(file_.Open(kOpenCreate), 0);
  ASSERT_EQ(file_.Write("hello", 5), 0);
  ASSERT_EQ(file_.Close(), 0);
  EXPECT_EQ(file_.Exists(), 0);
  EXPECT_EQ(testing::ReadFile(file_.path()), "hello");
  EXPECT_EQ(file_.Remove(), 0);
  EXPECT_EQ(file_.Exists(), -1);
}

// Of the values tried, 0 and -43 pass through unchanged, and the others, positive or negative,
// become -1.
TEST_F(KeyFileTest, MapStatus) {
  EXPECT_EQ(KeyFile::MapStatus(-43), -43);
  EXPECT_EQ(KeyFile::MapStatus(0), 0);
  EXPECT_EQ(KeyFile::MapStatus(5), -1);
  EXPECT_EQ(KeyFile::MapStatus(-2), -1);
}

TEST_F(KeyFileTest, PathLongerThanItsFieldNamesNoFile) {
  Make("f", 4);
  // The longest path that fits is accepted whole (repeated separators name the same file).
  const std::string fits =
      dir_.path() + std::string(KeyFile::kPathFieldMax - dir_.path().size() - 1, '/') + "f";
  ASSERT_EQ(fits.size(), KeyFile::kPathFieldMax);
  ASSERT_EQ(file_.SetPath({fits}), 0);
  EXPECT_EQ(std::string(file_.path()), fits);
  EXPECT_EQ(file_.Exists(), 0);

  // One more character is refused and never cut into another path.
  ASSERT_EQ(file_.SetPath({fits, "x"}), -1);
  // The refusal also drops the earlier path, so the calls below fail instead of acting on the file
  // named before.
  EXPECT_STREQ(file_.path(), "");
  EXPECT_EQ(file_.Exists(), -1);
  EXPECT_EQ(file_.Open(kOpenReadOnly), -1);
  EXPECT_EQ(file_.Open(kOpenCreate), -1);

  // The explicit length keeps the zero byte in the string. As a C string the name would end after
  // "a" and mean another file.
  std::string withNul("a\0b", 3);
  EXPECT_EQ(file_.SetPath({dir_.path(), withNul}), -1);
}

}  // namespace
}  // namespace korvalin
