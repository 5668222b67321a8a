// korvalin-make-keys: writes key folders for tests and demos.
#include <cstdio>
#include <string>

#include <CLI/CLI.hpp>

#include "platform/path.h"
#include "tools/key_maker.h"

int main(int argc, char** argv) {
  CLI::App app{
      "Writes key files for tests and demos: FOLDER/Clefs/NAME.<year - 1900> for each NAME\n"
      "(\"Master\" for the master key), with key material from the system's random source.\n"
      "The Korvalin library never creates key files; this tool is for tests and demos only."};
  std::string folder;
  std::vector<std::string> names;
  korvalin::tools::KeySpec wanted;
  app.add_option("folder", folder, "key folder (a separator is added when missing)")->required();
  app.add_option("names", names, "key names, for example Master dupont")->required();
  app.add_option("--year", wanted.year, "full calendar year (default: the current local year)");
  app.add_option("--length", wanted.keyLength, "key material bytes (default 4096)");
  app.add_option("--position", wanted.keyPosition, "stored keyPosition (default 0)");
  app.add_option("--use-count", wanted.useCount, "stored useCount (default 0)");
  app.add_option("--key-version", wanted.version, "stored version (default 1)");
  app.add_option("--extra-text", wanted.extraText, "extraText, at most 32 bytes");
  // A usage error names its cause, shows the usage and exits 2.
  app.failure_message(CLI::FailureMessage::help);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 2;
  }

  if (folder.empty() || folder.back() != korvalin::platform::kPathSeparator) {
    folder += korvalin::platform::kPathSeparator;
  }
  for (const std::string& name : names) {
    wanted.name = name;
    const std::string path = korvalin::tools::MakeKey(folder, wanted);
    if (path.empty()) {
      std::fprintf(stderr, "korvalin-make-keys: cannot write the key %s\n", name.c_str());
      return 1;
    }
    std::printf("%s\n", path.c_str());
  }
  return 0;
}
