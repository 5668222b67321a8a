#include <cstdio>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "cli/commands.h"
#include "platform/dir.h"
#include "signature/card_status.h"

namespace korvalin::cli {

int Fail(const char* subcommand, const std::string& what, Status status) {
  const std::string cause = status > 0 && status <= 0xFFFF
                                ? CardStatusName(static_cast<uint16_t>(status))
                                : std::string(StatusName(status));
  return Refuse(subcommand, what + ": " + cause, status);
}

int Refuse(const char* subcommand, const std::string& sentence, Status status) {
  std::fprintf(stderr, "korvalin %s: %s (status %d)\n", subcommand, sentence.c_str(),
               static_cast<int>(status));
  return kExitFailure;
}

}  // namespace korvalin::cli

int main(int argc, char** argv) {
  using namespace korvalin::cli;
#if defined(__GLIBC__)
  // Every buffer of a megabyte or more is mapped on its own and handed back when freed, so a
  // command's peak is what it holds at once (glibc would otherwise raise this threshold after
  // the first large free and keep later buffers in a heap that does not shrink).
  (void)mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
  CLI::App app{"korvalin: the Korvalin secure medical messaging library on the command line"};
  app.require_subcommand(1);
  // KORVALIN_VERSION is the project's version, given by the build.
  app.set_version_flag("--version", "korvalin " KORVALIN_VERSION, "print the version and exit");
  // A usage error names its cause, then shows the usage of the command it concerns.
  app.failure_message(CLI::FailureMessage::help);
  // Decrypted texts, extracted files and key material are for this user alone.
  korvalin::platform::RestrictNewFileModes();
  Action action;
  AddKeyInfo(app, &action);
  AddKeys(app, &action);
  AddArmour(app, &action);
  AddMessageCommands(app, &action);
  AddHprim(app, &action);
  AddMailTools(app, &action);
  AddAttachmentCommands(app, &action);
  AddSignatureCommands(app, &action);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? kExitOk : kExitUsage;
  }
  return action ? action() : kExitUsage;
}
