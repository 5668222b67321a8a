// korvalin sign, card-cert and verify, run as a user runs them, against the fake card library.
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/signature/fake_card_control.h"
#include "tests/support/temp_dir.h"

namespace korvalin::testing {
namespace {

// The command runs as a separate process that loads the fake library itself, so the tests see only
// its exit status, its two output streams and the files it writes.
class CommandLineTest : public ::testing::Test {
 protected:
  // Run runs korvalin with |arguments| (shell words) and returns its exit status; standard
  // output and error land in out() and err().
  // |folder|, when given, is the command's current folder; |library| is KORVALIN_CARD_LIBRARY.
  int Run(const std::string& arguments, const std::string& folder = "",
          const std::string& library = KORVALIN_FAKE_CARD_PATH) {
    // With "&&", a folder that cannot be entered keeps the command from running at all, instead of
    // running it in the wrong place.
    const std::string cd = folder.empty() ? "" : "cd '" + folder + "' && ";
    const std::string command = cd + "KORVALIN_CARD_LIBRARY='" + library + "' '" KORVALIN_CLI_PATH "' " +
                                arguments + " >'" + dir_.path() + "out' 2>'" + dir_.path() + "err'";
    const int status = std::system(command.c_str());
    // A shell that did not exit normally gives -1, which differs from the 0, 1 and 2 that the
    // tests expect.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string out() const { return ReadFile(dir_.path() + "out"); }
  std::string err() const { return ReadFile(dir_.path() + "err"); }
  // The quotes make this a word for the shell. Code that opens the file directly joins the folder
  // and the name without them.
  std::string Path(const char* name) const { return "'" + dir_.path() + name + "'"; }
  void Write(const char* name, const std::string& bytes) {
    ASSERT_TRUE(WriteFile(dir_.path() + name, bytes));
  }

  FakeCard fake_;
  TempDir dir_;
};

TEST_F(CommandLineTest, SignThenVerifyRoundTrips) {
  const std::string message = "Compte rendu\r\nPatient vu le 22/12, \xE9tat stable.\r\n";
  Write("text", message);
  Write("pin", "1234\n");
  // The shell opens the PIN file on descriptor 3 and the command reads it from there. The fake
  // accepts the PIN although the file ends with a newline, so that newline is not part of it.
  ASSERT_EQ(Run("sign " + Path("text") + " -o " + Path("signed") + " --pin-fd 3 3<" + Path("pin")), 0)
      << err();
  const std::string signedText = ReadFile(dir_.path() + "signed");
  EXPECT_EQ(signedText.substr(0, message.size()), message);
  EXPECT_NE(signedText.find("\r\n-KorSign-\r\nM0N0V001:12345\r\n"), std::string::npos);
  EXPECT_EQ(err().find("1234"), std::string::npos) << "the PIN is never shown";

  ASSERT_EQ(Run("card-cert --pem -o " + Path("cert.pem")), 0) << err();
  EXPECT_EQ(ReadFile(dir_.path() + "cert.pem").rfind("-----BEGIN CERTIFICATE-----\n", 0), 0u);
  const std::vector<uint8_t> der = fake_.Certificate();
  Write("cert.der", std::string(der.begin(), der.end()));

  for (const char* cert : {"cert.pem", "cert.der"}) {
    SCOPED_TRACE(cert);
    // Both turns write to the same "back" file, so the second finds the one left by the first,
    // hence --force.
    EXPECT_EQ(Run("verify " + Path("signed") + " --cert " + Path(cert) + " --text " + Path("back") + " --force"), 0)
        << err();
    EXPECT_NE(out().find("signed by: 12345\n"), std::string::npos) << out();
    EXPECT_NE(out().find("CN=Dr Jeanne Martin"), std::string::npos) << out();
    EXPECT_NE(out().find("text intact: yes\n"), std::string::npos) << out();
    EXPECT_EQ(ReadFile(dir_.path() + "back"), message);
  }

  std::string tampered = signedText;
  // The date becomes 32/12. The signature block is still whole, so verify reports its finding on
  // standard output, whereas the file without a block below gives an error message. Both exit with
  // 1.
  tampered[message.find("22")] = '3';
  Write("tampered", tampered);
  EXPECT_EQ(Run("verify " + Path("tampered") + " --cert " + Path("cert.pem")), 1);
  EXPECT_NE(out().find("text intact: no\n"), std::string::npos) << out();

  EXPECT_EQ(Run("verify " + Path("text") + " --cert " + Path("cert.pem")), 1);
  EXPECT_NE(err().find("no signature block"), std::string::npos) << err();
}

TEST_F(CommandLineTest, CardCertAsHexAndSignFailures) {
  ASSERT_EQ(Run("card-cert"), 0) << err();
  const std::vector<uint8_t> der = fake_.Certificate();
  EXPECT_EQ(out().size(), 2 * der.size() + 1);

  Write("text", "Bonjour");
  Write("wrong", "9999\n");
  Write("empty", "");
  // 0x63C2 is 25538 in decimal, the number shown in the message, and its last hexadecimal digit
  // matches the 2 tries left.
  EXPECT_EQ(Run("sign " + Path("text") + " --pin-fd 3 3<" + Path("wrong")), 1);
  // The card's 0x63C2, by its name.
  EXPECT_NE(err().find(": wrong PIN, 2 tries left (status 25538)"), std::string::npos) << err();
  EXPECT_EQ(err().find("9999"), std::string::npos) << "the PIN is never shown";
  // Each run is a new process, so no earlier run's PIN can help an empty one: the command fails
  // and prints no signed text.
  EXPECT_EQ(Run("sign " + Path("text") + " --pin-fd 3 3<" + Path("empty")), 1);
  EXPECT_EQ(out(), "");
  // A mistake in the arguments exits with 2, apart from the 1 of an operation that failed.
  EXPECT_EQ(Run("sign " + Path("text") + " --pin 1234"), 2) << "no PIN option on the command line";
}

// A card library named by a relative path is not loaded, even when the command runs in the
// folder that path leads to: the error is the one for a missing library.
TEST_F(CommandLineTest, RelativeCardLibraryPathIsRefused) {
  Write("text", "Bonjour");
  Write("pin", "1234\n");
  const std::string fake = KORVALIN_FAKE_CARD_PATH;
  // The path is cut at its last slash: the folder becomes the current one, and the rest is a name
  // that would be found there.
  const std::string folder = fake.substr(0, fake.rfind('/'));
  const std::string name = fake.substr(fake.rfind('/') + 1);
  const std::string sign = "sign " + Path("text") + " --pin-fd 3 3<" + Path("pin");
  // This control run changes folder too, so the failures below come from the relative path and not
  // from the folder.
  ASSERT_EQ(Run(sign, folder, fake), 0) << "the absolute path works from there: " << err();
  // The system's loader takes a name with a slash as a path and searches its library folders for
  // one without, so both forms are tried.
  for (const std::string& relative : {"./" + name, name}) {
    SCOPED_TRACE(relative);
    EXPECT_EQ(Run(sign, folder, relative), 1);
    EXPECT_NE(err().find("cannot load the card library"), std::string::npos) << err();
    EXPECT_NE(err().find("status -1"), std::string::npos) << err();
    EXPECT_EQ(out(), "");
  }
}

}  // namespace
}  // namespace korvalin::testing
