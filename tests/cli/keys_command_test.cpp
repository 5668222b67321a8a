// Key use on the command line: korvalin encrypt, attach and translate refusing a key that is short
// of bytes, key-info and keys showing what is left, and korvalin-make-keys protecting key files.
#include <sys/stat.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "engine/envelope.h"
#include "tests/support/temp_dir.h"

namespace korvalin::testing {
namespace {

namespace fs = std::filesystem;

class KeysCommandTest : public ::testing::Test {
 protected:
  // Run runs a shell command line in the test's folder, with $K the korvalin command and $M the
  // key tool, and returns its exit status; standard output and error land in out() and err().
  int Run(const std::string& line) {
    const std::string command = "cd '" + dir_.path() + "' && K='" KORVALIN_CLI_PATH "' M='" KORVALIN_MAKE_KEYS_PATH
                                "' && umask 022 && { " + line + " ; } >'" + dir_.path() + "out' 2>'" +
                                dir_.path() + "err'";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string out() const { return ReadFile(dir_.path() + "out"); }
  std::string err() const { return ReadFile(dir_.path() + "err"); }
  std::string File(const std::string& name) const { return ReadFile(dir_.path() + name); }
  void Write(const std::string& name, const std::string& bytes) {
    ASSERT_TRUE(WriteFile(dir_.path() + name, bytes));
  }
  bool Exists(const std::string& name) const { return fs::exists(dir_.path() + name); }
  unsigned Mode(const std::string& name) const {
    struct stat st {};
    return ::stat((dir_.path() + name).c_str(), &st) == 0 ? (st.st_mode & 0777) : 07777;
  }
  static std::string Year() {
    MessageEnvelope envelope;
    char year[20];
    envelope.YearText(year, sizeof year);
    return year;
  }
  static bool Has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
  }

