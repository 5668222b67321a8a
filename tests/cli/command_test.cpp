// The korvalin command as people and scripts use it: UTF-8 text at the edge, the host's bytes
// with --raw, - for the standard streams, nothing replaced without --force, errors in words.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "engine/key_format.h"
#include "tests/support/letter_cases.h"
#include "tests/support/name_cases.h"
#include "tests/support/command_path.h"
#include "tests/support/in_child.h"
#include "tests/support/temp_dir.h"
#include "tools/hprim_packer.h"
#include "tools/key_maker.h"

namespace korvalin::testing {
namespace {

namespace fs = std::filesystem;

// Gives each test a temporary folder with three keys under keys/, the master's and two users', and
// runs the built command there through the shell. Commands name their files relative to that
// folder, because Run changes into it first. Results are read from the exit status, the captured
// output and the files left behind.
class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    keys_ = dir_.path() + "keys/";
    for (const char* name : {kMasterKeyName, "dupont", "martin"}) {
      // MakeKey returns an empty string when it fails; a fatal failure in SetUp keeps the test
      // body from running without keys.
      ASSERT_FALSE(tools::MakeKey(keys_, {.name = name}).empty());
    }
  }

  // Run runs korvalin with |arguments| (shell words, run from the test's folder) and returns its
  // exit status; standard output and error land in out() and err().
  int Run(const std::string& arguments) {
    // The braces make .out and .err the default targets for the whole command, while a redirection
    // inside |arguments| still wins: with "> pkg" the output goes to pkg and .out is left empty.
    // Paths are built by plain concatenation, here and below, so dir_.path() has to end in a
    // slash.
    const std::string command = "cd '" + dir_.path() + "' && { " + QuotedCommand(KORVALIN_CLI_PATH) + " " + arguments +
                                "; } >'" + dir_.path() + ".out' 2>'" + dir_.path() + ".err'";
    const int status = std::system(command.c_str());
    // std::system returns a wait status, from which the exit code must be unpacked. A shell that
    // did not exit normally gives -1, which no test expects.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // Both files are truncated by each Run, so out() and err() speak only of the latest one; check
  // them before running anything else.
  std::string out() const { return AsPrinted(ReadFile(dir_.path() + ".out")); }
  std::string err() const { return AsPrinted(ReadFile(dir_.path() + ".err")); }
  std::string Read(const std::string& name) const { return ReadFile(dir_.path() + name); }
  void Write(const std::string& name, const std::string& bytes) {
    // A fatal failure here returns from Write only: the test is marked as failed but its body goes
    // on.
    ASSERT_TRUE(WriteFile(dir_.path() + name, bytes));
  }
  bool Exists(const std::string& name) const {
    std::error_code ec;
    // symlink_status does not follow links, so a link whose target is gone still counts as
    // existing.
    return fs::exists(fs::symlink_status(dir_.path() + name, ec));
  }
  std::string KeyFile(const char* name) const { return tools::KeyPath(keys_, {.name = name}); }
  // Staged lists the staging folders a run left in |folder| (there must be none).
  std::vector<std::string> Staged(const std::string& folder) const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path() + folder)) {
      const std::string name = entry.path().filename().string();
      // rfind with position 0 can match only at the start, which makes this a prefix check.
      if (name.rfind(".korvalin-", 0) == 0) names.push_back(name);
    }
    return names;
  }
  unsigned Mode(const std::string& name) const {
    struct stat st;
    // A file that cannot be examined gives 0, which differs from both modes the tests look for,
    // 0600 and 0640. The mask drops the file type bits.
    return ::stat((dir_.path() + name).c_str(), &st) == 0 ? st.st_mode & 0777u : 0u;
  }

  TempDir dir_;
  // The folder that commands call "keys", as a path that also works from the test's own working
  // directory.
  std::string keys_;
};

// ---- text at the edge --------------------------------------------------------------------

