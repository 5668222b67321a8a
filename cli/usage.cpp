/*
 * Turns failures of the command into one or two lines on stderr and gives back the exit status to
 * leave with. Run-time failures go through Fail, which words the status and passes it to Refuse,
 * the one that prints. A command line the parser rejected goes to ReportUsageError, which walks
 * the words again to find an unknown name, asks Nearest for a suggestion, and falls back on the
 * parser's own message when every name it checked was known.
 */
#include "cli/usage.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "cli/commands.h"
#include "platform/process.h"
#include "signature/card_status.h"

namespace korvalin::cli {

int Fail(const char* subcommand, const std::string& what, Status status) {
  // Card statuses are worded from their low 16 bits, other statuses by StatusText. Refuse still
  // prints the full number.
  const std::string cause = IsCardStatus(status) ? CardStatusName(static_cast<uint16_t>(status))
                                                 : std::string(StatusText(status));
  return Refuse(subcommand, what + ": " + cause, status);
}

int Refuse(const char* subcommand, const std::string& sentence, Status status) {
  platform::WriteMessage(stderr, std::string("korvalin ") + subcommand + ": " + sentence + " (status " +
                                     std::to_string(status) + ")\n");
  return kExitFailure;
}

size_t EditDistance(std::string_view a, std::string_view b) {
  // Three rows of the table: the swap of two neighbours looks two rows back.
  std::vector<size_t> before(b.size() + 1), previous(b.size() + 1), row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) previous[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      row[j] = std::min({previous[j] + 1, row[j - 1] + 1, previous[j - 1] + cost});
      // A swap counts as one edit: "lsit" to "list" gives 1, where two substitutions would give 2.
      // The tests on i and j keep the "- 2" indexes in range.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        row[j] = std::min(row[j], before[j - 2] + 1);
      }
    }
    // The two swaps rotate the rows without copying: the finished row becomes previous, the old
    // previous becomes before, and the oldest is overwritten next. The result is therefore read
    // from previous, which also holds for an empty |a|, where it is still the initial row.
    before.swap(previous);
    previous.swap(row);
  }
  return previous[b.size()];
}

std::string Nearest(std::string_view word, const std::vector<std::string>& candidates) {
  std::string best;
  // One more than the two edits allowed, since the comparison below is strict; strictness also
  // keeps the first of equals.
  size_t bestDistance = 3;
  for (const std::string& candidate : candidates) {
    const size_t distance = EditDistance(word, candidate);
    // Without the second test a two-letter word would match any other two-letter name, at distance
    // 2.
    if (distance < bestDistance && distance < word.size()) {
      best = candidate;
      bestDistance = distance;
    }
  }
  return best;
}

namespace {

std::vector<std::string> SubcommandNames(const CLI::App& app) {
  std::vector<std::string> names;
  // The filter that accepts everything matters: without one, CLI11 lists only the subcommands that
  // were parsed.
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
    names.push_back(sub->get_name());
  }
  return names;
}

const CLI::App* FindSubcommand(const CLI::App& app, std::string_view name) {
  for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
    if (sub->get_name() == name) return sub;
  }
  return nullptr;
}

std::vector<std::string> LongOptionNames(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::Option* option : app.get_options()) {
    // CLI11 keeps long names without dashes; they are restored so that distances compare with the
    // word as typed.
    for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
  }
  return names;
}

// Cause is the parser's own sentence for |error| as a person reads it: without the name of the
// subcommand in front, starting in lower case.
std::string Cause(const CLI::ParseError& error, const std::string& subcommand) {
  std::string cause = error.what();
  if (!subcommand.empty() && cause.rfind(subcommand + ": ", 0) == 0) {
    cause.erase(0, subcommand.size() + 2);
  }
  // A second capital marks an abbreviation, which keeps its case.
  if (!cause.empty() && cause[0] >= 'A' && cause[0] <= 'Z' &&
      (cause.size() < 2 || !(cause[1] >= 'A' && cause[1] <= 'Z'))) {
    cause[0] = static_cast<char>(cause[0] - 'A' + 'a');
  }
  if (cause.empty()) cause = "the arguments cannot be read";
  return cause;
}

}  // namespace

int ReportUsageError(const CLI::App& app, const CLI::ParseError& error, int argc, char** argv) {
  // The words are walked as the parser reads them, to find the first that names nothing.
  const CLI::App* current = &app;
  std::string what;
  bool positional = false;
  for (int i = 1; i < argc && what.empty(); ++i) {
    const std::string_view word = argv[i];
    if (positional) continue;
    if (word == "--") {
      positional = true;
      continue;
    }
    // A lone "-" is not an option and is treated as an ordinary argument.
    if (word.size() > 1 && word[0] == '-') {
      const bool isLong = word.size() > 2 && word[1] == '-';
      const size_t equals = word.find('=');
      const std::string typed(word.substr(0, equals));
      // For "-ofile" the lookup uses "-o", while an error message shows the whole "-ofile". For
      // "--name=x" both use "--name".
      const std::string name = isLong ? typed : std::string(word.substr(0, 2));
      const CLI::Option* option = current->get_option_no_throw(name);
      if (option == nullptr) {
        what = "unknown option \"" + typed + "\"";
        if (isLong) {
          if (const std::string near = Nearest(typed, LongOptionNames(*current)); !near.empty()) {
            what += "; did you mean \"" + near + "\"?";
          }
        }
        break;
      }
      // A value in the next word, unless it came with "=" or after a short option's letter.
      const bool valueAttached = equals != std::string_view::npos || (!isLong && word.size() > 2);
      // Skipping the value keeps it from being taken for a subcommand or an option.
      if (option->get_items_expected_max() > 0 && !valueAttached) ++i;
      continue;
    }
    if (current != &app) continue;  // a subcommand's own argument
    if (const CLI::App* sub = FindSubcommand(app, word); sub != nullptr) {
      current = sub;
      continue;
    }
    what = "unknown subcommand \"" + std::string(word) + "\"";
    if (const std::string near = Nearest(word, SubcommandNames(app)); !near.empty()) {
      what += "; did you mean \"" + near + "\"?";
    }
  }
  const std::string subcommand = current == &app ? std::string() : current->get_name();
  if (what.empty()) {
    // With no subcommand chosen, a missing requirement is reported as the missing subcommand.
    what = current == &app && error.get_name() == "RequiredError" ? "a subcommand is required"
                                                                  : Cause(error, subcommand);
  }
  const std::string command = subcommand.empty() ? "korvalin" : "korvalin " + subcommand;
  platform::WriteMessage(stderr, command + ": " + what + "\nSee \"" + command + " --help\".\n");
  return kExitUsage;
}

}  // namespace korvalin::cli
