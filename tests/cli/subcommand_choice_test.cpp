// The command builds its parser with only the subcommand that its arguments name. Whatever the
// arguments, it must print what its twin that always registers every subcommand prints (help,
// usage errors, the version, the subcommand's own run and failure), byte for byte, and exit
// with the same status.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cli/demime_batch.h"
#include "tests/support/temp_dir.h"

namespace korvalin::testing {
namespace {

// What one run leaves for comparison. The status keeps its initial -1 when fork or waitpid fails
// or when a signal ends the program, and is 127 when the child could not set itself up or start
// the program, so ExpectSameAsTwin treats both values as a run that proves nothing.
struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
  std::map<std::string, std::string> files;  // what the run left in its folder, by path
};

// Run runs |program| as "korvalin" (the usage lines name argv[0]) with |arguments|, in an empty
// folder of its own and with an empty standard input.
Outcome Run(const char* program, const std::vector<std::string>& arguments) {
  TempDir dir;
  const std::string out = dir.path() + ".out", err = dir.path() + ".err";
  // The pointers borrow from the caller's strings, which outlive the execv call. The casts are
  // there because execv takes pointers to non-const char, and the closing null pointer marks the
  // end of the list.
  std::vector<char*> argv{const_cast<char*>("korvalin")};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  // The child leaves through _exit, not exit, so that it neither runs the test program's exit
  // handlers nor flushes its copied stdio buffers a second time.
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The tests run from left to right and stop at the first failure, so no dup2 sees a descriptor
    // that failed to open, and the program never starts with a wrong stream or in the wrong
    // folder.
    if (in < 0 || o < 0 || e < 0 || ::dup2(in, 0) < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0 ||
        ::chdir(dir.path().c_str()) != 0) {
      ::_exit(127);
    }
    ::execv(program, argv.data());
    ::_exit(127);
  }
  Outcome outcome;
  int status = 0;
  // The wait must come before the files are read, since the output is complete only once the child
  // has ended. A negative pid from a failed fork skips the wait and leaves the status at -1.
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    outcome.status = WEXITSTATUS(status);
  }
  outcome.out = ReadFile(out);
  outcome.err = ReadFile(err);
  std::error_code ec;
  // The error_code overloads keep a filesystem error from throwing; the walk then ends with the
  // entries collected so far.
  for (auto it = std::filesystem::recursive_directory_iterator(dir.path(), ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    // Each run has a folder of its own, so absolute paths would differ between the command and its
    // twin; relative ones can be compared. A file made as a/b/c/f gives the keys a, a/b, a/b/c and
    // a/b/c/f.
    const std::string path = it->path().lexically_relative(dir.path()).generic_string();
    // Folders get a fixed text as their content, so that an empty folder made by only one of the
    // two programs still shows as a difference.
    outcome.files[path] = it->is_directory() ? std::string("(folder)") : ReadFile(it->path().string());
  }
  return outcome;
}

// The quotes keep an empty argument visible in a failure trace: no arguments give korvalin alone,
// one empty argument gives korvalin ''.
std::string Shown(const std::vector<std::string>& arguments) {
  std::string shown = "korvalin";
  for (const std::string& argument : arguments) shown += " '" + argument + "'";
  return shown;
}

void ExpectSameAsTwin(const std::vector<std::string>& arguments) {
  SCOPED_TRACE(Shown(arguments));
  const Outcome command = Run(KORVALIN_CLI_PATH, arguments);
  const Outcome twin = Run(KORVALIN_EVERY_COMMAND_PATH, arguments);
  // Without these two checks, two programs that both failed to start would compare as equal. A
  // failed ASSERT returns from this function only, so the caller's loop goes on to its next case.
  ASSERT_NE(twin.status, -1);
  ASSERT_NE(twin.status, 127);
  EXPECT_EQ(command.status, twin.status);
  EXPECT_EQ(command.out, twin.out);
  EXPECT_EQ(command.err, twin.err);
  EXPECT_EQ(command.files, twin.files);
}

