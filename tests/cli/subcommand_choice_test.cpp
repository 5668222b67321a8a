// The command builds its parser with only the subcommand that its arguments name. Whatever the
// arguments, it must print what its twin that always registers every subcommand prints (help,
// usage errors, the version, the subcommand's own run and failure), byte for byte, and exit
// with the same status.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace korvalin::testing {
namespace {

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

// Run runs |program| as "korvalin" (the usage lines name argv[0]) with |arguments|, in an empty
// folder of its own and with an empty standard input.
Outcome Run(const char* program, const std::vector<std::string>& arguments) {
  TempDir dir;
  const std::string out = dir.path() + ".out", err = dir.path() + ".err";
  std::vector<char*> argv{const_cast<char*>("korvalin")};
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open("/dev/null", O_RDONLY);
    const int o = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (in < 0 || o < 0 || e < 0 || ::dup2(in, 0) < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0 ||
        ::chdir(dir.path().c_str()) != 0) {
      ::_exit(127);
    }
    ::execv(program, argv.data());
    ::_exit(127);
  }
  Outcome outcome;
  int status = 0;
  if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    outcome.status = WEXITSTATUS(status);
  }
  outcome.out = ReadFile(out);
  outcome.err = ReadFile(err);
  return outcome;
}

std::string Shown(const std::vector<std::string>& arguments) {
  std::string shown = "korvalin";
  for (const std::string& argument : arguments) shown += " '" + argument + "'";
  return shown;
}

void ExpectSameAsTwin(const std::vector<std::string>& arguments) {
  SCOPED_TRACE(Shown(arguments));
  const Outcome command = Run(KORVALIN_CLI_PATH, arguments);
  const Outcome twin = Run(KORVALIN_EVERY_COMMAND_PATH, arguments);
  ASSERT_NE(twin.status, -1);
  ASSERT_NE(twin.status, 127);
  EXPECT_EQ(command.status, twin.status);
  EXPECT_EQ(command.out, twin.out);
  EXPECT_EQ(command.err, twin.err);
}

// The subcommands that the full help lists.
std::vector<std::string> Subcommands() {
  std::istringstream help(Run(KORVALIN_EVERY_COMMAND_PATH, {"--help"}).out);
  std::vector<std::string> names;
  bool listing = false;
  for (std::string line; std::getline(help, line);) {
    if (line == "Subcommands:") {
      listing = true;
    } else if (listing && line.rfind("  ", 0) == 0) {
      names.push_back(line.substr(2, line.find(' ', 2) - 2));
    } else if (listing) {
      listing = false;
    }
  }
  return names;
}

TEST(SubcommandChoiceTest, WithoutASubcommandTheCommandPrintsWhatItsTwinPrints) {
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

}  // namespace
}  // namespace korvalin::testing
