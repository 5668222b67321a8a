// Secrets leave no trace: the korvalin command and the plug-in's message methods, run under a
// scanner of freed heap memory (freed_scanner.c, preloaded), leave no key material, message text
// or PIN in any block they give back; and the command cannot be dumped while it runs.
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/host/plugin_fixture.h"
#include "tests/support/sanitizer.h"
#include "tests/support/temp_dir.h"
#include "tools/key_maker.h"

namespace korvalin::testing {
namespace {

// A preloaded scanner cannot run beside AddressSanitizer, which replaces free() itself.
#define SKIP_WHEN_SANITIZED() \
  if (kAddressSanitized) GTEST_SKIP() << "AddressSanitizer replaces free(): no preloaded scanner beside it"

// Key material is each key's pattern repeated: any 31 bytes of it hold the whole pattern.
constexpr char kMasterPattern[] = "MasterPad-7Hq2X!";
constexpr char kDupontPattern[] = "DupontPad-3Wv8K!";
constexpr char kMartinPattern[] = "MartinPad-5Rj4N!";
constexpr char kTextMarker[] = "PatientSecret-Zq81";
constexpr char kPin[] = "PinMark-9f3";

std::string Markers() {
  return std::string(kMasterPattern) + "\n" + kDupontPattern + "\n" + kMartinPattern + "\n" +
         kTextMarker + "\n" + kPin;
}

// A consultation text of about |size| bytes, the marker on every line.
std::string Letter(size_t size) {
  std::string text;
  for (int line = 0; text.size() < size; ++line) {
    text += "Ligne " + std::to_string(line) + " " + kTextMarker +
            " tension arterielle normale, bilan sanguin joint.\n";
  }
  return text;
}

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

class CommandSecretsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WHEN_SANITIZED();
    // "court" has too few bytes for most texts: an encryption it refuses.
    for (const auto& [name, pattern, length] : {std::tuple{"Master", kMasterPattern, 12000000},
                                                std::tuple{"dupont", kDupontPattern, 12000000},
                                                std::tuple{"martin", kMartinPattern, 12000000},
                                                std::tuple{"court", kMartinPattern, 100000}}) {
      const std::string make = "'" KORVALIN_MAKE_KEYS_PATH "' --parents " + Quoted(Path("KEYS")) +
                               " " + name + " --length " + std::to_string(length) +
                               " --pattern '" + pattern + "' >/dev/null";
      ASSERT_EQ(std::system(make.c_str()), 0) << make;
    }
  }

  std::string Path(const std::string& name) const { return dir_.path() + name; }