  TempDir dir_;
};

// The review's reproduction: 300-byte keys, a 30-byte text. The first message takes 52 master key
// bytes and 276 user key bytes; the second would need 276 of the user key's last 24.
TEST_F(KeysCommandTest, EncryptRefusesAKeyShortOfBytesAndWarnsWhenItUsesOneUp) {
  const std::string master = "k/Clefs/Master." + Year(), user = "k/Clefs/dupont." + Year();
  ASSERT_EQ(Run("$M --parents --length 300 k Master dupont"), 0) << err();
  Write("m", "Bonjour, trente octets de text");
  ASSERT_EQ(Run("$K encrypt k dupont m -o first"), 0) << err();
  EXPECT_EQ(err(), "");
  ASSERT_EQ(Run("$K key-info " + master), 0);
  EXPECT_TRUE(Has(out(), "position: 52\n")) << out();
  EXPECT_TRUE(Has(out(), "bytes left: 248\n")) << out();
  EXPECT_FALSE(Has(out(), "wrap")) << out();

  const std::string masterBefore = File(master), userBefore = File(user);
  EXPECT_EQ(Run("$K encrypt k dupont m -o second"), 1);
  EXPECT_TRUE(Has(err(), "korvalin encrypt: the key file " + user + " has 24 bytes left and this message needs 276"))
      << err();
  EXPECT_TRUE(Has(err(), "(status -8)")) << err();
  EXPECT_EQ(File(master), masterBefore) << "the master key must not move either";
  EXPECT_EQ(File(user), userBefore);
  EXPECT_FALSE(Exists("second"));

  // A run that takes exactly what is left uses the key up: with fresh keys, 54 bytes of text take
  // 76 master key bytes and all 300 of the user key.
  ASSERT_EQ(Run("$M --force --length 300 k Master && $M --force --length 300 k dupont"), 0) << err();
  Write("exact", std::string(54, 'x'));
  ASSERT_EQ(Run("$K encrypt k dupont exact -o exact.enc"), 0) << err();
  EXPECT_TRUE(Has(err(), "warning: the key file " + user + " is now used up")) << err();
  EXPECT_FALSE(Has(err(), master)) << "the master key has bytes left: " << err();
  ASSERT_EQ(Run("$K decrypt k exact.enc"), 0) << err();
  EXPECT_EQ(out(), std::string(54, 'x'));
  ASSERT_EQ(Run("$K key-info " + user), 0);
  EXPECT_TRUE(Has(out(), "position: 300\n")) << out();
  EXPECT_TRUE(Has(out(), "bytes left: 0 (used up")) << out();
  EXPECT_EQ(Run("$K encrypt k dupont m"), 1);
  EXPECT_TRUE(Has(err(), user + " has 0 bytes left")) << err();
}

TEST_F(KeysCommandTest, AttachAndTranslateRefuseAKeyShortOfBytesAndWriteNothing) {
  ASSERT_EQ(Run("$M --parents --length 100000 k Master dupont martin"), 0) << err();
  Write("scan.bin", std::string(60000, 's'));
  ASSERT_EQ(Run("$K attach k dupont scan.bin -o first.koz"), 0) << err();
  const std::string before = File("k/Clefs/Master." + Year());

  EXPECT_EQ(Run("$K attach k dupont scan.bin -o second.koz"), 1);
  EXPECT_TRUE(Has(err(), "korvalin attach: the key file k/Clefs/Master." + Year() + " has ")) << err();
  EXPECT_TRUE(Has(err(), "bytes left and this package needs ")) << err();
  EXPECT_FALSE(Exists("second.koz"));

  EXPECT_EQ(Run("$K translate k first.koz for-martin.koz martin"), 1);
  EXPECT_TRUE(Has(err(), "korvalin translate: the key file k/Clefs/Master." + Year() + " has ")) << err();
  EXPECT_TRUE(Has(err(), "this translation needs ")) << err();
  EXPECT_FALSE(Exists("for-martin.koz"));
  EXPECT_EQ(File("k/Clefs/Master." + Year()), before);
}

// A key file cut short (a failed copy) is named as damaged by every encrypting command before
// any key byte moves, whether it is the master key or a user key cut half-way, and by keys.
TEST_F(KeysCommandTest, AKeyFileShorterThanItsHeaderSaysIsNamedDamagedAndSpendsNothing) {
  const std::string year = Year();
  // The same material each time the keys are made again: the package stays readable.
  const std::string make = "$M --force --parents --length 100000 --pattern Cle-7Hq2 k Master dupont martin";
  ASSERT_EQ(Run(make), 0) << err();
  Write("m", "Bonjour");
  ASSERT_EQ(Run("$K attach k dupont m -o first.koz"), 0) << err();
  struct Case {
    const char* key;
    const char* command;
  } cases[] = {
      {"dupont", "encrypt k dupont m -o result"},
      {"Master", "encrypt k dupont m -o result"},
      {"dupont", "attach k dupont m -o result"},
      {"martin", "translate k first.koz result martin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + ", " + c.key + " cut");
    ASSERT_EQ(Run(make), 0) << err();
    const std::string cut = "k/Clefs/" + std::string(c.key) + "." + year;
    fs::resize_file(dir_.path() + cut, 224 + 50000);
    const std::string master = File("k/Clefs/Master." + year);
    const std::string dupont = File("k/Clefs/dupont." + year);
    const std::string martin = File("k/Clefs/martin." + year);
    EXPECT_EQ(Run(std::string("$K ") + c.command), 1);
    EXPECT_TRUE(Has(err(), "the key file " + cut + " is damaged: it holds 50000 key bytes where "
                           "its header says 100000; nothing was encrypted (status -1)"))
        << err();
    EXPECT_EQ(File("k/Clefs/Master." + year), master);
    EXPECT_EQ(File("k/Clefs/dupont." + year), dupont);
    EXPECT_EQ(File("k/Clefs/martin." + year), martin);
    EXPECT_FALSE(Exists("result"));
    ASSERT_EQ(Run("$K keys k"), 0) << err();
    EXPECT_TRUE(Has(out(), "DAMAGED: holds 50000 of its 100000 key bytes")) << out();
  }
}

// A name in Clefs that is no regular file is listed as unusable, without being opened (a pipe
// would block the listing for ever).
TEST_F(KeysCommandTest, KeysListsWhatIsNoRegularFileAsUnusable) {
  const std::string year = Year();
  ASSERT_EQ(Run("$M --parents --length 1000 k Master"), 0) << err();
  ASSERT_EQ(Run("mkfifo k/Clefs/dupont." + year + " && mkdir k/Clefs/martin." + year +
                " && ln -s nowhere k/Clefs/bernard." + year),
            0)
      << err();
  ASSERT_EQ(Run("timeout 20 $K keys k"), 0) << err();
  struct Case {
    const char* user;
    const char* note;
  } cases[] = {
      {"dupont", "UNUSABLE: not a regular file"},
      {"martin", "UNUSABLE: a folder, not a key file"},
      {"bernard", "UNUSABLE: not a regular file"},
  };
  const std::string listing = out();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.user);
    const size_t at = listing.find("\n" + std::string(c.user) + "." + year + " ");
    ASSERT_NE(at, std::string::npos) << listing;
    const std::string line = listing.substr(at + 1, listing.find('\n', at + 1) - at - 1);
    EXPECT_TRUE(Has(line, c.note)) << line;
  }
  EXPECT_TRUE(Has(listing, "Master." + year)) << listing;
}

// A key file that is a pipe, a folder or a device is refused in words at once by every command
// that would read it (a pipe that no one writes to used to block it for ever, its lock held),
// and no key moves.
TEST_F(KeysCommandTest, AKeyFileThatIsNoRegularFileIsRefusedWithoutBlocking) {
  const std::string year = Year();
  const std::string make = "$M --force --parents --length 100000 --pattern Cle-7Hq2 k Master dupont martin";
  ASSERT_EQ(Run(make), 0) << err();
  Write("m", "Bonjour");
  ASSERT_EQ(Run("$K encrypt k dupont m -o message.kor && $K attach k dupont m -o first.koz"), 0)
      << err();
  struct Case {
    const char* key;   // the key file made no regular file
    const char* make;  // how: {} is its path
    const char* command;
    const char* words;
  } cases[] = {
      {"dupont", "mkfifo {}", "encrypt k dupont m -o result", "is no regular file (a pipe or a device)"},
      {"Master", "mkfifo {}", "encrypt k dupont m -o result", "is no regular file (a pipe or a device)"},
      {"dupont", "mkfifo {}", "attach k dupont m -o result", "is no regular file (a pipe or a device)"},
      {"martin", "mkfifo {}", "translate k first.koz result martin", "is no regular file"},
      {"dupont", "mkfifo {}", "decrypt k message.kor -o result", "is no regular file (a pipe or a device)"},
      {"Master", "mkfifo {}", "extract k first.koz result", "is no regular file"},
      {"dupont", "mkfifo {}", "key-info k/Clefs/dupont.{year}", "is no regular file (a pipe or a device)"},
      {"dupont", "mkdir {}", "encrypt k dupont m -o result", "is a folder, not a key file"},
      {"dupont", "ln -s /dev/zero {}", "encrypt k dupont m -o result", "is no regular file"},
  };
  auto fill = [&year](std::string text, const std::string& path) {
    for (size_t at; (at = text.find("{}")) != std::string::npos;) text.replace(at, 2, path);
    for (size_t at; (at = text.find("{year}")) != std::string::npos;) text.replace(at, 6, year);
    return text;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.command) + ", " + c.key + ": " + c.make);
    ASSERT_EQ(Run(make), 0) << err();
    const std::string key = "k/Clefs/" + std::string(c.key) + "." + year;
    ASSERT_EQ(Run("rm " + key + " && " + fill(c.make, key)), 0) << err();
    // The key files that are still files, read with the changed one left out: reading a pipe
    // here would block the test itself.
    auto keys = [&]() {
      std::string all;
      for (const char* name : {"Master", "dupont", "martin"}) {
        if (std::string(name) != c.key) all += File("k/Clefs/" + std::string(name) + "." + year);
      }
      return all;
    };
    const std::string before = keys();
    EXPECT_EQ(Run("timeout 20 $K " + fill(c.command, key)), 1) << "exit 124: it blocked";
    EXPECT_TRUE(Has(err(), key) && Has(err(), c.words)) << err();
    // Nothing written (extract makes its missing folder first, and leaves it empty).
    EXPECT_TRUE(!Exists("result") || fs::is_empty(dir_.path() + "result"));
    EXPECT_TRUE(keys() == before) << "a key moved";
    ASSERT_EQ(Run("rm -rf result " + key), 0);
  }
}