TEST_F(CommandTest, Utf8TextSurvivesEncryptThenDecrypt) {
  struct Case {
    const char* what;
    std::string sent;
    std::string received;
    std::string warning = "";
  };
  const Case cases[] = {
      {"LF line ends, accents, euro, oe, dashes",
       "Ch\u00e8re consœur,\nle patient a \u00e9t\u00e9 vu \u00e0 l\u2019h\u00f4pital \u2013 co\u00fbt 12 \u20ac.\n\n",
       // the right single quotation mark travels as an apostrophe, and encrypt says so
       "Ch\u00e8re consœur,\nle patient a \u00e9t\u00e9 vu \u00e0 l'h\u00f4pital \u2013 co\u00fbt 12 \u20ac.\n\n",
       "korvalin encrypt: warning: plain, line 2, column 24: \"\u2019\" (U+2019) arrives as \"'\": the "
       "message transfer carries it changed\n"},
      {"CR LF line ends come back as LF", "un\r\ndeux\r\n", "un\ndeux\n"},
      {"a byte order mark is dropped", "\xEF\xBB\xBFtexte", "texte"},
      {"no final line end", "fin", "fin"},
      {"empty", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write("plain", c.sent);
    ASSERT_EQ(Run("encrypt keys dupont plain -o enc --force"), 0) << err();
    EXPECT_EQ(err(), c.warning);
    ASSERT_EQ(Run("decrypt keys enc"), 0) << err();
    EXPECT_EQ(out(), AsRead(c.received));
  }
}

TEST_F(CommandTest, HostBytesInsideAndWithRaw) {
  Write("plain", "R\u00e9sultats\nnormaux\n");
  ASSERT_EQ(Run("encrypt keys dupont plain -o enc --to dr.b\u00e9rard@cabinet.fr --param r\u00e9f=1"), 0)
      << err();
  // The library sees Windows-1252 with CR LF: the tail and the raw body show the host's bytes.
  ASSERT_EQ(Run("decrypt keys enc --raw --tail tail"), 0) << err();
  EXPECT_EQ(out(), "R\xE9sultats\r\nnormaux\r\n");
  EXPECT_EQ(Read("tail"), "#DESTBEGIN#dr.b\xE9rard@cabinet.fr,,#DESTEND#r\xE9" "f=1");

  // --raw on both sides keeps any host bytes as they are.
  const std::string host = "Ligne \xE9t\xE9\r\nsans fin \x80";
  Write("host", host);
  // (A Windows command line is UTF-16: it holds no byte that is not UTF-8.)
  const std::string to = CommandIsWindows() ? "dr.berard" : "dr.b\xE9rard";
  ASSERT_EQ(Run("encrypt keys dupont host --raw --to " + to + " -o raw"), 0) << err();
  ASSERT_EQ(Run("decrypt keys raw --raw --tail rawtail"), 0) << err();
  EXPECT_EQ(out(), host);
  EXPECT_EQ(Read("rawtail"), "#DESTBEGIN#" + to + ",,#DESTEND#");
  ASSERT_EQ(Run("decrypt keys raw"), 0) << err();
  EXPECT_EQ(out(), AsRead("Ligne \u00e9t\u00e9\nsans fin \u20ac"));
}

TEST_F(CommandTest, HeadersShowOnlyTheFieldsPresent) {
  struct Case {
    const char* options;
    const char* headers;
  };
  const Case cases[] = {
      {"--to a@x.fr --cc s\u00e9cr\u00e9tariat@x.fr --bcc c@x.fr --param id=7",
       "To: a@x.fr\nCc: s\u00e9cr\u00e9tariat@x.fr\nBcc: c@x.fr\nParam: id=7\n\n"},
      {"--to 'a@x.fr; b@y.fr'", "To: a@x.fr; b@y.fr\n\n"},
      {"--cc c@x.fr", "Cc: c@x.fr\n\n"},
      {"", "\n"},
  };
  Write("plain", "Corps\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    ASSERT_EQ(Run(std::string("encrypt keys dupont plain -f -o enc ") + c.options), 0) << err();
    ASSERT_EQ(Run("decrypt keys enc --headers"), 0) << err();
    EXPECT_EQ(out(), AsRead(std::string(c.headers) + "Corps\n"));
  }
  // Destinations with more commas than the fields leave cannot be split: shown as one line.
  Write("host", "Corps");
  ASSERT_EQ(Run("encrypt keys dupont host --raw -o commas --to 'a@x,b@y'"), 0) << err();
  ASSERT_EQ(Run("decrypt keys commas --headers"), 0) << err();
  EXPECT_EQ(out(), AsRead("Destinations: a@x,b@y,,\n\nCorps"));
  EXPECT_EQ(Run("decrypt keys commas --headers --raw"), 2) << "readable headers are UTF-8";
}

TEST_F(CommandTest, TextTheMessagesCannotCarryIsRefusedBeforeAnyKeyByte) {
  struct Case {
    const char* what;
    std::string message;
    std::string options;
    std::string error;
  };
  const Case cases[] = {
      {"a character outside Windows-1252", "Bonjour\nle \u2603 est l\u00e0\n", "",
       "plain, line 2, column 4: the character \"\u2603\" (U+2603) has no place in Windows-1252"},
      {"columns count characters", "\u00e9\u00e9\u00e9\u4e2d", "",
       "line 1, column 4: the character \"\u4e2d\" (U+4E2D)"},
      {"bytes that are not UTF-8", "R\xE9sultats\n", "", "line 1, column 2: the byte 0xE9 is not UTF-8"},
      {"an overlong form", "a\xC0\xAF", "", "line 1, column 2: the byte 0xC0 is not UTF-8"},
      {"a field", "ok", "--cc '\u2603@x'", "--cc: line 1, column 1: the character \"\u2603\" (U+2603)"},
      {"a comma in a field", "ok", "--to 'a@x,b@y'", "--to holds a ',' or '#'"},
      {"the destinations marker", "avant #DESTBEGIN# apr\u00e8s", "", "holds the marker #DESTBEGIN#"},
      {"a NUL byte", std::string("a\0b", 3), "", "holds a NUL byte"},
  };
  // Both key files are copied before the first row and compared after the last, so a single
  // refused run that touched either one makes the test fail.
  const std::string master = ReadFile(KeyFile(kMasterKeyName));
  const std::string user = ReadFile(KeyFile("dupont"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write("plain", c.message);
    // No --force is needed from row to row, since a refused run may not leave enc behind.
    EXPECT_EQ(Run("encrypt keys dupont plain -o enc " + c.options), 1);
    EXPECT_NE(err().find(c.error), std::string::npos) << err();
    EXPECT_FALSE(Exists("enc"));
  }
  EXPECT_EQ(ReadFile(KeyFile(kMasterKeyName)), master) << "no key byte used";
  EXPECT_EQ(ReadFile(KeyFile("dupont")), user);
}

TEST_F(CommandTest, CharactersTheTransferChangesAreNamed) {
  // U+201D is byte 94 in Windows-1252, which the transfer takes for a Macintosh letter.
  // U+2019, the right single quotation mark, travels as an apostrophe: said as well.
  Write("plain", "Il a dit \u201cbien\u201d.\nL\u2019examen\n");
  ASSERT_EQ(Run("encrypt keys dupont plain -o enc"), 0) << err();
  EXPECT_NE(err().find("warning: plain, line 1, column 15: \"\u201d\" (U+201D) arrives as \"\u00ee\""),
            std::string::npos)
      << err();
  EXPECT_NE(err().find("warning: plain, line 2, column 2: \"\u2019\" (U+2019) arrives as \"'\""),
            std::string::npos)
      << err();
  ASSERT_EQ(Run("decrypt keys enc"), 0);
  EXPECT_EQ(out(), AsRead("Il a dit \u201cbien\u00ee.\nL'examen\n"));
}

// ---- standard streams --------------------------------------------------------------------

TEST_F(CommandTest, DashIsStandardInputAndOutputEverywhere) {
  // Attached files travel as bytes: the CR LF is still there after extraction, where encrypted
  // text would come back with LF alone.
  Write("lettre.txt", "Lettre\r\n");
  // A package made on standard output, translated from standard input to standard output,
  // extracted from standard input.
  ASSERT_EQ(Run("attach keys dupont lettre.txt -o - > pkg"), 0) << err();
  // The first - is the package read and the second the package written.
  ASSERT_EQ(Run("translate keys - - martin < pkg > pkg2"), 0) << err();
  ASSERT_TRUE(fs::create_directory(dir_.path() + "out"));
  ASSERT_EQ(Run("extract keys - out < pkg2"), 0) << err();
  EXPECT_EQ(out(), "out/lettre.txt\n");
  EXPECT_EQ(Read("out/lettre.txt"), "Lettre\r\n");
  // Standard input packed as a file.
  ASSERT_EQ(Run("attach keys dupont - -o pkg3 < lettre.txt"), 0) << err();
  // The same folder serves again without --force, because the packed standard input has no name of
  // its own and is extracted as "stdin", which does not clash with lettre.txt.
  ASSERT_EQ(Run("extract keys pkg3 out"), 0) << err();
  EXPECT_EQ(Read("out/stdin"), "Lettre\r\n");
  EXPECT_FALSE(Exists("-")) << "no file is named -";

  // Several files cannot go to one stream.
  EXPECT_EQ(Run("extract keys pkg -"), 1);
  EXPECT_NE(err().find("give a folder, not -"), std::string::npos) << err();
  EXPECT_EQ(Run("demime -d - < lettre.txt"), 1);
  EXPECT_NE(err().find("not -"), std::string::npos) << err();
}

// ---- nothing replaced silently -----------------------------------------------------------

// hprim shows the report's Mac OS Roman letters in UTF-8, and the host's bytes with --raw.
TEST_F(CommandTest, HprimShowsTheReportInUtf8) {
  ASSERT_TRUE(WriteFile(dir_.path() + "packet",
                        tools::MakeHprimPacket({.emetteur = "Labo"}, "Glyc\xE9mie 0,95\r")));
  // The report's CR line end is shown as LF along with the change of letters.
  ASSERT_EQ(Run("hprim packet"), 0) << err();
  EXPECT_NE(out().find("Glyc\xC3\xA9mie 0,95\n"), std::string::npos) << out();
  ASSERT_EQ(Run("hprim packet --raw"), 0) << err();
  // 0xC3 is the first byte of é in UTF-8, so its absence shows that the letter was not converted.
  EXPECT_EQ(out().find("\xC3"), std::string::npos) << out();
}

TEST_F(CommandTest, ExistingFilesAreReplacedOnlyWithForce) {
  Write("plain", "texte\n");
  Write("lettre.txt", "Lettre\r\n");
  ASSERT_EQ(Run("encrypt keys dupont plain -o enc"), 0) << err();
  ASSERT_EQ(Run("attach keys dupont lettre.txt -o pkg"), 0) << err();
  Write("report.txt", std::string(300, ' '));
  ASSERT_TRUE(WriteFile(dir_.path() + "packet",
                        tools::MakeHprimPacket({.emetteur = "Labo"}, "Glyc\xE9mie 0,95\r")));
  struct Case {
    const char* command;  // writes the file "target"
    const char* target;
  };
  // Each row reaches an existing file by another way. In the second the message goes to standard
  // output and only the tail's file is taken; in the last the file name comes from the package,
  // not from the command line.
  const Case cases[] = {
      {"decrypt keys enc -o target", "target"},
      {"decrypt keys enc -o - --tail target", "target"},
      {"encrypt keys dupont plain -o target", "target"},
      {"attach keys dupont lettre.txt -o target", "target"},
      {"translate keys pkg target martin", "target"},
      {"hprim packet -o target", "target"},
      {"armour plain -o target", "target"},
      {"extract keys pkg folder", "folder/lettre.txt"},
  };
  ASSERT_TRUE(fs::create_directory(dir_.path() + "folder"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // Three runs follow for each row: refused over the old file, allowed with --force, and plain
    // again once the file is gone. Each depends on the state the one before it left.
    Write(c.target, "old");
    // Read anew for each row, as the successful runs of earlier rows may have used key bytes.
    const std::string masterBefore = ReadFile(KeyFile(kMasterKeyName));
    EXPECT_EQ(Run(c.command), 1);
    EXPECT_NE(err().find(std::string(c.target) + " exists (give --force to replace it)"),
              std::string::npos)
        << err();
    EXPECT_EQ(Read(c.target), "old");
    EXPECT_EQ(ReadFile(KeyFile(kMasterKeyName)), masterBefore) << "a refused output uses no key byte";
    // 0640 differs from the 0600 of a new file, so a kept mode can be told from a fresh one.
    ASSERT_EQ(::chmod((dir_.path() + c.target).c_str(), 0640), 0);
    EXPECT_EQ(Run(std::string(c.command) + " --force"), 0) << err();
    EXPECT_NE(Read(c.target), "old");
    if (!CommandIsWindows()) {
      EXPECT_EQ(Mode(c.target), 0640u) << "a replaced file keeps its mode";
    }
    // Removing the file makes the next run create it, which tests the mode of a new file; the
    // removal after that clears the name for the next row.
    ASSERT_TRUE(fs::remove(dir_.path() + c.target));
    EXPECT_EQ(Run(c.command), 0) << err();
    if (!CommandIsWindows()) {
      EXPECT_EQ(Mode(c.target), 0600u) << "a new file is private, whatever the umask";
    }
    ASSERT_TRUE(fs::remove(dir_.path() + c.target));
  }
  EXPECT_TRUE(Staged(".").empty());
  EXPECT_TRUE(Staged("folder").empty());
}

TEST_F(CommandTest, ALinkAtTheOutputIsReplacedNeverWrittenThrough) {
  Write("plain", "secret\n");
  ASSERT_EQ(Run("encrypt keys dupont plain -o enc"), 0) << err();
  Write("elsewhere", "untouched");
  fs::create_symlink(dir_.path() + "elsewhere", dir_.path() + "body");
  EXPECT_EQ(Run("decrypt keys enc -o body"), 1) << "a link is an existing file";
  ASSERT_EQ(Run("decrypt keys enc -o body --force"), 0) << err();
  EXPECT_EQ(Read("elsewhere"), "untouched");
  EXPECT_FALSE(fs::is_symlink(dir_.path() + "body"));
  EXPECT_EQ(Read("body"), AsRead("secret\n"));

  // A folder is never a file to write, with or without --force.
  ASSERT_TRUE(fs::create_directory(dir_.path() + "dir"));
  EXPECT_EQ(Run("decrypt keys enc -o dir --force"), 1);
  EXPECT_NE(err().find("dir is a folder, not a file"), std::string::npos) << err();
}

// A message of many megabytes goes out in many pieces: every byte arrives in order, and a write
// that fails on the way (a file-size limit stands for a disk that fills up) leaves the file it
// was to replace as it was and nothing beside it.
TEST_F(CommandTest, LargeOutputsArriveWholeOrNotAtAll) {
  const std::string big = dir_.path() + "big/";
  for (const char* name : {kMasterKeyName, "dupont"}) {
    ASSERT_FALSE(tools::MakeKey(big, {.name = name, .keyLength = 8 << 20}).empty());
  }
  // Lines of varying length, and a size that no buffer or slice divides.
  std::string text;
  for (size_t i = 0; text.size() < 3000001; ++i) {
    text += "ligne " + std::to_string(i * 7919 % 100003) + std::string(i % 61, 'a' + i % 26) + "\n";
  }
  Write("plain", text);
  ASSERT_EQ(Run("encrypt big dupont plain -o enc"), 0) << err();
  ASSERT_EQ(Run("decrypt big enc -o body"), 0) << err();
  EXPECT_TRUE(Read("body") == AsRead(text)) << "the decrypted text differs from the message";
  if (CommandIsWindows()) return;  // the limit is set for the Linux command's processes

  struct Case {
    const char* command;  // writes "target", larger than the limit
    const char* error;
  };
  const Case cases[] = {
      {"decrypt big enc -o target --force",
       "korvalin decrypt: cannot write all of target; nothing was written"},
      {"encrypt big dupont plain -o target --force",
       "korvalin encrypt: cannot write all of target; nothing was written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    Write("target", "old");
    std::string problems;
    const int code = InChildReporting(
        [&](std::string* report) {
          if (!LimitFileSize(1 << 20)) return kChildSkipped;
          const int status = Run(c.command);
          if (status != 1 || err().rfind(c.error, 0) != 0) {
            *report = "exit " + std::to_string(status) + ", " + err();
          }
          return report->empty() ? 0 : 1;
        },
        &problems);
    if (code == kChildSkipped) GTEST_SKIP() << "no file-size limit can be set here";
    EXPECT_EQ(code, 0) << problems;
    EXPECT_EQ(Read("target"), "old");
    EXPECT_TRUE(Staged(".").empty());
  }
}

TEST_F(CommandTest, ExtractRefusesBeforeWritingAnything) {
  Write("a.txt", "A");
  Write("b.txt", "B");
  ASSERT_EQ(Run("attach keys dupont a.txt b.txt -o pkg"), 0) << err();
  ASSERT_TRUE(fs::create_directory(dir_.path() + "out"));
  // Only the second entry's name is taken. A command that wrote entries one at a time would
  // already have made a.txt before it met b.txt.
  Write("out/b.txt", "old");
  // The slash after the folder must not be doubled in the message; the later runs give the folder
  // without one and print the same form of path.
  EXPECT_EQ(Run("extract keys pkg out/"), 1);
  EXPECT_NE(err().find("out/b.txt exists"), std::string::npos) << err();
  // Paths are printed for files that were written, so a refused run prints none.
  EXPECT_EQ(out(), "");
  EXPECT_FALSE(Exists("out/a.txt")) << "nothing moves when one name is taken";
  EXPECT_TRUE(Staged("out").empty());
  ASSERT_EQ(Run("extract keys pkg out --force"), 0) << err();
  EXPECT_EQ(out(), "out/a.txt\nout/b.txt\n");
  EXPECT_EQ(Read("out/b.txt"), "B");
  // A missing destination folder is made.
  ASSERT_EQ(Run("extract keys pkg new"), 0) << err();
  EXPECT_EQ(out(), "new/a.txt\nnew/b.txt\n");
}

// ---- demime ------------------------------------------------------------------------------

std::string Mail() {
  std::string mail;
  // Lines are joined with CR LF, as in a mail on the wire. The text part has no file name and
  // comes out as corps.txt; the base64 line decodes to "%PDF-1.4" and a line end.
  for (const char* line :
       {"Subject: essai", "MIME-Version: 1.0", "Content-Type: multipart/mixed; boundary=\"B\"", "",
        "--B", "Content-Type: text/plain", "", "Bonjour", "--B", "Content-Type: application/pdf",
        "Content-Transfer-Encoding: base64", "Content-Disposition: attachment; filename=\"r.pdf\"",
        "", "JVBERi0xLjQK", "--B--"}) {
    mail += line;
    mail += "\r\n";
  }
  return mail;
}

// demime writes every letter of the shared table to corps.txt in UTF-8, and with --raw in the
// host's bytes, the plug-in's: each letter in each transfer encoding and shape, under the Subject
// whose words once decided the decoding (the unpacker's test takes every Subject); korvalin.exe,
// whose every run starts Wine, in a multipart/mixed only.
TEST_F(CommandTest, DemimeWritesLettersInUtf8AndRawInTheHostsBytes) {
  int runs = 0;
  for (const LetterMail& m : LetterMails()) {
    if (m.what.find("ISO-8859-1?Q") == std::string::npos ||
        (CommandIsWindows() && m.shape != LetterShape::kMixed)) {
      continue;
    }
    SCOPED_TRACE(m.what);
    Write("letter.eml", m.mail);
    ASSERT_EQ(Run("demime letter.eml -d utf8 --force"), 0) << err();
    EXPECT_EQ(LetterText(Read("utf8/corps.txt")), LetterText(m.letter->utf8));
    ASSERT_EQ(Run("demime letter.eml -d raw --force --raw"), 0) << err();
    EXPECT_EQ(LetterText(Read("raw/corps.txt")), LetterText(m.letter->host));
    if (m.shape == LetterShape::kMixed) {
      EXPECT_EQ(Read("raw/bilan.pdf"), "%PDF-1.4\n");
    }
    ++runs;
  }
  EXPECT_GT(runs, 0);
}

// header-words prints each word in UTF-8 from its own charset, "_" a blank in Q words, blanks
// between words dropped; --raw prints the bytes as RBDeISOChaine gives them.
TEST_F(CommandTest, HeaderWordsInUtf8AndRaw) {
  const struct {
    const char* text;
    const char* utf8;
    const char* raw;
  } cases[] = {
      {"=?iso-8859-1?Q?R=E9sultats_du?= =?UTF-8?B?bGFibw==?=", "R\xC3\xA9sultats dulabo\ncharset: utf8\n",
       "R\xE9sultats_du labo\ncharset: utf8\n"},
      {"Fwd: =?koi8-r?B?89DJ08/L?= et =?windows-1252?q?co=FBt_=80?=",
       "Fwd: \xD0\xA1\xD0\xBF\xD0\xB8\xD1\x81\xD0\xBE\xD0\xBA et co\xC3\xBBt \xE2\x82\xAC\ncharset: none\n",
       "Fwd: \xF3\xD0\xC9\xD3\xCF\xCB et co\xFBt_\x80\ncharset: none\n"},
      {"=?UTF-8?B?w6k=?==?UTF-8?B?w6k=?=", "\xC3\xA9\xC3\xA9\ncharset: utf8\n", "\xC3\xA9\xC3\xA9\ncharset: utf8\n"},
      {"=?UTF-8?B?4oKs?= split: =?UTF-8?B?ww==?= =?UTF-8?B?qQ==?=", "\xE2\x82\xAC split: \xC3\xA9\ncharset: utf8\n",
       "\xE2\x82\xAC split: \xC3 \xA9\ncharset: utf8\n"},
      {"caf\xE9 sans mot", "caf\xC3\xA9 sans mot\ncharset: none\n", "caf\xE9 sans mot\ncharset: none\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    Write("subject", c.text);
    ASSERT_EQ(Run("header-words < subject"), 0) << err();
    EXPECT_EQ(ReadFile(dir_.path() + ".out"), c.utf8);
    ASSERT_EQ(Run("header-words --raw < subject"), 0) << err();
    EXPECT_EQ(ReadFile(dir_.path() + ".out"), c.raw);
  }
}

// demime writes and prints every name of the shared table as its sender wrote it, in UTF-8;
// attach and extract carry an accented name through a package's Windows-1252, and attach names
// the file whose name Windows-1252 cannot hold.
TEST_F(CommandTest, NamesAsTheirSendersWroteThem) {
  Write("names.eml", NameCasesMail());
  ASSERT_EQ(Run("demime names.eml -d out"), 0) << err();
  // korvalin.exe reads a charset through the system's code pages: where the system may lack
  // one (Wine lacks some that Windows has), the part is written under another name, so only
  // the count of such parts is checked there.
  const auto sure = [](const AttachmentNameCase& c) {
    return !CommandIsWindows() || c.windowsCodePage == 0;
  };
  // The expected list starts with the mail's body; the names from the table are added below.
  std::vector<std::string> expected = {"out/corps.txt"};
  size_t unsure = 0;
  for (const AttachmentNameCase& c : kAttachmentNameCases) {
    if (sure(c)) {
      expected.push_back(std::string("out/") + c.name);
    } else {
      ++unsure;
    }
  }
  std::vector<std::string> printed;
  const std::string listing = AsPrinted(out());
  // Splits the listing at line ends. A last line without one is still taken: |end| is then npos,
  // substr takes the rest, and |at| moves to the end of the text, which stops the loop.
  for (size_t at = 0; at < listing.size();) {
    const size_t end = listing.find('\n', at);
    printed.push_back(listing.substr(at, end - at));
    at = end == std::string::npos ? listing.size() : end + 1;
  }
  std::vector<std::string> others;
  // set_difference needs both lists sorted the same way. It leaves the printed names that nobody
  // expected, and there must be as many of them as there are parts with an unsure charset.
  std::sort(expected.begin(), expected.end());
  std::sort(printed.begin(), printed.end());
  std::set_difference(printed.begin(), printed.end(), expected.begin(), expected.end(),
                      std::back_inserter(others));
  EXPECT_EQ(others.size(), unsure) << listing;
  // The difference alone would not notice an expected name that was never printed; the total does,
  // since it would then fall short.
  EXPECT_EQ(printed.size(), expected.size() + unsure) << listing;
  for (const AttachmentNameCase& c : kAttachmentNameCases) {
    if (sure(c)) {
      EXPECT_TRUE(Exists(std::string("out/") + c.name)) << c.what;
    }
  }

  Write("r\u00e9sultat \u00e9t\u00e9.pdf", "r");
  // Run hands its text to the shell, so the quotes keep the name with its blank in one argument.
  ASSERT_EQ(Run("attach keys dupont 'r\u00e9sultat \u00e9t\u00e9.pdf' -o pkg"), 0) << err();
  ASSERT_EQ(Run("list keys pkg"), 0) << err();
  // The line end before and the tab after pin the whole name: a longer name that merely contains
  // this one would not match.
  EXPECT_NE(out().find("\nr\u00e9sultat \u00e9t\u00e9.pdf\t"), std::string::npos) << out();
  ASSERT_EQ(Run("extract keys pkg got"), 0) << err();
  EXPECT_EQ(out(), "got/r\u00e9sultat \u00e9t\u00e9.pdf\n");
  EXPECT_EQ(Read("got/r\u00e9sultat \u00e9t\u00e9.pdf"), "r");

  Write("\u03a9mega.txt", "o");
  EXPECT_EQ(Run("attach keys dupont \u03a9mega.txt -o pkg2"), 1);
  EXPECT_NE(err().find("cannot pack \u03a9mega.txt: its name holds \"\u03a9\" (U+03A9)"), std::string::npos) << err();
  EXPECT_FALSE(Exists("pkg2"));
}

// demime writes and prints each hostile name plain, on Linux and as korvalin.exe alike.
TEST_F(CommandTest, HostileNamesComeOutPlain) {
  Write("hostile.eml", NameCasesMail(kHostileNameCases));
  ASSERT_EQ(Run("demime hostile.eml -d out"), 0) << err();
  std::set<std::string> expected = {"out/corps.txt"};
  int i = 0;
  for (const AttachmentNameCase& c : kHostileNameCases) {
    expected.insert(std::string("out/") + c.name);
    EXPECT_EQ(Read(std::string("out/") + c.name), "part " + std::to_string(i++) + "\r\n") << c.what;
  }
  std::set<std::string> printed;  // in name order
  const std::string listing = out();
  for (size_t at = 0; at < listing.size();) {
    const size_t end = std::min(listing.find('\n', at), listing.size());
    printed.insert(listing.substr(at, end - at));
    at = end + 1;
  }
  EXPECT_EQ(printed, expected) << listing;
}

// A part named as the short name of another part's file ("COMP~1RV.PDF" is Wine's for
// "compte-rendu-final.pdf", "COMPTE~1.PDF" Windows') is numbered, never written over that file,
// with or without --force; on Linux all three are names of their own.
TEST_F(CommandTest, DemimeNeverWritesThroughAShortName) {
  const char* names[] = {"compte-rendu-final.pdf", "COMP~1RV.PDF", "COMPTE~1.PDF"};
  std::string mail = "Content-Type: multipart/mixed; boundary=\"B\"\r\n\r\n--B\r\nContent-Type: text/plain\r\n\r\nCR\r\n";
  for (int i = 0; i < 3; ++i) {
    mail += std::string("--B\r\nContent-Type: application/pdf\r\nContent-Disposition: attachment; filename=\"") +
            names[i] + "\"\r\n\r\npart " + std::to_string(i) + "\r\n";
  }
  mail += "--B--\r\n";
  Write("short.eml", mail);
  for (const char* force : {"", " --force"}) {
    SCOPED_TRACE(force);
    ASSERT_EQ(Run(std::string("demime short.eml -d out") + force), 0) << err();
    std::multiset<std::string> printed;  // the content of each file printed
    const std::string listing = out();
    for (size_t at = 0; at < listing.size();) {
      const size_t end = std::min(listing.find('\n', at), listing.size());
      printed.insert(Read(listing.substr(at, end - at)));
      at = end + 1;
    }
    EXPECT_EQ(printed, (std::multiset<std::string>{"CR\r\n", "part 0\r\n", "part 1\r\n", "part 2\r\n"})) << listing;
    std::multiset<std::string> kept;  // what the folder holds
    for (const auto& e : fs::directory_iterator(dir_.path() + "out")) kept.insert(ReadFile(e.path().string()));
    EXPECT_EQ(kept, printed);
    EXPECT_EQ(Read("out/compte-rendu-final.pdf"), "part 0\r\n");
  }
}

TEST_F(CommandTest, DemimeTakesFoldersAsShellsGiveThem) {
  Write("mail.eml", Mail());
  struct Case {
    const char* options;
    const char* printed;
  };
  // With and without a final slash, -d means the same. --text and --attachments send the body and
  // the attachments to separate folders, and with --files they name the files themselves instead.
  const Case cases[] = {
      {"-d one", "one/corps.txt\none/r.pdf\n"},
      {"-d two/", "two/corps.txt\ntwo/r.pdf\n"},
      {"--text t --attachments p/", "t/corps.txt\np/r.pdf\n"},
      {"--files --text body.txt --attachments p/all.bin", "body.txt\np/all.bin\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    ASSERT_EQ(Run(std::string("demime mail.eml ") + c.options), 0) << err();
    EXPECT_EQ(out(), c.printed);
  }
  EXPECT_EQ(Read("one/corps.txt"), Read("two/corps.txt"));
  EXPECT_EQ(Read("p/r.pdf"), "%PDF-1.4\n");
  EXPECT_EQ(Read("p/all.bin"), "%PDF-1.4\n");
  EXPECT_EQ(Read("body.txt"), Read("t/corps.txt"));
  // This name would appear if folder t and corps.txt were joined without a slash.
  EXPECT_FALSE(Exists("tcorps.txt"));

  // The first row's files are still in "one", so the same command is now refused.
  EXPECT_EQ(Run("demime mail.eml -d one"), 1) << "the files are there already";
  EXPECT_NE(err().find("exists (give --force"), std::string::npos) << err();
  EXPECT_EQ(out(), "");
  EXPECT_EQ(Run("demime mail.eml -d one --force"), 0) << err();

  EXPECT_EQ(Run("demime mail.eml"), 1);
  EXPECT_NE(err().find("no destination"), std::string::npos) << err();
  EXPECT_FALSE(Exists("corps.txt"));
}

// Destination folders are made whole, each missing parent too, as mkdir -p and unzip -d make
// them; something other than a folder on the way is named.
TEST_F(CommandTest, OutputFoldersAreMadeWithTheirParents) {
  Write("mail.eml", Mail());
  Write("plain", "texte\n");
  ASSERT_EQ(Run("attach keys dupont plain -o pkg"), 0) << err();
  Write("file", "x");
  struct Case {
    const char* command;
    int status;
    const char* printed;
    const char* error;
  };
  const Case cases[] = {
      {"extract keys pkg a/b/", 0, "a/b/plain\n", ""},
      {"extract keys pkg c//d/e", 0, "c//d/e/plain\n", ""},
      {"demime mail.eml -d x/y/z", 0, "x/y/z/corps.txt\nx/y/z/r.pdf\n", ""},
      {"demime mail.eml --text t1/t2 --attachments p1/p2/", 0, "t1/t2/corps.txt\np1/p2/r.pdf\n", ""},
      {"extract keys pkg file/sub/", 1, "",
       "korvalin extract: file is a file, not a folder (status -13)\n"},
      {"demime mail.eml -d file/sub/deeper", 1, "",
       "korvalin demime: file is a file, not a folder (status -13)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(Run(c.command), c.status);
    EXPECT_EQ(out(), c.printed);
    EXPECT_EQ(err(), c.error);
  }
  EXPECT_EQ(Read("a/b/plain"), "texte\n");
  EXPECT_EQ(Read("x/y/z/r.pdf"), "%PDF-1.4\n");
  EXPECT_EQ(Read("p1/p2/r.pdf"), "%PDF-1.4\n");
  EXPECT_FALSE(Exists("file/sub"));
}

// A mail of twelve attachments a01.bin to a12.bin, written in the mail from a12 down to a01.
std::string ManyPartsMail() {
  std::string mail = "Subject: pieces\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"B\"\r\n\r\n";
  // The mail's order is the reverse of the order by name, so a listing printed in the order of the
  // mail cannot pass for a sorted one.
  for (int n = 12; n >= 1; --n) {
    char name[16];
    // Two digits make the order by text agree with the order by number: a09 comes before a10.
    std::snprintf(name, sizeof name, "a%02d.bin", n);
    mail += std::string("--B\r\nContent-Disposition: attachment; filename=\"") + name +
            "\"\r\nContent-Transfer-Encoding: base64\r\n\r\ncGFydA==\r\n";  // "part"
  }
  return mail + "--B--\r\n";
}

// The files go straight to their names, new ones 0600; the paths are printed by name whatever
// the mail's order. One name that is taken refuses the whole mail (the first such name by that
// order is named), and the refused run leaves nothing of its own: neither new files nor
// replacements beside the files it would have replaced.
TEST_F(CommandTest, DemimeWritesInPlaceAndRefusesTakenNamesWhole) {
  Write("many.eml", ManyPartsMail());
  std::string all;
  for (int n = 1; n <= 12; ++n) all += "out/a" + std::string(n < 10 ? "0" : "") + std::to_string(n) + ".bin\n";
  ASSERT_EQ(Run("demime many.eml -d out"), 0) << err();
  EXPECT_EQ(out(), all);
  // The first files of a run and the last (past the first few, written by helper threads).
  for (const char* name : {"out/a12.bin", "out/a01.bin"}) {
    EXPECT_EQ(Read(name), "part") << name;
    if (!CommandIsWindows()) {
      EXPECT_EQ(Mode(name), 0600u) << name;
    }
  }
  auto leftovers = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_.path() + "out")) {
      const std::string name = entry.path().filename().string();
      // Matches names that start with a dot or contain ".~"; none of the attachments' own names
      // does either.
      if (name[0] == '.' || name.find(".~") != std::string::npos) names.push_back(name);
    }
    return names;
  };
  EXPECT_TRUE(leftovers().empty());

  // Keeps a07 and a11, so two names are taken. Going down from a12 the mail meets a11 first, yet
  // the message must name a07, the first by name.
  for (int n = 1; n <= 12; ++n) {
    if (n != 7 && n != 11) fs::remove(dir_.path() + "out/a" + (n < 10 ? "0" : "") + std::to_string(n) + ".bin");
  }
  // Content of its own tells the user's file from one that demime wrote, which would hold "part".
  Write("out/a07.bin", "mine");
  EXPECT_EQ(Run("demime many.eml -d out"), 1);
  EXPECT_NE(err().find("out/a07.bin exists (give --force to replace it); nothing was written"), std::string::npos)
      << err();
  EXPECT_EQ(out(), "");
  // a12 comes before both taken names in the mail and a01 after them, so files on either side of
  // the clash are covered.
  EXPECT_FALSE(Exists("out/a12.bin")) << "files made before the taken name was met are removed";
  EXPECT_FALSE(Exists("out/a01.bin"));

  // A folder at a name is refused even with --force, and what would have been replaced stays.
  ASSERT_TRUE(fs::create_directory(dir_.path() + "out/a09.bin"));
  EXPECT_EQ(Run("demime many.eml -d out --force"), 1);
  EXPECT_NE(err().find("out/a09.bin is a folder; nothing was written"), std::string::npos) << err();
  EXPECT_EQ(out(), "");
  EXPECT_EQ(Read("out/a07.bin"), "mine");
  EXPECT_TRUE(leftovers().empty());
  // The exact list of the folder also catches a leftover whose name follows no pattern known to
  // leftovers().
  const std::vector<std::string> kept = {"a07.bin", "a09.bin", "a11.bin"};
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_.path() + "out")) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, kept);

  // With --force the files are replaced and keep their modes.
  fs::remove(dir_.path() + "out/a09.bin");
  // Set by hand to something other than 0600, so that a replacement with the mode of a new file
  // would be noticed.
  ASSERT_EQ(::chmod((dir_.path() + "out/a07.bin").c_str(), 0640), 0);
  ASSERT_EQ(Run("demime many.eml -d out --force"), 0) << err();
  EXPECT_EQ(out(), all);
  EXPECT_EQ(Read("out/a07.bin"), "part");
  if (!CommandIsWindows()) {
    EXPECT_EQ(Mode("out/a07.bin"), 0640u);
  }
  EXPECT_TRUE(leftovers().empty());
}

// An attachment of more than a megabyte is written piece by piece: whole, refused whole when
// its name is taken, and replaced whole with --force.
TEST_F(CommandTest, DemimeWritesLargeAttachmentsWhole) {
  std::string data;
  // 3 << 19 is 1572864 bytes, one and a half megabytes. The alphabet repeats every 26 bytes, so
  // most lost or misplaced pieces shift the letters and show.
  for (size_t i = 0; data.size() < (size_t{3} << 19); ++i) data += static_cast<char>('a' + i % 26);
  std::string mail = "Subject: grand\r\nContent-Type: multipart/mixed; boundary=\"B\"\r\n\r\n"
                     "--B\r\nContent-Type: text/plain\r\n\r\nVoir\r\n"
                     "--B\r\nContent-Disposition: attachment; filename=\"big.txt\"\r\n"
                     "Content-Transfer-Encoding: quoted-printable\r\n\r\n";
  // The "=" before a line end is quoted-printable's soft break, which disappears in decoding: the
  // 70-byte pieces join into one line without line ends. Pieces of 70 plus the "=" stay within the
  // 76 characters the encoding allows, and lower case letters need no escape.
  for (size_t i = 0; i < data.size(); i += 70) mail += data.substr(i, 70) + "=\r\n";
  mail += "--B--\r\n";
  Write("big.eml", mail);
  ASSERT_EQ(Run("demime big.eml -d out"), 0) << err();
  // Sorted by name, although the text part comes first in the mail.
  EXPECT_EQ(out(), "out/big.txt\nout/corps.txt\n");
  // Comparing inside EXPECT_TRUE keeps a failure from printing both texts of over a megabyte.
  EXPECT_TRUE(Read("out/big.txt") == data);
  if (!CommandIsWindows()) {
    EXPECT_EQ(Mode("out/big.txt"), 0600u);
  }

  Write("out/big.txt", "old");
  // With corps.txt gone only big.txt is in the way; that corps.txt does not come back shows the
  // whole mail was refused.
  fs::remove(dir_.path() + "out/corps.txt");
  EXPECT_EQ(Run("demime big.eml -d out"), 1);
  EXPECT_NE(err().find("out/big.txt exists"), std::string::npos) << err();
  EXPECT_EQ(Read("out/big.txt"), "old");
  EXPECT_FALSE(Exists("out/corps.txt"));

  ASSERT_EQ(Run("demime big.eml -d out --force"), 0) << err();
  EXPECT_TRUE(Read("out/big.txt") == data);
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_.path() + "out")) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  // Nothing but the two files is left, so the pieces were not gathered in a file that stayed
  // behind.
  EXPECT_EQ(names, (std::vector<std::string>{"big.txt", "corps.txt"}));
}