  // Run runs korvalin with |arguments| (shell words, in the test's folder) under the scanner and
  // returns its exit status; what the scanner found is in found(), standard error in err().
  // |environment| holds further variables for the command ("NAME=value ").
  int Run(const std::string& arguments, const std::string& environment = "") {
    std::remove(Path("found").c_str());
    const std::string command =
        "cd " + Quoted(dir_.path()) + " && " + environment + "LD_PRELOAD='" KORVALIN_FREED_SCANNER_PATH "'" +
        " KORVALIN_FREED_MARKERS='" + Markers() + "' KORVALIN_FREED_REPORT=" +
        Quoted(Path("found")) + " KORVALIN_FREED_IGNORE=libkorvalin_fake_card" +
        " KORVALIN_CARD_LIBRARY='" KORVALIN_FAKE_CARD_PATH "' KORVALIN_FAKE_CARD_PIN='" + kPin +
        "' '" KORVALIN_CLI_PATH "' " + arguments + " >" + Quoted(Path("out")) + " 2>" +
        Quoted(Path("err"));
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string found() const { return ReadFile(Path("found")); }
  std::string err() const { return ReadFile(Path("err")); }

  TempDir dir_;
};

// The scanner itself sees a marker in a freed block, and in the block a moving realloc leaves:
// without that, a clean run would prove nothing.
// Told to, it moves a block that glibc would shrink in place, and reports the copy left behind.
TEST_F(CommandSecretsTest, ScannerFindsAMarkerLeftInFreedMemory) {
  for (const bool moving : {false, true}) {
    SCOPED_TRACE(moving ? "every realloc moves" : "glibc's realloc");
    std::remove(Path("found").c_str());
    const std::string run = std::string(moving ? "KORVALIN_FREED_MOVE=1 " : "") +
                            "LD_PRELOAD='" KORVALIN_FREED_SCANNER_PATH "' KORVALIN_FREED_MARKERS='" +
                            Markers() + "' KORVALIN_FREED_REPORT=" + Quoted(Path("found")) +
                            " '" KORVALIN_FREED_PROBE_PATH "'";
    ASSERT_EQ(std::system(run.c_str()), 0);
    const std::string report = found();
    EXPECT_NE(report.find(std::string("\"") + kTextMarker + "\" (free"), std::string::npos)
        << report;
    EXPECT_NE(report.find(std::string("\"") + kPin + "\" (realloc, the block left behind"),
              std::string::npos)
        << report;
    EXPECT_EQ(report.find(std::string("\"") + kMasterPattern + "\" (realloc, the block left behind") !=
                  std::string::npos,
              moving)
        << report;
  }
}

// Each command, on texts below and above the size the command maps on its own (1 MiB), and the
// commands reading standard input and writing standard output.
TEST_F(CommandSecretsTest, CommandsLeaveNoMarkerInFreedMemory) {
  for (const size_t size : {size_t{3000}, size_t{1500000}}) {
    SCOPED_TRACE("text of " + std::to_string(size) + " bytes");
    ASSERT_TRUE(WriteFile(Path("lettre.txt"), Letter(size)));
    ASSERT_TRUE(WriteFile(Path("pin"), std::string(kPin) + "\n"));
    struct Step {
      const char* what;
      std::string arguments;
      // A marker on the command line is copied by the argument parser, as argv is there for
      // every process of the machine to read: that step's own frees are not looked at.
      bool markerInArguments = false;
    };
    const Step steps[] = {
        {"encrypt", "encrypt KEYS dupont lettre.txt --to dr.martin@cabinet.fr --param ref=4711 -o "
                    "lettre.kor -f"},
        {"encrypt from standard input", "encrypt KEYS dupont - -o lettre2.kor -f <lettre.txt"},
        {"decrypt", "decrypt KEYS lettre.kor -o lu.txt --tail queue.txt -f"},
        {"decrypt to standard output", "decrypt KEYS lettre2.kor --headers"},
        {"decrypt --raw", "decrypt KEYS lettre.kor --raw -o lu.raw -f"},
        {"encrypt, a marker in the parameter",
         std::string("encrypt KEYS dupont lettre.txt --to dr.martin@cabinet.fr --param ref=") +
             kTextMarker + " -o param.kor -f",
         true},
        {"decrypt, the parameter in the headers", "decrypt KEYS param.kor --headers -o p.txt -f"},
        {"decrypt, the parameter in the tail", "decrypt KEYS param.kor -o p.txt --tail p.tail -f"},
        {"attach", "attach KEYS dupont lettre.txt --to dr.martin@cabinet.fr -o envoi.koz -f"},
        {"attach --lzo", "attach KEYS dupont lettre.txt --lzo -o envoi-lzo.koz -f"},
        {"extract", "extract KEYS envoi.koz recu -f"},
        {"extract, LZO", "extract KEYS envoi-lzo.koz recu-lzo -f"},
        {"list", "list KEYS envoi-lzo.koz"},
        {"translate", "translate KEYS envoi-lzo.koz pour-martin.koz martin -f"},
        {"extract the translation", "extract KEYS pour-martin.koz recu-martin -f"},
        {"sign", "sign lettre.txt -o lettre.signee -f --pin-fd 3 3<pin"},
    };
    for (const Step& step : steps) {
      SCOPED_TRACE(step.what);
      EXPECT_EQ(Run(step.arguments), 0) << err();
      if (!step.markerInArguments) {
        EXPECT_EQ(found(), "");
      }
    }
    EXPECT_NE(ReadFile(Path("p.tail")).find(kTextMarker), std::string::npos);
    EXPECT_EQ(ReadFile(Path("lu.txt")), Letter(size)) << "the commands did their work";
    EXPECT_EQ(ReadFile(Path("recu-martin/lettre.txt")), Letter(size));
  }
}

// Where an allocator moves every block it resizes (the Windows heap may, where glibc shrinks in
// place), the commands that decrypt still leave no copy of a text behind: nothing of theirs
// trusts realloc with a secret.
TEST_F(CommandSecretsTest, CommandsLeaveNoMarkerWhenReallocMoves) {
  ASSERT_TRUE(WriteFile(Path("lettre.txt"), Letter(300000)));
  const char* const steps[] = {
      "encrypt KEYS dupont lettre.txt -o lettre.kor",
      "decrypt KEYS lettre.kor -o lu.txt",
      "attach KEYS dupont lettre.txt -o envoi.koz",
      "attach KEYS dupont lettre.txt --lzo -o envoi-lzo.koz",
      "extract KEYS envoi.koz recu",
      "extract KEYS envoi-lzo.koz recu-lzo",
      "translate KEYS envoi-lzo.koz pour-martin.koz martin",
  };
  for (const char* step : steps) {
    SCOPED_TRACE(step);
    EXPECT_EQ(Run(step, "KORVALIN_FREED_MOVE=1 "), 0) << err();
    EXPECT_EQ(found(), "");
  }
  EXPECT_EQ(ReadFile(Path("recu/lettre.txt")), Letter(300000)) << "the commands did their work";
}

// Failing runs wipe too: a wrong PIN, a damaged message, a key too short for the text.
TEST_F(CommandSecretsTest, FailuresLeaveNoMarkerInFreedMemory) {
  ASSERT_TRUE(WriteFile(Path("lettre.txt"), Letter(200000)));
  ASSERT_TRUE(WriteFile(Path("wrong-pin"), std::string(kPin) + "0\n"));
  ASSERT_EQ(Run("encrypt KEYS dupont lettre.txt -o lettre.kor"), 0) << err();
  std::string text = ReadFile(Path("lettre.kor"));
  const size_t middle = text.size() / 2;
  text[middle] = text[middle] == 'A' ? 'B' : 'A';
  ASSERT_TRUE(WriteFile(Path("abime.kor"), text));
  struct Step {
    const char* what;
    std::string arguments;
  };
  const Step steps[] = {
      {"a wrong PIN", "sign lettre.txt -o signee --pin-fd 3 3<wrong-pin"},
      {"a damaged message", "decrypt KEYS abime.kor -o lu.txt"},
      {"a key too short", "encrypt KEYS court lettre.txt -o court.kor"},
      {"an output that exists", "decrypt KEYS lettre.kor -o lettre.txt"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    EXPECT_EQ(Run(step.arguments), 1) << err();
    EXPECT_EQ(found(), "");
  }
}

// The command makes itself undumpable before anything else: seen from outside while `sign` waits
// for its PIN on a pipe. The system gives the /proc files of an undumpable process to root, so
// the command runs as a user other than root (root's test drops to "nobody" for it); its core
// file limit is 0 as well.
TEST(CommandDumpTest, CommandIsNotDumpableWhileItRuns) {
  TempDir dir;
  ASSERT_TRUE(WriteFile(dir.path() + "text", "Compte rendu\r\n"));
  const int text = open((dir.path() + "text").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(text, 0);
  int pin[2];
  ASSERT_EQ(pipe(pin), 0);
  const uid_t user = getuid() == 0 ? 65534 : getuid();
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // Input on standard input and output to standard output: the user needs no access to the
    // test's folder.
    dup2(text, 0);
    dup2(pin[0], 3);
    const int none = open("/dev/null", O_WRONLY);
    dup2(none, 1);
    close(pin[1]);
    if (getuid() == 0 && (setgid(65534) != 0 || setuid(user) != 0)) _exit(126);
    setenv("KORVALIN_CARD_LIBRARY", KORVALIN_FAKE_CARD_PATH, 1);
    execl(KORVALIN_CLI_PATH, "korvalin", "sign", "-", "--pin-fd", "3", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(pin[0]);
  close(text);
  const std::string proc = "/proc/" + std::to_string(child);
  // The command sets its core limit to 0, soft and hard, and then makes itself undumpable; it
  // then blocks on the pipe. Its files are looked at only once the limit shows that the command
  // itself runs (a change of user makes a process undumpable for a moment, until it executes),
  // and files still the user's after 10 s mean it never made itself undumpable.
  bool coreOff = false;
  bool undumpable = false;
  uid_t owner = user;
  std::string limits;
  for (int i = 0; i < 1000 && !undumpable; ++i) {
    if (!coreOff) {
      limits = ReadFile(proc + "/limits");
      coreOff = limits.find("Max core file size        0                    0") != std::string::npos;
    }
    struct stat st;
    if (coreOff && stat((proc + "/status").c_str(), &st) == 0) owner = st.st_uid;
    undumpable = coreOff && owner == 0;
    if (!undumpable) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  (void)!write(pin[1], "1234\n", 5);
  close(pin[1]);
  int exitStatus = 0;
  ASSERT_EQ(waitpid(child, &exitStatus, 0), child);
  EXPECT_TRUE(coreOff) << limits;
  EXPECT_TRUE(undumpable) << "the /proc files of the running command belong to uid " << owner;
  EXPECT_TRUE(WIFEXITED(exitStatus) && WEXITSTATUS(exitStatus) == 0) << exitStatus;
}

// The plug-in's message methods, called through the host double in this process: the test runs
// again in a child under the scanner, and there counts only the frees of the plug-in's own code
// (the host double keeps copies of what it is given and gives back, as a host does).
using ScannerWatch = long (*)(const char* markers, const char* library);

class PluginSecretsTest : public PluginTest {
 protected:
  void SetUp() override {
    SKIP_WHEN_SANITIZED();
    watch_ = reinterpret_cast<ScannerWatch>(dlsym(RTLD_DEFAULT, "korvalin_scanner_watch"));
    if (watch_ == nullptr) return;  // the test body runs itself under the scanner
    // From here on, what this process frees outside the plug-in is cleared as it goes (the
    // scanner's rule for code it does not count): the key material written below, and the
    // texts, never linger to be found in a block the plug-in is handed later.
    (void)watch_(Markers().c_str(), "libkorvalin.so");
    PluginTest::SetUp();
    tools::KeySpec master{.name = "Master", .keyLength = 1 << 21};
    tools::KeySpec user{.name = "Dupont", .keyLength = 1 << 21};
    for (const auto& [key, pattern] :
         {std::pair{&master, kMasterPattern}, std::pair{&user, kDupontPattern}}) {
      for (int32_t i = 0; i < key->keyLength; ++i) {
        key->material.push_back(static_cast<uint8_t>(pattern[static_cast<size_t>(i) % 16]));
      }
      ASSERT_FALSE(tools::MakeKey(dir_.path(), *key).empty());
    }
  }

  // UnderScanner runs this test again in a child with the scanner preloaded; true when this is
  // that child, which does the work.
  bool UnderScanner() {
    if (watch_ != nullptr) return true;
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const std::string run = "LD_PRELOAD='" KORVALIN_FREED_SCANNER_PATH "' /proc/" +
                            std::to_string(getpid()) + "/exe --gtest_filter=" +
                            info->test_suite_name() + "." + info->name() + " >" +
                            Quoted(dir_.path() + "child") + " 2>&1";
    const int status = std::system(run.c_str());
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << ReadFile(dir_.path() + "child");
    return false;
  }

  ScannerWatch watch_ = nullptr;
  TempDir dir_;
};

TEST_F(PluginSecretsTest, MessageMethodsLeaveNoMarkerInFreedMemory) {
  if (!UnderScanner()) return;
  for (const size_t size : {size_t{3000}, size_t{1500000}}) {
    SCOPED_TRACE("text of " + std::to_string(size) + " bytes");
    const std::string message = Letter(size);
    std::string text;
    std::string param;
    std::string body;
    (void)watch_(Markers().c_str(), "libkorvalin.so");
    {
      const CallResult encrypted = host_.Call(
          "RBKorvalinerPerso",
          {HostArg::String(message), HostArg::ByRef("old"), HostArg::String("Dupont"),
           HostArg::String(dir_.path()), HostArg::String("dr.martin@cabinet.fr"),
           HostArg::String(""), HostArg::String(""), HostArg::String("ref=4711")});
      ASSERT_EQ(encrypted.result, 0) << encrypted.error;
      text = encrypted.Ref("resultat").bytes;
      const CallResult plain = host_.Call(
          "RBKorDecrypter", {HostArg::String(text), HostArg::ByRef("old"),
                             HostArg::String(dir_.path())});
      ASSERT_EQ(plain.result, 0) << plain.error;
      body = plain.Ref("resultat").bytes;
      const CallResult withTail = host_.Call(
          "RBKorDecrypterParam", {HostArg::String(text), HostArg::ByRef("old"),
                                  HostArg::String(dir_.path()), HostArg::ByRef("old param")});
      ASSERT_EQ(withTail.result, 0) << withTail.error;
      param = withTail.Ref("param").bytes;
      // A damaged text fails, and wipes what it had decrypted as well.
      std::string damaged = text;
      damaged[damaged.size() / 2] = damaged[damaged.size() / 2] == 'A' ? 'B' : 'A';
      const CallResult failed = host_.Call(
          "RBKorDecrypter", {HostArg::String(damaged), HostArg::ByRef("old"),
                             HostArg::String(dir_.path())});
      EXPECT_NE(failed.result, 0);
    }
    EXPECT_EQ(watch_(nullptr, nullptr), 0) << "the plug-in freed blocks holding a marker";
    EXPECT_NE(body.find(kTextMarker), std::string::npos) << "the methods did their work";
    EXPECT_NE(param.find("ref=4711"), std::string::npos);
  }
}

}  // namespace
}  // namespace korvalin::testing
