// korvalin sha1, hex and armour, run as a user runs them: a file is read in pieces (or mapped),
// standard input whole, and both give the bytes of the library's whole-buffer functions.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

#include "engine/armour.h"
#include "engine/envelope.h"
#include "engine/owned.h"
#include "mail/digests.h"
#include "tests/support/command_path.h"
#include "tests/support/temp_dir.h"

namespace korvalin::testing {
namespace {

class WholeFileCommandsTest : public ::testing::Test {
 protected:
  // Run runs korvalin with |arguments| (shell words); standard output lands in out().
  int Run(const std::string& arguments) {
    const std::string command = QuotedCommand(KORVALIN_CLI_PATH) + " " + arguments + " >" + Path("out") + " 2>" + Path("err");
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string out() const { return ReadFile(dir_.path() + "out"); }
  std::string err() const { return ReadFile(dir_.path() + "err"); }
  std::string Path(const char* name) const { return "'" + dir_.path() + name + "'"; }

  static std::string Armoured(const std::string& data) {
    MessageEnvelope envelope;
    (void)envelope.Init(0);
    ArmorCodec codec;
    (void)codec.Init(&envelope);
    EnvelopeBuffer text(&envelope);
    EXPECT_EQ(codec.Encode(reinterpret_cast<const uint8_t*>(data.data()), data.size(), text.out_data(),
                           text.out_size()), 0);
    return std::string(reinterpret_cast<const char*>(text.data()), text.size());
  }

  TempDir dir_;
};

// Sizes around the 128 KiB read piece, and an empty file; an armour text of more than a
// mebibyte, written behind the command in many pieces.
TEST_F(WholeFileCommandsTest, FileAndStandardInputGiveTheWholeBufferResults) {
  std::mt19937 random(5);
  for (size_t n : {size_t{0}, size_t{1}, size_t{131071}, size_t{131072}, size_t{131073}, size_t{400003},
                   size_t{1100000}}) {
    SCOPED_TRACE(n);
    std::string data(n, '\0');
    for (char& c : data) c = static_cast<char>(random());
    ASSERT_TRUE(WriteFile(dir_.path() + "data", data));

    char digest[kSha1HexLength];
    Sha1Text(reinterpret_cast<const uint8_t*>(data.data()), data.size(), digest);
    std::string hex(2 * n, '0');
    HexadecimalText(reinterpret_cast<const uint8_t*>(data.data()), data.size(), hex.data());
    const std::string armour = Armoured(data);

    for (const std::string& from : {Path("data"), "- <" + Path("data")}) {
      SCOPED_TRACE(from);
      ASSERT_EQ(Run("sha1 " + from), 0) << err();
      EXPECT_EQ(out(), std::string(digest, sizeof digest) + "\n");
      ASSERT_EQ(Run("hex " + from), 0) << err();
      EXPECT_EQ(out(), hex + "\n");
      ASSERT_EQ(Run("armour " + from + " -o " + Path("armour") + " --force"), 0) << err();
      EXPECT_EQ(ReadFile(dir_.path() + "armour"), armour);
      ASSERT_EQ(Run("armour -d " + (from[0] == '-' ? "- <" + Path("armour") : Path("armour"))), 0) << err();
      EXPECT_EQ(out(), data);
    }
  }
}

TEST_F(WholeFileCommandsTest, AMissingFileIsReportedAndWritesNothing) {
  for (const char* command : {"sha1", "hex", "armour", "armour -d"}) {
    SCOPED_TRACE(command);
    const bool armour = std::string(command).rfind("armour", 0) == 0;
    EXPECT_EQ(Run(std::string(command) + " " + Path("absent") + (armour ? " -o " + Path("made") : "")), 1);
    EXPECT_NE(err().find("no file " + dir_.path() + "absent"), std::string::npos) << err();
    EXPECT_EQ(out(), "");
    EXPECT_EQ(ReadFile(dir_.path() + "made"), "");
  }
}

// demime reads a mapped mail file and standard input alike, up to the mail's first NUL byte.
TEST_F(WholeFileCommandsTest, DemimeReadsTheMailUpToItsFirstNul) {
  const std::string mail = std::string("From: a@example.org\r\nSubject: x\r\n\r\nBon") + '\0' + "jour\r\n";
  ASSERT_TRUE(WriteFile(dir_.path() + "mail", mail));
  for (const std::string& from : {Path("mail"), "- <" + Path("mail")}) {
    SCOPED_TRACE(from);
    std::remove((dir_.path() + "corps.txt").c_str());
    ASSERT_EQ(Run("demime --text '" + dir_.path() + "' " + from), 0) << err();
    EXPECT_EQ(ReadFile(dir_.path() + "corps.txt"), "Bon");
  }
}

}  // namespace
}  // namespace korvalin::testing