// ---- demime over many mails --------------------------------------------------------------

// A mail told apart by |tag|: its text, and an attachment named after it (HTML too when asked).
std::string TaggedMail(const std::string& tag, bool html = false) {
  std::string mail = "Subject: " + tag + "\nMIME-Version: 1.0\nContent-Type: multipart/mixed; boundary=\"T\"\n\n"
                     "--T\nContent-Type: text/plain; charset=utf-8\n\nTexte " + tag + "\n";
  if (html) mail += "--T\nContent-Type: text/html\n\n<p>" + tag + "</p>\n";
  return mail + "--T\nContent-Type: application/octet-stream\nContent-Disposition: attachment; filename=\"" + tag +
         ".bin\"\n\n" + tag + "\n--T--\n";
}

// Contents maps every file under |folder| (by its path inside it) to its bytes.
std::map<std::string, std::string> Contents(const std::string& folder) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_regular_file()) files[fs::relative(it->path(), folder).generic_string()] = ReadFile(it->path().string());
  }
  return files;
}

std::vector<std::string> FolderNames(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Mail files, a maildir (cur/ and new/, not tmp/) and a plain folder of mails in one run: each
// mail's folder holds exactly what demime of that mail alone gives, and a second mail of the
// same file name gets a folder of its own.
TEST_F(CommandTest, DemimeOfManyMailsGivesEachMailWhatItAloneGives) {
  Write("lettre.eml", Mail());
  Write("many.eml", ManyPartsMail());
  ASSERT_TRUE(fs::create_directories(dir_.path() + "boite/cur"));
  ASSERT_TRUE(fs::create_directories(dir_.path() + "boite/new"));
  ASSERT_TRUE(fs::create_directories(dir_.path() + "boite/tmp"));
  ASSERT_TRUE(fs::create_directories(dir_.path() + "autre"));
  Write("boite/cur/1700000000.M1P2.host,S", TaggedMail("lu", true));
  Write("boite/new/1700000001.M3P4.host", TaggedMail("nouveau"));
  Write("boite/tmp/1700000002.M5P6.host", TaggedMail("en cours"));
  Write("autre/lettre.eml", TaggedMail("autre"));
  Write("autre/.index", "not a mail");

  ASSERT_EQ(Run("demime lettre.eml many.eml boite autre -d out"), 0) << err();
  EXPECT_EQ(err(), "korvalin demime: 5 mails, 21 files in out\n");
  const std::vector<std::string> folders = {"1700000000.M1P2.host,S", "1700000001.M3P4.host", "lettre.eml",
                                            "lettre.eml (2)", "many.eml"};
  EXPECT_EQ(FolderNames(dir_.path() + "out"), folders);
  size_t printed = 0;
  for (const char c : out()) printed += c == '\n';
  EXPECT_EQ(printed, 21u) << out();

  const struct {
    const char* folder;
    const char* mail;
  } alone[] = {{"lettre.eml", "lettre.eml"},
               {"many.eml", "many.eml"},
               {"1700000000.M1P2.host,S", "boite/cur/1700000000.M1P2.host,S"},
               {"1700000001.M3P4.host", "boite/new/1700000001.M3P4.host"},
               {"lettre.eml (2)", "autre/lettre.eml"}};
  for (size_t i = 0; i < std::size(alone); ++i) {
    SCOPED_TRACE(alone[i].mail);
    const std::string single = "single" + std::to_string(i);
    ASSERT_EQ(Run(std::string("demime '") + alone[i].mail + "' -d " + single), 0) << err();
    const auto expected = Contents(dir_.path() + single);
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(Contents(dir_.path() + "out/" + alone[i].folder), expected);
  }
}

// An mbox: every mail after its From_ line into a numbered folder (padded to the count's
// width), its quoted ">From " lines unquoted once, each folder what that mail alone gives.
TEST_F(CommandTest, DemimeOfAnMboxUnquotesAndNumbersItsMails) {
  std::string mbox;
  std::vector<std::string> mails;
  for (int i = 1; i <= 10; ++i) {
    // Appended, not "m" + ...: gcc 12 at -O3 warns about that form (a false -Wrestrict).
    std::string tag = "m";
    tag += std::to_string(i);
    std::string mail = TaggedMail(tag);
    if (i == 1) mail = "Subject: quoted\n\n>From the start\n>>From deeper\nFrom inside a line\n>Fromage\n";
    mails.push_back(mail);
    // An mbox writer quotes a body's "From " and ">From " lines with one more '>'.
    std::string quoted;
    for (size_t at = 0; at < mail.size();) {
      const size_t end = mail.find('\n', at) + 1;
      std::string line = mail.substr(at, end - at);
      size_t q = line.find_first_not_of('>');
      if (line.compare(q, 5, "From ") == 0) line.insert(0, 1, '>');
      quoted += line;
      at = end;
    }
    mbox += "From sender" + std::to_string(i) + "@example.org Sat Jan  3 10:00:00 2026\n" + quoted + "\n";
  }
  Write("boite.mbox", mbox);
  ASSERT_EQ(Run("demime --mbox boite.mbox -d out"), 0) << err();
  EXPECT_EQ(err(), "korvalin demime: 10 mails, 19 files in out\n");
  EXPECT_EQ(FolderNames(dir_.path() + "out"),
            (std::vector<std::string>{"01", "02", "03", "04", "05", "06", "07", "08", "09", "10"}));
  // Each line comes back as the sender wrote it, before the mbox writer quoted it.
  EXPECT_EQ(Read("out/01/corps.txt"), ">From the start\n>>From deeper\nFrom inside a line\n>Fromage\n");
  for (size_t i = 0; i < mails.size(); ++i) {
    SCOPED_TRACE(i + 1);
    Write("alone.eml", mails[i]);
    fs::remove_all(dir_.path() + "single");
    ASSERT_EQ(Run("demime alone.eml -d single"), 0) << err();
    const std::string folder = (i + 1 < 10 ? "out/0" : "out/") + std::to_string(i + 1);
    EXPECT_EQ(Contents(dir_.path() + folder), Contents(dir_.path() + "single"));
  }

  Write("plain.txt", "Subject: not an mbox\n\nBonjour\n");
  EXPECT_EQ(Run("demime --mbox plain.txt -d out2"), 1);
  EXPECT_NE(err().find("plain.txt is not an mbox file"), std::string::npos) << err();
}

// A mail that fails is named, and the mails before and after it are written all the same; the
// run exits 1 and its summary counts the failures. A mail's folder that exists is refused
// without --force and written into with it.
TEST_F(CommandTest, DemimeOfManyMailsNamesAFailingMailAndWritesTheOthers) {
  Write("a.eml", TaggedMail("a"));
  Write("c.eml", TaggedMail("c"));
  Write("d.eml", TaggedMail("d", true));
  ASSERT_TRUE(fs::create_directory(dir_.path() + "out"));
  Write("out/c.eml", "a file where the mail's folder would go");
  ASSERT_EQ(Run("demime a.eml gone.eml c.eml d.eml -d out"), 1);
  EXPECT_NE(err().find("korvalin demime: no file gone.eml (status -43)\n"), std::string::npos) << err();
  EXPECT_NE(err().find("cannot unpack c.eml: out/c.eml is a file, not a folder"), std::string::npos) << err();
  EXPECT_NE(err().find("korvalin demime: 4 mails, 5 files in out; 2 failed\n"), std::string::npos) << err();
  EXPECT_EQ(Read("out/c.eml"), "a file where the mail's folder would go");
  for (const char* mail : {"a.eml", "d.eml"}) {
    SCOPED_TRACE(mail);
    fs::remove_all(dir_.path() + "single");
    ASSERT_EQ(Run(std::string("demime ") + mail + " -d single"), 0) << err();
    EXPECT_EQ(Contents(dir_.path() + "out/" + mail), Contents(dir_.path() + "single"));
  }

  fs::remove(dir_.path() + "out/c.eml");
  EXPECT_EQ(Run("demime a.eml c.eml -d out"), 1);
  EXPECT_NE(err().find("cannot unpack a.eml: out/a.eml exists (give --force to write into it)"), std::string::npos)
      << err();
  EXPECT_TRUE(Exists("out/c.eml/c.bin")) << "the mail after the refused one is written";
  Write("out/a.eml/a.bin", "old");
  ASSERT_EQ(Run("demime a.eml c.eml -d out --force"), 0) << err();
  EXPECT_EQ(Read("out/a.eml/a.bin"), "a\n");
}

// ---- errors in words ---------------------------------------------------------------------

TEST_F(CommandTest, ErrorsNameTheFileAndTheCause) {
  Write("plain", "texte\n");
  // The message and the package are made first, while the master key is still there; it is removed
  // before the rows run.
  ASSERT_EQ(Run("encrypt keys dupont plain -o enc"), 0) << err();
  ASSERT_EQ(Run("attach keys dupont plain -o pkg"), 0) << err();
  ASSERT_TRUE(fs::create_directory(dir_.path() + "folder"));
  // A key folder of the right shape without any key in it yet, so that the missing key file is
  // what gets reported, not the folder.
  ASSERT_TRUE(fs::create_directories(dir_.path() + "empty/Clefs"));
  // The extension of a key file changes with the year, so it is taken from one that exists rather
  // than written into the expected texts.
  const std::string year = fs::path(KeyFile("dupont")).extension().string();  // ".126"
  struct Case {
    const char* command;
    std::string error;
  };
  const Case cases[] = {
      {"decrypt empty enc", "korvalin decrypt: no key file empty/Clefs/dupont" + year +
                                " for the key named \"dupont\" in the message (status -5)\n"},
      {"extract empty pkg out", "korvalin extract: no key file empty/Clefs/dupont" + year +
                                    " for the key named \"dupont\" in pkg; nothing was written (status -5)\n"},
      {"decrypt keys missing", "korvalin decrypt: no file missing (status -43)\n"},
      {"decrypt keys folder", "korvalin decrypt: folder is a folder, not a file (status -43)\n"},
      {"decrypt keys plain",
       "korvalin decrypt: no encrypted message (no #BINASCII1# block) in plain (status -4)\n"},
      {"encrypt keys dupont plain",
       "korvalin encrypt: no key file keys/Clefs/Master" + year + " for the master key of this year"},
      {"attach keys dupont folder -o pkg", "korvalin attach: folder is a folder, not a file"},
      {"extract keys folder out", "korvalin extract: folder is a folder, not a file"},
      {"extract keys plain plain", "korvalin extract: plain is a file, not a folder"},
      {"hprim folder", "korvalin hprim: folder is a folder, not a file"},
      {"decrypt nokeys enc", "korvalin decrypt: no key folder nokeys (status -43)\n"},
      {"encrypt plain dupont plain", "korvalin encrypt: plain is a file, not a key folder (status -43)\n"},
      {"extract folder pkg out", "korvalin extract: the key folder folder holds no Clefs folder (status -43)\n"},
      {"sha1 missing", "korvalin sha1: no file missing (status -43)\n"},
      // A folder where a file is wanted is named as such, by every command.
      {"key-info folder", "korvalin key-info: folder is a folder, not a file (status -43)\n"},
      {"list keys folder", "korvalin list: folder is a folder, not a file (status -43)\n"},
      {"translate keys folder out.koz martin", "korvalin translate: folder is a folder, not a file"},
      {"sha1 folder", "korvalin sha1: folder is a folder, not a file (status -43)\n"},
      {"armour folder", "korvalin armour: folder is a folder, not a file (status -43)\n"},
      {"armour -d folder", "korvalin armour: folder is a folder, not a file (status -43)\n"},
      {"demime folder -d out", "korvalin demime: folder is a folder, not a file (status -43)\n"},
      {"sign folder --pin-fd 0", "korvalin sign: folder is a folder, not a file (status -43)\n"},
      {"verify plain --cert folder", "korvalin verify: the certificate: folder is a folder, not a file"},
      {"encrypt keys dupont plain -o folder", "korvalin encrypt: folder is a folder, not a file"},
  };
  // Runs while the master key still exists, which leaves the unknown user as the only thing wrong.
  EXPECT_EQ(Run("encrypt keys nobody plain"), 1);
  EXPECT_EQ(err().rfind("korvalin encrypt: no key file keys/Clefs/nobody" + year + " for the user \"nobody\"", 0), 0u)
      << err();
  // The row that encrypts without a master key needs this file gone.
  ASSERT_TRUE(fs::remove(KeyFile(kMasterKeyName)));
  // The folder now holds a key, but under another name: the error must still name dupont's file.
  ASSERT_TRUE(fs::copy_file(KeyFile("dupont"), dir_.path() + "empty/Clefs/martin" + year));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(Run(c.command), 1);
    // Only the start of the output is compared. Rows that end in a line end fix the whole first
    // line with its status; the others leave open what follows.
    EXPECT_EQ(err().rfind(c.error, 0), 0u) << err();
  }
  // The inner layer's key, once the outer one is found.
  ASSERT_TRUE(fs::copy_file(KeyFile("dupont"), dir_.path() + "empty/Clefs/dupont" + year));
  EXPECT_EQ(Run("decrypt empty enc"), 1);
  EXPECT_EQ(err(), "korvalin decrypt: no key file empty/Clefs/Master" + year +
                       " for the key named \"Master\" in the message (status -5)\n");
}