// The subcommands that the full help lists.
std::vector<std::string> Subcommands() {
  // The names come from the twin because it registers every subcommand, which also brings a newly
  // added one under test with no list to update here.
  std::istringstream help(Run(KORVALIN_EVERY_COMMAND_PATH, {"--help"}).out);
  std::vector<std::string> names;
  bool listing = false;
  for (std::string line; std::getline(help, line);) {
    if (line == "Subcommands:") {
      listing = true;
    } else if (listing && line.rfind("  ", 0) == 0) {
      // A name starts right after the two spaces and ends at the next space: in "  demime  text"
      // that space is at index 8, so substr(2, 6) gives demime. With no later space, the huge
      // count is cut at the end of the line.
      names.push_back(line.substr(2, line.find(' ', 2) - 2));
    } else if (listing) {
      // The first line without the indent, a blank one included, closes the list, so indented
      // lines of later sections are not taken for names.
      listing = false;
    }
  }
  return names;
}

TEST(SubcommandChoiceTest, WithoutASubcommandTheCommandPrintsWhatItsTwinPrints) {
  // No case starts with the exact name demime: it appears only after another word or after "--",
  // while Demime and demim differ from it by case or by a missing letter.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"--help"},
      {"-h"},
      {"--version"},
      {"--version", "--help"},
      {"--help", "--version"},
      {"-h", "--version"},
      {"--version", "extra"},
      {"--version=2"},
      {"--no-such-option"},
      {"--no-such-option", "--help"},
      {"no-such-command"},
      {"no-such-command", "demime"},
      {"help"},
      {"-"},
      {""},
      {"--"},
      {"--", "--version"},
      {"--", "demime"},
      {"Demime"},
      {"demim"},
  };
  for (const auto& arguments : cases) ExpectSameAsTwin(arguments);
}

TEST(SubcommandChoiceTest, EverySubcommandPrintsWhatItsTwinPrints) {
  const std::vector<std::string> names = Subcommands();
  // With a single name, the wrap-around index below would pair it with itself, and with none the
  // loop would pass without testing anything.
  ASSERT_GE(names.size(), 2u);
  ASSERT_NE(std::find(names.begin(), names.end(), "demime"), names.end());
  for (size_t i = 0; i < names.size(); ++i) {
    const std::string& name = names[i];
    // Another subcommand's name given where this one expects its own words.
    const std::string& other = names[(i + 1) % names.size()];
    const std::vector<std::vector<std::string>> cases = {
        {name},
        {name, "--help"},
        {name, "-h"},
        {"--help", name},
        {"-h", name, "extra"},
        {name, "--no-such-option"},
        {"--no-such-option", name},
        {"--no-such-option=1", name},
        {"--help=1", name},
        {"-xh", name},
        {name, "--version"},
        {"--version", name},
        {name, other},
        {name, other, "--help"},
        {name, "--", other},
        {name, "a", "b", "c", "d", "e", "f", "g"},
        {"--", name},
        {name, name},
    };
    for (const auto& arguments : cases) ExpectSameAsTwin(arguments);
  }
}

