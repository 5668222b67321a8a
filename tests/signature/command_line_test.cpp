// korvalin sign, card-cert and verify, run as a user runs them, against the fake card library.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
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

// OnTerminal runs `korvalin sign` on a terminal of its own (a pseudo-terminal whose controlling
// process it is), types |keys| once the PIN prompt shows, or sends |signal| instead when it is
// not 0, and gives the exit status (-signal when a signal ended it) and the terminal's modes as
// the command left them.
struct TerminalRun {
  int status = -100;
  tcflag_t localModes = 0;
  std::string screen;
};

TerminalRun OnTerminal(const std::string& folder, const std::string& keys, int signal,
                       const std::string& library) {
  TerminalRun run;
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return run;
  const std::string name = ptsname(master);
  const int slave = open(name.c_str(), O_RDWR | O_NOCTTY);
  if (slave < 0) return run;
  termios modes;
  tcgetattr(slave, &modes);
  modes.c_lflag |= ECHO | ICANON | ISIG;
  tcsetattr(slave, TCSANOW, &modes);
  const pid_t child = fork();
  if (child == 0) {
    setsid();
    const int tty = open(name.c_str(), O_RDWR);  // the controlling terminal, as a login's
    if (tty < 0) _exit(126);
    const std::string text = folder + "text";
    const std::string out = folder + "signed";
    const std::string err = folder + "err";
    const int errFd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(tty, 0);
    dup2(tty, 1);
    dup2(errFd, 2);
    setenv("KORVALIN_CARD_LIBRARY", library.c_str(), 1);
    execl(KORVALIN_CLI_PATH, "korvalin", "sign", text.c_str(), "-o", out.c_str(), "-f",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  // The prompt goes to the terminal, the errors to the file.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (run.screen.find("PIN: ") == std::string::npos &&
         std::chrono::steady_clock::now() < until) {
    pollfd ready{master, POLLIN, 0};
    if (poll(&ready, 1, 100) <= 0) continue;
    char piece[256];
    const ssize_t n = read(master, piece, sizeof piece);
    if (n <= 0) break;
    run.screen.append(piece, static_cast<size_t>(n));
  }
  if (signal != 0) {
    usleep(100000);  // the terminal is changed just after the prompt
    kill(child, signal);
  } else {
    for (const char c : keys) {
      (void)!write(master, &c, 1);
      if (c == '\x1b') usleep(20000);
    }
  }
  int status = 0;
  waitpid(child, &status, 0);
  run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  tcgetattr(slave, &modes);
  run.localModes = modes.c_lflag;
  close(slave);
  close(master);
  return run;
}

// The PIN typed on a terminal is edited as a console line is: what reaches the card is the
// line as it reads in the end, never a key's escape bytes; Ctrl-C presents nothing; every way
// out leaves the terminal as it was (echo and line mode on), a signal included.
TEST_F(CommandLineTest, PinTypedOnTheTerminalIsEditedAndTheTerminalRestored) {
  Write("text", "Bonjour");
  struct Case {
    const char* what;
    std::string keys;
    int signal;
    bool cardReached;  // with no card library to load, only a PIN that was taken reaches it
    int status;
    const char* words;
  } cases[] = {
      {"plain", "1234\r", 0, true, 0, ""},
      {"Backspace", "129\x7f" "34\r", 0, true, 0, ""},
      {"the left arrow, then a character in the middle", "124\x1b[D3\r", 0, true, 0, ""},
      {"Home, Delete, End", "x123\x1b[H\x1b[3~\x1bOF" "4\r", 0, true, 0, ""},
      {"Ctrl-U empties the line", "99\x15" "1234\r", 0, true, 0, ""},
      {"a function key and Alt with a key", "12\x1bOP\x1b[[A\x1b" "a34\r", 0, true, 0, ""},
      {"Ctrl-C", "12\x03", 0, false, 1, "PIN entry abandoned (Ctrl-C); nothing was presented"},
      {"Ctrl-C with the line empty", "\x03", 0, false, 1, "PIN entry abandoned"},
      {"terminated while waiting", "", SIGTERM, false, -SIGTERM, ""},
      {"hung up while waiting", "", SIGHUP, false, -SIGHUP, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A PIN that was taken goes to the card library: the fake one signs with 1234; a missing one
    // shows that no PIN got that far.
    const TerminalRun run =
        OnTerminal(dir_.path(), c.keys, c.signal,
                   c.cardReached ? KORVALIN_FAKE_CARD_PATH : dir_.path() + "no-card-library.so");
    EXPECT_NE(run.screen.find("PIN: "), std::string::npos) << run.screen;
    EXPECT_EQ(run.status, c.status) << err();
    EXPECT_NE(err().find(c.words), std::string::npos) << err();
    EXPECT_EQ(err().find("card library"), std::string::npos) << err();
    EXPECT_EQ(run.localModes & (ECHO | ICANON | ISIG), tcflag_t{ECHO | ICANON | ISIG})
        << "the terminal is left changed";
    if (c.status == 0) {
      EXPECT_NE(ReadFile(dir_.path() + "signed").find("-KorSign-"), std::string::npos);
    }
    std::remove((dir_.path() + "signed").c_str());
  }
}

// A PIN holding a NUL byte is refused before the card library is even loaded.
TEST_F(CommandLineTest, PinHoldingANulIsRefusedBeforeAnyCardTry) {
  Write("text", "Bonjour");
  Write("pin", std::string("12\0" "34\n", 6));
  EXPECT_EQ(Run("sign " + Path("text") + " --pin-fd 3 3<" + Path("pin"), "",
                dir_.path() + "no-card-library.so"),
            1);
  EXPECT_NE(err().find("the PIN holds a NUL byte"), std::string::npos) << err();
  EXPECT_EQ(out(), "");
}

}  // namespace
}  // namespace korvalin::testing
