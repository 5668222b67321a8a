#include <algorithm>
#include <new>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "cli/commands.h"
#include "cli/demime_batch.h"
#include "cli/usage.h"
#include "platform/dir.h"
#include "platform/process.h"
#include "platform/secure_memory.h"

namespace korvalin::cli {

namespace {

// Each registration function with the subcommands it adds, as words, in the order of the help's
// list of subcommands. A subcommand missing here still runs, with every subcommand registered.
struct Registration {
  std::string_view names;
  void (*add)(CLI::App&, Action*);
};
constexpr Registration kRegistrations[] = {
    {"key-info", AddKeyInfo},
    {"keys", AddKeys},
    {"armour", AddArmour},
    {"encrypt decrypt", AddMessageCommands},
    {"hprim", AddHprim},
    {"demime sha1 hex header-words", AddMailTools},
    {"attach extract list translate", AddAttachmentCommands},
    {"sign card-cert verify", AddSignatureCommands},
};
// Subcommands registered on their own when named, rather than with the rest of their group.
constexpr Registration kAlone[] = {
    {"demime", AddDemime},
};

bool NamesWord(std::string_view words, std::string_view word) {
  while (!words.empty()) {
    const size_t end = std::min(words.find(' '), words.size());
    if (words.substr(0, end) == word) return true;
    words.remove_prefix(std::min(end + 1, words.size()));
  }
  return false;
}

const Registration* Find(std::span<const Registration> table, std::string_view name) {
  for (const Registration& registration : table) {
    if (NamesWord(registration.names, name)) return &registration;
  }
  return nullptr;
}

// What argv asks of the command line parser, so that it is built with no more than it needs: a
// command runs one subcommand, and building the options of all of them costs more than most
// commands' own work. Parsing then sees exactly what it would see with every subcommand there:
// the command's own options (--help, -h, --version) take no value, so the first word is the
// subcommand, and once it is chosen, no later word can name another (one subcommand at most).
enum class Needs { kEveryCommand, kOne };
#if defined(KORVALIN_EVERY_COMMAND)
// The tests' twin of the command, built with every subcommand always, to which they compare it.
constexpr bool kAlwaysEveryCommand = true;
#else
constexpr bool kAlwaysEveryCommand = false;
#endif
Needs WhatArgvNeeds(int argc, char** argv, const Registration** named) {
  if (kAlwaysEveryCommand) return Needs::kEveryCommand;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // After "--" a word is no option, and what the parser then makes of it is left to it alone.
    if (arg == "--") break;
    if (arg.size() > 1 && arg[0] == '-') continue;
    const Registration* registration = Find(kAlone, arg);
    if (registration == nullptr) registration = Find(kRegistrations, arg);
    if (registration == nullptr) break;
    *named = registration;
    return Needs::kOne;
  }
  // No subcommand, or an unknown one: the help and the usage errors list them all.
  return Needs::kEveryCommand;
}

// OutOfMemory says, without allocating, that memory ran short for |subcommand| (empty: before
// one was chosen).
int OutOfMemory(const char* subcommand) {
  char line[256];
  std::snprintf(line, sizeof line, "korvalin%s%s: not enough memory for the work: %s (status %d)\n",
                subcommand[0] == '\0' ? "" : " ", subcommand, korvalin::StatusText(korvalin::kStatusNoMemory),
                static_cast<int>(korvalin::kStatusNoMemory));
  std::fputs(line, stderr);
  return kExitFailure;
}

}  // namespace

}  // namespace korvalin::cli

int main(int systemArgc, char** systemArgv) {
  using namespace korvalin::cli;
  // Before any key, PIN or text is read: no core dump, no other process reading this one.
  korvalin::platform::MakeProcessUndumpable();
  // Binary standard streams, a UTF-8 console, large buffers mapped on their own.
  korvalin::platform::PrepareProcess();
  korvalin::platform::Utf8Arguments arguments(systemArgc, systemArgv);
  const int argc = arguments.argc();
  char** argv = arguments.argv();
  // The system's own help switch ("/?" on Windows) asks for the help as --help does.
  for (int i = 1; i < argc; ++i) {
    if (korvalin::platform::IsSystemHelpSwitch(argv[i])) argv[i] = const_cast<char*>("--help");
  }
  // Decrypted texts, extracted files and key material are for this user alone.
  korvalin::platform::RestrictNewFileModes();
  if (!kAlwaysEveryCommand) {
    // The version, and a mail unpacked with plain options, the commands run once per mail, need
    // no parser: they print and do exactly what the parser would have them print and do.
    if (argc == 2 && std::string_view(argv[1]) == "--version") {
      // As the parser prints it: whether the line could be written does not change the status.
      std::fputs("korvalin " KORVALIN_VERSION "\n", stdout);
      return kExitOk;
    }
    if (argc >= 2 && std::string_view(argv[1]) == "demime") {
      try {
        DemimeOptions options;
        if (ReadDemimeWords(argc - 2, argv + 2, &options)) return RunDemime(std::move(options));
      } catch (const std::bad_alloc&) {
        return OutOfMemory("demime");
      }
    }
  }
  // Named, so that the usage lines say "korvalin" rather than the program's path.
  CLI::App app{"korvalin: the Korvalin secure medical messaging library on the command line",
               "korvalin"};
  app.require_subcommand(1);
  // Options are "-x" and "--name" on every system: "/x" is a path, also on Windows.
  app.allow_windows_style_options(false);
  // KORVALIN_VERSION is the project's version, given by the build.
  app.set_version_flag("--version", "korvalin " KORVALIN_VERSION, "print the version and exit");
  Action action;
  const Registration* named = nullptr;
  switch (WhatArgvNeeds(argc, argv, &named)) {
    case Needs::kEveryCommand:
      for (const Registration& registration : kRegistrations) registration.add(app, &action);
      break;
    case Needs::kOne:
      named->add(app, &action);
      break;
  }
  // Memory that runs short anywhere in the command's own code ends it in words, with the
  // status the engines give for it, never with the runtime's abort.
  std::string name;  // the subcommand, for the words
  try {
    try {
      app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
      // The help and the version; anything else is a usage error, said in words.
      if (e.get_exit_code() == 0) return app.exit(e) == 0 ? kExitOk : kExitUsage;
      return ReportUsageError(app, e, argc, argv);
    }
    if (!action) return kExitUsage;
    for (const CLI::App* sub : app.get_subcommands()) name = sub->get_name();
    return action();
  } catch (const std::bad_alloc&) {
    return OutOfMemory(name.c_str());
  }
}