TEST_F(KeysCommandTest, KeysListsEveryKeyFileAndFlagsWhatToRenew) {
  const std::string year = Year();
  const std::string last = std::to_string(std::stoi(year) - 1);
  const int fullYear = 1900 + std::stoi(year);
  ASSERT_EQ(Run("$M --parents --length 1000 k Master"), 0) << err();
  ASSERT_EQ(Run("$M --length 1000 --position 950 --use-count 17 k dupont"), 0) << err();
  ASSERT_EQ(Run("$M --length 1000 --position 1000 k bernard"), 0) << err();
  ASSERT_EQ(Run("$M --length 1000 --year " + std::to_string(fullYear - 1) + " k martin"), 0) << err();
  ASSERT_EQ(Run("chmod 0644 k/Clefs/bernard." + year), 0);
  Write("k/Clefs/notes.txt", "short");

  ASSERT_EQ(Run("$K keys k"), 0) << err();
  const std::string listing = out();
  auto line = [&listing](const std::string& file) {
    const size_t at = listing.find("\n" + file + " ");
    if (at == std::string::npos) return std::string();
    return listing.substr(at + 1, listing.find('\n', at + 1) - at - 1);
  };
  const std::string master = line("Master." + year);
  EXPECT_TRUE(Has(master, " " + std::to_string(fullYear) + " ")) << master;
  EXPECT_TRUE(Has(master, " 1000 ") && Has(master, " 0600")) << master;
  EXPECT_FALSE(Has(master, "renew")) << master;

  const std::string dupont = line("dupont." + year);
  EXPECT_TRUE(Has(dupont, " 50 ") && Has(dupont, " 17 ")) << dupont;
  EXPECT_TRUE(Has(dupont, "nearly used up (5 % left)")) << dupont;

  const std::string bernard = line("bernard." + year);
  EXPECT_TRUE(Has(bernard, "USED UP")) << bernard;
  EXPECT_TRUE(Has(bernard, " 0644") && Has(bernard, "others can read it")) << bernard;

  EXPECT_TRUE(Has(line("notes.txt"), "not a key file")) << listing;
  EXPECT_TRUE(Has(line("martin." + last), " " + std::to_string(fullYear - 1) + " ")) << listing;
  EXPECT_TRUE(Has(listing, "missing: no key of " + std::to_string(fullYear) + " for martin (k/Clefs/martin." + year + ")"))
      << listing;
  EXPECT_FALSE(Has(listing, "missing: no key of " + std::to_string(fullYear) + " for dupont")) << listing;
  EXPECT_FALSE(Has(listing, "for Master")) << listing;

  ASSERT_EQ(Run("rm k/Clefs/Master." + year + " && $K keys k"), 0) << err();
  EXPECT_TRUE(Has(out(), "missing: no key of " + std::to_string(fullYear) + " for Master")) << out();

  EXPECT_EQ(Run("$K keys nowhere"), 1);
  EXPECT_TRUE(Has(err(), "nowhere/Clefs")) << err();
}

