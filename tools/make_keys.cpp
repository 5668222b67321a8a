// korvalin-make-keys: writes key folders for tests and demos.
#include <cstdio>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "platform/path.h"
#include "tools/key_maker.h"

namespace {

// AnyKeyExists says, on standard error, whether a key file of |names| is there already: every name
// is checked before any key is written, so that a refusal makes no partial set.
bool AnyKeyExists(const std::string& folder, const std::vector<std::string>& names,
                  korvalin::tools::KeySpec wanted) {
  for (const std::string& name : names) {
    // wanted is this function's own copy, so the caller's name stays unchanged.
    wanted.name = name;
    const std::string path = korvalin::tools::KeyPath(folder, wanted);
    // The test is opening for reading. A file that exists but cannot be opened passes here and is
    // refused later by WriteKey, which looks at the directory entry instead.
    if (std::FILE* existing = std::fopen(path.c_str(), "rb")) {
      std::fclose(existing);
      std::fprintf(stderr,
                   "korvalin-make-keys: the key file %s exists already; nothing was written "
                   "(--force replaces it, and its key material is lost for good)\n",
                   path.c_str());
      return true;
    }
  }
  return false;
}

}  // namespace

// Exits with 0 when the keys are written or help was asked for, 1 when a key is refused or cannot
// be written, and 2 on a usage error.
int main(int argc, char** argv) {
  CLI::App app{
      "Writes key files for tests and demos: FOLDER/Clefs/NAME.<year - 1900> for each NAME\n"
      "(\"Master\" for the master key), with key material from the system's random source,\n"
      "readable by their owner only (mode 0600). An existing key file is never replaced without\n"
      "--force, and FOLDER must exist unless --parents is given.\n"
      "The Korvalin library never creates key files; this tool is for tests and demos only."};
  std::string folder;
  std::vector<std::string> names;
  // One spec serves all the names: only name changes between keys, so they share year, length,
  // stored counters and any pattern, while random material is drawn anew in each WriteKey call.
  korvalin::tools::KeySpec wanted;
  korvalin::tools::KeyFileOptions options;
  app.add_option("folder", folder, "key folder (a separator is added when missing)")->required();
  // The folder takes the first positional argument and this vector the rest, so "out Master
  // dupont" makes two keys in out.
  app.add_option("names", names, "key names, for example Master dupont")->required();
  app.add_option("--year", wanted.year, "full calendar year (default: the current local year)");
  app.add_option("--length", wanted.keyLength, "key material bytes (default 4096)");
  app.add_option("--position", wanted.keyPosition, "stored keyPosition (default 0)");
  app.add_option("--use-count", wanted.useCount, "stored useCount (default 0)");
  app.add_option("--key-version", wanted.version, "stored version (default 1)");
  app.add_option("--extra-text", wanted.extraText, "extraText, at most 32 bytes");
  std::string pattern;
  app.add_option("--pattern", pattern,
                 "key material made of TEXT repeated, not random: for tests that look for key "
                 "bytes where they must not be (such a key is no secret)");
  app.add_flag("--force", options.replace,
               "replace existing key files (their key material is lost for good)");
  app.add_flag("--parents", options.parents, "create FOLDER and its parents when missing");
  // A usage error names its cause, shows the usage and exits 2.
  app.failure_message(CLI::FailureMessage::help);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e) == 0 ? 0 : 2;
  }

  // Repeats the pattern up to exactly keyLength bytes: "abc" with length 7 gives "abcabca".
  // Without a pattern the material stays empty, which makes WriteKey draw random bytes. The test
  // for an empty pattern also keeps the modulo from dividing by zero.
  if (!pattern.empty() && wanted.keyLength > 0) {
    for (int32_t i = 0; i < wanted.keyLength; ++i) {
      wanted.material.push_back(static_cast<uint8_t>(pattern[static_cast<size_t>(i) % pattern.size()]));
    }
  }
  // Must come before KeyPath and WriteKey, which append the subfolder directly to this string.
  folder = korvalin::platform::FolderPrefix(folder);
  // A name given twice passes this check when its file is not there yet; the second WriteKey then
  // returns kExists and the first key stays.
  if (!options.replace && AnyKeyExists(folder, names, wanted)) return 1;
  for (const std::string& name : names) {
    wanted.name = name;
    std::string path;
    // The first failure ends the run, and keys written for earlier names remain on disk.
    switch (korvalin::tools::WriteKey(folder, wanted, options, &path)) {
      case korvalin::tools::KeyWriteResult::kWritten:
        // Prints KeyYear because wanted.year may still be 0, which stands for the current year.
        std::printf("made %s: key %s, year %d, %d bytes of key material, position %d, mode 0600\n",
                    path.c_str(), name.c_str(),
                    korvalin::tools::KeyYear(wanted),
                    wanted.keyLength, wanted.keyPosition);
        break;
      // Still possible after the check above, for example when the file appeared in between.
      case korvalin::tools::KeyWriteResult::kExists:
        std::fprintf(stderr,
                     "korvalin-make-keys: the key file %s exists already; not replaced "
                     "(--force replaces it, and its key material is lost for good)\n",
                     path.c_str());
        return 1;
      case korvalin::tools::KeyWriteResult::kNoFolder:
        std::fprintf(stderr,
                     "korvalin-make-keys: the key folder %s does not exist (--parents creates "
                     "it)\n",
                     folder.c_str());
        return 1;
      // Covers folder creation, the random source, the write itself and setting the permissions;
      // the result does not tell them apart.
      case korvalin::tools::KeyWriteResult::kFailed:
        std::fprintf(stderr, "korvalin-make-keys: cannot write the key file %s\n", path.c_str());
        return 1;
    }
  }
  return 0;
}