// Keys that are there but are not the ones a message or package was made with: said in words
// by every command that decrypts, whether the outer key, the inner one or the block is wrong.
TEST_F(CommandTest, KeysThatDoNotOpenAreSaidInWords) {
  Write("plain", "texte\n");
  ASSERT_EQ(Run("encrypt keys dupont plain -o enc"), 0) << err();
  ASSERT_EQ(Run("attach keys dupont plain -o pkg"), 0) << err();
  // The same names, other key material: another practice's folder.
  const std::string other = dir_.path() + "other/";
  for (const char* name : {kMasterKeyName, "dupont"}) {
    ASSERT_FALSE(tools::MakeKey(other, {.name = name}).empty());
  }
  // Our user's key beside another master key: the outer layer opens, the inner one does not.
  ASSERT_TRUE(fs::create_directories(dir_.path() + "mixed/Clefs"));
  ASSERT_TRUE(fs::copy_file(KeyFile("dupont"), dir_.path() + "mixed/Clefs/" +
                                                   fs::path(KeyFile("dupont")).filename().string()));
  ASSERT_TRUE(fs::copy_file(tools::KeyPath(other, {.name = kMasterKeyName}),
                            dir_.path() + "mixed/Clefs/" +
                                fs::path(KeyFile(kMasterKeyName)).filename().string()));
  // A key of another length under the same name: its header is not the block's.
  const std::string shorter = dir_.path() + "shorter/";
  for (const char* name : {kMasterKeyName, "dupont"}) {
    ASSERT_FALSE(tools::MakeKey(shorter, {.name = name, .keyLength = 2048}).empty());
  }
  // One byte of the inner layer's header changed.
  std::string damaged = Read("pkg");
  ASSERT_GT(damaged.size(), 2 * kKeyHeaderSize);
  damaged[kKeyHeaderSize + kOffsetVersion + 3] ^= 0x40;
  Write("damaged", damaged);
  const auto words = [](const char* subcommand, const char* file, const char* after, int status) {
    return std::string("korvalin ") + subcommand + ": these keys do not open " + file +
           ": it was made with other keys, or it is damaged" + after + " (status " +
           std::to_string(status) + ")\n";
  };
  struct Case {
    const char* command;
    std::string error;
  };
  const Case cases[] = {
      {"decrypt other enc", words("decrypt", "enc", "", -6)},
      {"decrypt shorter enc", words("decrypt", "enc", "", -6)},
      {"extract other pkg out", words("extract", "pkg", "; nothing was written", -6)},
      {"extract mixed pkg out", words("extract", "pkg", "; nothing was written", -73)},
      {"extract shorter pkg out", words("extract", "pkg", "; nothing was written", -6)},
      {"extract keys damaged out", words("extract", "damaged", "; nothing was written", -6)},
      {"list other pkg", words("list", "pkg", "", -6)},
      {"list mixed pkg", words("list", "pkg", "", -73)},
      {"translate other pkg out.koz dupont", words("translate", "pkg", "", -6)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(Run(c.command), 1);
    EXPECT_EQ(err(), c.error);
    EXPECT_TRUE(!Exists("out") || fs::is_empty(dir_.path() + "out"));
    EXPECT_FALSE(Exists("out.koz"));
  }
  // The right keys still open both.
  EXPECT_EQ(Run("decrypt keys enc"), 0) << err();
  EXPECT_EQ(out(), AsRead("texte\n"));
  EXPECT_EQ(Run("list keys pkg"), 0) << err();
}

// A usage error says what is wrong and where the help is, in two lines: the unknown word, the
// nearest name when it is a typo, the parser's cause otherwise; never the whole help.
TEST_F(CommandTest, UsageErrorsNameWhatIsWrongAndPointToTheHelp) {
  struct Case {
    const char* arguments;
    const char* error;
  };
  const Case cases[] = {
      {"decrpyt x", "korvalin: unknown subcommand \"decrpyt\"; did you mean \"decrypt\"?\n"
                    "See \"korvalin --help\".\n"},
      {"Demime mail.eml", "korvalin: unknown subcommand \"Demime\"; did you mean \"demime\"?\n"
                          "See \"korvalin --help\".\n"},
      {"frobnicate", "korvalin: unknown subcommand \"frobnicate\"\nSee \"korvalin --help\".\n"},
      {"", "korvalin: a subcommand is required\nSee \"korvalin --help\".\n"},
      {"--verison", "korvalin: unknown option \"--verison\"; did you mean \"--version\"?\n"
                    "See \"korvalin --help\".\n"},
      {"decrypt --frce keys enc", "korvalin decrypt: unknown option \"--frce\"; did you mean "
                                  "\"--force\"?\nSee \"korvalin decrypt --help\".\n"},
      {"decrypt -o out --tial t keys enc",
       "korvalin decrypt: unknown option \"--tial\"; did you mean \"--tail\"?\n"
       "See \"korvalin decrypt --help\".\n"},
      {"decrypt -z keys", "korvalin decrypt: unknown option \"-z\"\n"
                          "See \"korvalin decrypt --help\".\n"},
      {"decrypt", "korvalin decrypt: keyfolder is required\nSee \"korvalin decrypt --help\".\n"},
      {"decrypt keys enc extra", "korvalin decrypt: the following argument was not expected: "
                                 "extra\nSee \"korvalin decrypt --help\".\n"},
      {"decrypt --raw --headers keys enc",
       "korvalin decrypt: --raw excludes --headers\nSee \"korvalin decrypt --help\".\n"},
      {"sign --pin-fd x", "korvalin sign: --pin-fd: \"x\" is no descriptor number (0 or more)\n"
                          "See \"korvalin sign --help\".\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    EXPECT_EQ(Run(c.arguments), 2);
    EXPECT_EQ(err(), c.error);
    EXPECT_EQ(out(), "");
  }
  // The help's usage line names the command, not the path it was started by.
  ASSERT_EQ(Run("decrypt --help"), 0);
  EXPECT_EQ(out().rfind("decrypt a message", 0), 0u) << out();
  EXPECT_NE(out().find("\nUsage: korvalin decrypt [OPTIONS] keyfolder [input]\n"),
            std::string::npos)
      << out();
  ASSERT_EQ(Run("--help"), 0);
  EXPECT_NE(out().find("\nUsage: korvalin [OPTIONS] SUBCOMMAND\n"), std::string::npos) << out();
}

// A full disk is said with the file and its cause. Where the size is known before, a disk with
// too little room is refused before a key byte is spent; elsewhere the failed write is named.
TEST_F(CommandTest, AFullDiskIsNamedAndRefusedBeforeKeyBytesAreSpent) {
  if (CommandIsWindows()) GTEST_SKIP() << "the Wine stage fills a disk for korvalin.exe itself";
  std::string big;
  for (size_t i = 0; big.size() < 1500; ++i) big += static_cast<char>('a' + i * 7919 % 26);
  Write("big.txt", big + "\n");
  ASSERT_EQ(Run("attach keys dupont big.txt -o pkg"), 0) << err();
  std::string mail = "Content-Type: multipart/mixed; boundary=\"B\"\r\n\r\n--B\r\n"
                     "Content-Type: text/plain\r\n\r\nBonjour\r\n--B\r\n"
                     "Content-Disposition: attachment; filename=\"r.txt\"\r\n\r\n" + big +
                     "\r\n--B--\r\n";
  Write("mail.eml", mail);
  ASSERT_EQ(Run("armour big.txt -o big.arm"), 0) << err();
  ASSERT_TRUE(fs::create_directory(dir_.path() + "full"));
  const std::string keysBefore = Read(KeyFile("dupont")) + Read(KeyFile(kMasterKeyName));
  struct Case {
    const char* command;
    std::string error;  // how the error line starts
  };
  const Case cases[] = {
      {"attach keys dupont big.txt -o full/p.koz",
       "korvalin attach: cannot write full/p.koz: the disk is full (0 bytes free, at least "},
      {"encrypt keys dupont big.txt -o full/m.kor",
       "korvalin encrypt: cannot write full/m.kor: the disk is full (0 bytes free, at least "},
      {"translate keys pkg full/t.koz martin",
       "korvalin translate: cannot write full/t.koz: the disk is full (0 bytes free, at least "},
      {"extract keys pkg full/x",
       "korvalin extract: cannot write the files of pkg into full/x: the disk is full; nothing "
       "was written (status -24)\n"},
      {"demime mail.eml -d full/courrier",
       "korvalin demime: cannot write full/courrier/corps.txt: the disk is full; the files printed "
       "above were written whole (status -3)\n"},
      // The armour's pieces go out as they are made, behind the command: a failed write is its.
      {"armour big.txt -o full/a.arm",
       "korvalin armour: cannot write all of full/a.arm; nothing was written (status -13)\n"},
      {"armour -d big.arm -o full/b.txt",
       "korvalin armour: cannot write all of full/b.txt; nothing was written (status -13)\n"},
  };
  std::string problems;
  const int code = InChildReporting(
      [&](std::string* report) {
        if (!MountFullDisk(dir_.path() + "full/", {})) return kChildSkipped;
        for (const Case& c : cases) {
          const int status = Run(c.command);
          if (status != 1 || err().rfind(c.error, 0) != 0) {
            *report += std::string(c.command) + ": exit " + std::to_string(status) + ", " + err();
          }
        }
        return report->empty() ? 0 : 1;
      },
      &problems);
  if (code == kChildSkipped) GTEST_SKIP() << "no mount can be made here for a full disk";
  EXPECT_EQ(code, 0) << problems;
  EXPECT_EQ(Read(KeyFile("dupont")) + Read(KeyFile(kMasterKeyName)), keysBefore)
      << "no key byte is spent for a package or message that cannot be written";
}

// list shows a package's sender and comment, the host's bytes, as the UTF-8 of their letters.
TEST_F(CommandTest, ListShowsTheCommentAsText) {
  if (CommandIsWindows()) GTEST_SKIP() << "a Windows command line holds no Windows-1252 byte";
  Write("plain", "texte\n");
  ASSERT_EQ(Run("attach keys dupont plain -o pkg --to $(printf 'secr\\351tariat')"), 0) << err();
  ASSERT_EQ(Run("list keys pkg"), 0) << err();
  EXPECT_EQ(out().rfind("from: dupont\ncomment: secr\u00e9tariat\n", 0), 0u) << out();
}

}  // namespace
}  // namespace korvalin::testing