TEST_F(KeysCommandTest, MakeKeysProtectsKeyFiles) {
  const std::string master = "k/Clefs/Master." + Year(), user = "k/Clefs/dupont." + Year();
  // A folder that does not exist is refused, and nothing is made in it.
  EXPECT_EQ(Run("$M k Master"), 1);
  EXPECT_TRUE(Has(err(), "k/ does not exist")) << err();
  EXPECT_TRUE(Has(err(), "--parents")) << err();
  EXPECT_FALSE(Exists("k"));

  ASSERT_EQ(Run("$M --parents --length 500 k Master"), 0) << err();
  EXPECT_TRUE(Has(out(), "made " + master + ": key Master, year ")) << out();
  EXPECT_TRUE(Has(out(), "500 bytes")) << out();
  EXPECT_EQ(Mode(master), 0600u) << "made under umask 022";
  const std::string kept = File(master);

  // An existing key file is refused, for every name of the run: nothing is made at all.
  EXPECT_EQ(Run("$M k dupont Master"), 1);
  EXPECT_TRUE(Has(err(), master + " exists already")) << err();
  EXPECT_TRUE(Has(err(), "--force")) << err();
  EXPECT_EQ(File(master), kept);
  EXPECT_FALSE(Exists(user));

  // The folder exists now: no --parents needed. --force replaces, still 0600, even a 0644 one.
  ASSERT_EQ(Run("chmod 0644 " + master + " && $M --force k Master dupont"), 0) << err();
  EXPECT_NE(File(master), kept);
  EXPECT_EQ(File(master).size(), 224u + 4096u);
  EXPECT_EQ(Mode(master), 0600u);
  EXPECT_EQ(Mode(user), 0600u);
  EXPECT_EQ(Run("ls k/Clefs | wc -l"), 0);
  EXPECT_EQ(out(), "2\n") << "no file left beside the keys";
}

}  // namespace
}  // namespace korvalin::testing