// The words that demime reads itself, and those it leaves to the parser.
TEST(SubcommandChoiceTest, DemimeReadsOnlyPlainWordsItself) {
  // read is the result expected from ReadDemimeWords. The remaining fields are compared only when
  // it is true; in the refused cases they are fillers.
  struct Case {
    std::vector<std::string> words;
    bool read;
    std::string folder, text;
    size_t mails;
    bool force;
  };
  // The refused cases cover -d together with --text or --files, an option repeated in either
  // spelling, a value that is absent, empty or starts with a dash, the --dir=out form, and "-",
  // "--" or an empty word. No words at all are accepted, with zero mails.
  const Case cases[] = {
      {{"m.eml", "-d", "out"}, true, "out", "", 1, false},
      {{"-d", "out", "a", "b", "-f"}, true, "out", "", 2, true},
      {{"m.eml", "--dir", "out", "--force", "--raw"}, true, "out", "", 1, true},
      {{"m.eml", "--text", "t", "--files"}, true, "", "t", 1, false},
      {{}, true, "", "", 0, false},
      {{"m.eml", "-d", "out", "--text", "t"}, false, "", "", 0, false},
      {{"m.eml", "-d", "out", "--files"}, false, "", "", 0, false},
      {{"m.eml", "-d", "out", "--dir", "x"}, false, "", "", 0, false},
      {{"m.eml", "-f", "--force"}, false, "", "", 0, false},
      {{"m.eml", "-d"}, false, "", "", 0, false},
      {{"m.eml", "-d", "-out"}, false, "", "", 0, false},
      {{"m.eml", "-d", ""}, false, "", "", 0, false},
      {{"m.eml", "--dir=out"}, false, "", "", 0, false},
      {{"-", "-d", "out"}, false, "", "", 0, false},
      {{"", "-d", "out"}, false, "", "", 0, false},
      {{"--", "m.eml"}, false, "", "", 0, false},
      {{"m.eml", "-h"}, false, "", "", 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(Shown(c.words));
    std::vector<char*> words;
    // Only the words after the subcommand's name are passed. For the empty case the count is 0 and
    // data() may be null.
    for (const std::string& word : c.words) words.push_back(const_cast<char*>(word.c_str()));
    // A fresh object for each case keeps one case's options from showing up in the next.
    cli::DemimeOptions options;
    ASSERT_EQ(cli::ReadDemimeWords(static_cast<int>(words.size()), words.data(), &options), c.read);
    if (!c.read) continue;
    EXPECT_EQ(options.folder, c.folder);
    EXPECT_EQ(options.text, c.text);
    EXPECT_EQ(options.mails.size(), c.mails);
    EXPECT_EQ(options.force, c.force);
  }
}

// demime's plain words run without the parser; every other form of its words is the parser's.
// Either way the command must do and print what the twin does, for a mail of three files.
TEST(SubcommandChoiceTest, DemimeWordsDoWhatTheTwinDoes) {
  // The mail lives outside the folders that Run makes, so both programs read the same file and it
  // does not appear among the files they left.
  TempDir mails;
  const std::string mail = mails.path() + "mail.eml";
  // The three parts are a UTF-8 text, an HTML text and a base64 attachment that decodes to the
  // five bytes %PDF-. The write is asserted because without the mail both programs could fail
  // alike and the cases would still match.
  ASSERT_TRUE(WriteFile(mail,
            "From: a@example.org\r\nSubject: x\r\nMIME-Version: 1.0\r\n"
            "Content-Type: multipart/mixed; boundary=b\r\n\r\n"
            "--b\r\nContent-Type: text/plain; charset=utf-8\r\n\r\nR\xc3\xa9sultat\r\n"
            "--b\r\nContent-Type: text/html\r\n\r\n<p>x</p>\r\n"
            "--b\r\nContent-Type: application/pdf; name=r.pdf\r\nContent-Transfer-Encoding: base64\r\n\r\n"
            "JVBERi0=\r\n--b--\r\n"));
  // Relative names such as out, a/b/c and "." resolve inside each run's own empty folder, so no
  // case sees another's output, and the arguments are the same words for both programs.
  const std::vector<std::vector<std::string>> cases = {
      // The plain forms.
      {"demime", mail, "-d", "out"},
      {"demime", "-d", "out", mail},
      {"demime", mail, "--dir", "a/b/c"},
      {"demime", mail, "-d", "out", "-f", "--raw"},
      {"demime", mail, "--force", "-d", "out"},
      {"demime", mail, "--text", "t", "--html", "h", "--attachments", "a"},
      {"demime", mail, "--text", "t"},
      {"demime", mail, "--files", "--text", "t.txt", "--html", "h.html", "--attachments", "a.bin"},
      {"demime", mail, mail, "-d", "out"},
      {"demime", mail, "--mbox", mail, "-d", "out"},
      {"demime", mail},
      {"demime", "missing.eml", "-d", "out"},
      {"demime", ".", "-d", "out"},
      {"demime", mail, "-d", "."},
      // The parser's: forms it reads or refuses in its own way.
      {"demime", mail, "-d", "out", "--text", "t"},
      {"demime", mail, "-d", "out", "--files"},
      {"demime", mail, "-d", "out", "-d", "other"},
      {"demime", mail, "-d", "out", "--dir", "other"},
      {"demime", mail, "-f", "-f", "-d", "out"},
      {"demime", mail, "--raw", "--raw", "-d", "out"},
      {"demime", mail, "-d"},
      {"demime", mail, "-d", "-f"},
      {"demime", mail, "-d", ""},
      {"demime", mail, "-dout"},
      {"demime", mail, "--dir=out"},
      {"demime", "-", "-d", "out"},
      {"demime", "", "-d", "out"},
      {"demime", mail, "-d", "out", "--"},
      {"demime", "--", mail, "-d", "out"},
      {"demime", mail, "-d", "out", "--help"},
      {"demime", mail, "-d", "out", "-x"},
      {"demime", mail, "-d", "out", "--version"},
      {"demime", mail, "-d", "-"},
      {"demime", mail, "--text", "-"},
  };
  for (const auto& arguments : cases) ExpectSameAsTwin(arguments);
}

}  // namespace
}  // namespace korvalin::testing
