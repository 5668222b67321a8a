// korvalin attach / extract / translate: attachment files packed, compressed and encrypted into
// one ".koz" file, extracted again, and re-encrypted for another user.
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "attachments/attachments.h"
#include "attachments/package.h"
#include "attachments/translation.h"
#include "base/file_names.h"
#include "base/utf8.h"
#include "cli/commands.h"
#include "cli/io/output.h"
#include "cli/text.h"
#include "platform/charset_convert.h"
#include "platform/file_system.h"
#include "platform/folder_names.h"
#include "platform/path.h"

namespace korvalin::cli {

namespace {

// LibraryInput gives the path under which the library reads |path|: the path itself after a
// check that names what is wrong, or for "-" a private copy of standard input named |name|.
bool LibraryInput(const std::string& path, const std::string& name, Staging* staging,
                  std::string* libraryPath, std::string* error) {
  // The caller chooses |name| because the last component of the path becomes the entry's name:
  // attach passes "stdin", the name its help text promises. On failure |error| holds the words and
  // the caller must not use |libraryPath|.
  if (path == "-") return staging->StandardInputFile(name, libraryPath, error);
  if (!InputFileExists(path, error)) return false;
  // The entry is named by the path's final component, whichever separator it was typed with.
  *libraryPath = platform::NativeSeparators(path);
  return true;
}

// PackageFailure says in words why the library refused to read the package at |path| (shown as
// |shown|), for the statuses that concern the package itself; empty for the others.
std::string PackageFailure(const std::string& path, const std::string& shown,
                           const std::string& keys, Status status) {
  // Messages name |shown|, what the user typed, because |path| can be the staging copy of standard
  // input, which means nothing to the user.
  const std::string name = InputName(shown);
  // These four statuses can also come from decrypting with the wrong key files, since what they
  // give is then no package. The keys are therefore tested first, and the package itself is blamed
  // only when they do open it.
  if (status == kStatusBadVersion || status == kStatusKeyRange || status == kStatusEmptyPackage ||
      status == kStatusNoArmour) {
    platform::SecretBytes bytes;
    // A file that cannot be read again is no error here: the test is skipped and the switch below
    // still gives the words for the status.
    if (ReadAll(path, &bytes) && KeysDoNotOpen(bytes.data(), bytes.size(), keys, true)) {
      return KeysDoNotOpenWords(name);
    }
  }
  switch (status) {
    // The headers of the block are read again to learn which key file they name. The result is
    // empty when the file cannot be reread or both key files are there, and the caller then
    // reports the bare status.
    case kStatusNoBlockKey: {
      platform::SecretBytes bytes;
      if (!ReadAll(path, &bytes)) return {};
      return MissingKeyOfBlock(bytes.data(), bytes.size(), keys, name);
    }
    case kStatusTooLarge:
      return name + " is 20,000,000 bytes or larger, more than an encrypted package may be";
    case kStatusEmptyPackage:
      return name + " holds no files, or is no package";
    case kStatusNoArmour:
      return name + " is too short for an encrypted package";
    case kStatusBadVersion:
      return name + " is no encrypted package of this system (its block version is not 1)";
    // This covers kStatusOk too. Extract and translate call this function before they test for
    // success, so an empty answer must mean "nothing to say", not "failed".
    default:
      return {};
  }
}

// Deliver moves the files the library wrote for |output| into place, or sends the one file
// to standard output for "-".
int Deliver(const char* subcommand, Staging* staging, const std::string& output,
            const std::string& staged, bool force) {
  std::string error;
  std::vector<std::string> written;
  // |staged| matters only for "-", where that one file is sent. Otherwise Commit moves what the
  // staging area holds, and |force| decides whether existing files may be replaced. The list in
  // |written| is not needed here; extract is the command that prints it.
  const bool ok = output == "-" ? staging->SendToOutput(staged, &error)
                                : staging->Commit(force, &written, &error);
  if (!ok) return Refuse(subcommand, error, kStatusCannotCreate);
  return kExitOk;
}

// Printable replaces control bytes so that a name or comment from a package cannot drive the
// terminal.
std::string Printable(const char* text) {
  std::string out(text);
  for (char& c : out) {
    // The cast matters where char is signed: the bytes of a UTF-8 letter would be negative, hence
    // below 0x20, and be replaced. With it "é" (C3 A9) stays as it is, while an escape sequence
    // such as ESC "[2J" becomes "_[2J".
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '_';
  }
  return out;
}

// Why the name of |file| (packed from |path|) cannot go into a package: the character at byte
// |problem| of its base name, named by its code point.
std::string NameRefusal(const std::string& file, const std::string& path, size_t problem) {
  char base[kBaseNameCapacity];
  // |problem| counts bytes within the base name, not within |path|, so the name has to be cut out
  // the same way before it is indexed.
  BaseFileName(base, path.c_str());
  const std::string_view name(base);
  std::string why = "its name is not UTF-8";
  uint32_t c = 0;
  // A length of 0 means that no character could be decoded at |problem|, or that it lies past the
  // end of the name; the reason then stays "not UTF-8". For a name starting with "Ł" (C5 81) and
  // |problem| 0, n is 2 and c is 0x141, shown as U+0141.
  const size_t n = problem < name.size() ? DecodeUtf8(name, problem, &c) : 0;
  if (n != 0) {
    // "U+", at most eight hexadecimal digits and the final zero take 11 bytes, so every 32-bit
    // value fits.
    char code[16];
    std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(c));
    why = "its name holds \"" + std::string(name.substr(problem, n)) + "\" (" + code +
          "), which Windows-1252 cannot hold";
  }
  return "cannot pack " + file + ": " + why +
         "; packages store names in Windows-1252, so that the practices' Windows peers read them; " +
         "rename the file; nothing was packed";
}

// PackList gathers the files of attach's arguments into the library's '|'-separated list:
// each one readable, standard input at most once, each name one a package can store. -1 when
// the list is made, else the exit status of the refusal already reported.
int PackList(const std::vector<std::string>& files, Staging* staging, std::string* list) {
  std::string error;
  // The flag lives outside both loops, so it covers a "-" in separate arguments as well as one
  // inside a '|' list.
  bool stdinUsed = false;
  for (const std::string& argument : files) {
    std::string_view rest = argument;
    // Each turn takes one piece off the front. "a.txt|b.txt" gives bar 5 and "a.txt", then rest
    // "b.txt" with no bar, where substr takes the whole remainder and the loop ends. An empty
    // piece, as after a trailing bar, goes through the same checks as a name.
    while (true) {
      const size_t bar = rest.find(kFileListSeparator);
      const std::string file(rest.substr(0, bar));
      // The test comes before LibraryInput, because a second read of standard input would find it
      // already used up.
      if (file == "-" && stdinUsed) {
        return Refuse("attach", "standard input (-) can be packed only once", kStatusFailure);
      }
      stdinUsed = stdinUsed || file == "-";
      std::string path;
      if (!LibraryInput(file, "stdin", staging, &path, &error)) {
        return Refuse("attach", error + "; nothing was packed", kStatusMissingFile);
      }
      char stored[kBaseNameCapacity];
      size_t problem = 0;
      // The converted name in |stored| is thrown away: the call is made only for its verdict, so
      // that a name the package cannot hold is refused before any encryption starts.
      if (EntryNameForPackage(path.c_str(), stored, &problem) != kStatusOk) {
        return Refuse("attach", NameRefusal(Printable(file.c_str()), path, problem), kStatusFailure);
      }
      *list += (list->empty() ? "" : "|") + path;
      if (bar == std::string_view::npos) break;
      rest.remove_prefix(bar + 1);
    }
  }
  // Success cannot be 0 here, since 0 is kExitOk, an exit status. The caller stops on any value of
  // 0 or more and goes on only for a negative one.
  return -1;
}

// The action runs in a fixed order: key folder, inputs, output and disk room are checked first,
// then the package is encrypted into a staged file, and only a success is delivered to the target.
// Refusals that can be foreseen thus come before key bytes are used.
void AddAttach(CLI::App& app, Action* action) {
  auto* sub = app.add_subcommand(
      "attach", "pack files into one encrypted attachment package (.koz) for the sending user");
  // The parser writes into these values after this function has returned, so they live on the
  // heap. The lambdas below copy the shared pointers, which keeps the values alive until the
  // action has run.
  auto folder = std::make_shared<std::string>();
  auto user = std::make_shared<std::string>();
  auto files = std::make_shared<std::vector<std::string>>();
  auto target = std::make_shared<std::string>();
  auto to = std::make_shared<std::string>();
  auto lzo = std::make_shared<bool>(false);
  auto force = std::make_shared<bool>(false);
  sub->add_option("keyfolder", *folder, "the key folder, holding Clefs/")->required();
  sub->add_option("user", *user, "the sending user, whose key encrypts the outer layer")
      ->required();
  sub->add_option("files", *files,
                  "the files to pack, in order; one argument may also hold a '|'-separated list; "
                  "- packs standard input under the name \"stdin\"")
      ->required();
  sub->add_option("-o,--output", *target, "the package file to write, - for standard output")
      ->required();
  sub->add_flag("-f,--force", *force, "replace an existing package file");
  sub->add_option("--to", *to, "the recipients, carried as the package's comment");
  sub->add_flag("--lzo", *lzo, "compress every file with LZO");
  // The callback runs during parsing and only stores the action; the work happens when the caller
  // invokes it. |action| itself is captured as a plain pointer and must outlive the parsing.
  sub->callback([=] {
    *action = [=]() -> int {
      // Declared first because |list| and |staged| hold paths obtained from it, which are used
      // until Deliver has finished.
      Staging staging;
      std::string error;
      if (!CheckKeyFolder(*folder, &error)) return Refuse("attach", error, kStatusMissingFile);
      std::string list;
      const int listed = PackList(*files, &staging, &list);
      if (listed >= 0) return listed;
      std::string staged;
      // An existing target without --force is refused here, before the encryption, although Commit
      // is given |force| again at the end.
      if (!OutputIsFree(*target, *force, &error) || !staging.FileFor(*target, &staged, &error)) {
        return Refuse("attach", error, kStatusCannotCreate);
      }
      // Stored, the package holds every file whole: a disk without that room is refused before
      // a key byte is spent. (Compressed, its size is known only once it is made.)
      if (!*lzo) {
        // Two key headers are counted, one for each encryption layer. Files of 1000 and 500 bytes
        // make the sum 1500 + 2 * kEntryMinSize + 2 * kKeyHeaderSize + kPackageHeaderSize.
        uint64_t least = 2 * kKeyHeaderSize + kPackageHeaderSize;
        for (std::string_view rest = list; !rest.empty();) {
          // The minimum turns "no bar found" (npos) into the length of the rest, so that bar + 1
          // below cannot wrap round to 0 and loop for ever. For "a|bc" the prefixes removed are 2
          // and then min(3, 2) = 2 characters, which ends the loop.
          const size_t bar = std::min(rest.find(kFileListSeparator), rest.size());
          uint64_t size = 0;
          // A file whose size cannot be had adds only its entry's minimum, so |least| remains a
          // lower bound and refuses no package that would fit.
          if (platform::FileSizeOf(std::string(rest.substr(0, bar)), &size)) least += size;
          least += kEntryMinSize;
          rest.remove_prefix(std::min(bar + 1, rest.size()));
        }
        if (!RoomFor(*target, least, &error)) {
          return Refuse("attach", error + "; nothing was packed", kStatusCannotCreate);
        }
      }
      // The comment travels as the host's bytes, as the peers' mail clients show it.
      std::string comment;
      // A comment that cannot be converted is refused here, while no key byte has been used yet.
      if (!HostBytesOfArgument(*to, &comment, &error)) {
        return Refuse("attach", "--to: " + error + "; nothing was packed", kStatusFailure);
      }
      // The prefix ends with a separator, as MissingKeyOfTheYear requires of its |keys|.
      const std::string keys = platform::FolderPrefix(*folder);
      int64_t sealed = 0;
      KeyUseReport keyUse;
      // The command's inputs are mapped: packing copies none of them.
      const Status status =
          EncryptAttachmentsSized(list.c_str(), staged.c_str(), user->c_str(), keys.c_str(),
                                  comment.c_str(), *lzo ? 2 : 1, 0, &sealed, &keyUse, true);
      // errno is saved at once, because the calls that follow, printing included, may overwrite it
      // before WriteCause needs it.
      const int cause = errno;
      // When this returns true the line is already on stderr, so the action returns the exit
      // status directly; going through Fail or Refuse would print a second one.
      if (ExplainKeyShortage("attach", "this package", keyUse, status)) return kExitFailure;
      if (status == kStatusCannotCreate || status == kStatusShortWrite) {
        // When no cause can be named, control falls through to the general failure further down,
        // which reports the status.
        if (const std::string why = WriteCause(staged, cause); !why.empty()) {
          return Refuse("attach", "cannot write " + OutputName(*target) + ": " + why +
                                      "; nothing was written", status);
        }
      }
      if (status == kStatusTooLarge) {
        return Fail("attach",
                    "cannot pack the files into " + OutputName(*target) + ": the package would be " +
                        std::to_string(sealed) + " bytes, and extraction opens only packages " +
                        "below " + std::to_string(kEncryptedAttachmentLimit) +
                        " bytes; no key byte was used",
                    status);
      }
      // The status alone does not tell which file was missing. PackList has already checked the
      // inputs, so the key files are looked at; if both are there, the general failure below
      // reports it.
      if (status == kStatusMissingFile) {
        const std::string missing = MissingKeyOfTheYear(keys, *user);
        if (!missing.empty()) return Refuse("attach", missing, status);
      }
      if (status != kStatusOk) {
        return Fail("attach", "cannot pack the files into " + OutputName(*target) + " for " + *user,
                    status);
      }
      const int delivered = Deliver("attach", &staging, *target, staged, *force);
      // The warning waits until the package is in place. A failed delivery has printed its own
      // line, and its exit status is returned unchanged.
      if (delivered == kExitOk) WarnUsedUp("attach", keyUse);
      return delivered;
    };
  });
}

// Extraction writes into a staging folder whose files move into the destination at the end: a
// name is taken when it opens another file in either of them (a short name of a longer one).
class StagedEntrySink final : public FileEntrySink {
 public:
  // Both strings are used as plain prefixes, so they must end alike: |destination| comes from
  // FolderPrefix with its separator, and |staging| has to match how the paths given to Taken
  // begin.
  StagedEntrySink(std::string staging, std::string destination)
      : staging_(std::move(staging)), destination_(std::move(destination)) {}
  bool Taken(const char* path) override {
    // The base class answers for the path as given, in the staging folder; the rest of the method
    // asks the same about the place where the file will end up.
    if (EntrySink::Taken(path)) return true;
    const std::string_view staged(path);
    if (staged.substr(0, staging_.size()) != staging_) return false;
    // With staging "/tmp/s/" and destination "/home/a/", the path "/tmp/s/x.txt" is tested as
    // "/home/a/x.txt". Without this a clash with a file already in the destination would show only
    // after the extraction.
    const std::string final = destination_ + std::string(staged.substr(staging_.size()));
    return platform::OpensAnotherName(final.c_str());
  }

 private:
  std::string staging_;
  std::string destination_;
};

// The files are written into a staging folder and moved to the destination only after the whole
// package has been extracted, so a package that fails halfway leaves none of its files there.
void AddExtract(CLI::App& app, Action* action) {
  auto* sub = app.add_subcommand("extract", "decrypt a package and write its files into a folder");
  auto folder = std::make_shared<std::string>();
  auto source = std::make_shared<std::string>();
  auto dest = std::make_shared<std::string>();
  auto force = std::make_shared<bool>(false);
  sub->add_option("keyfolder", *folder, "the key folder, holding Clefs/")->required();
  sub->add_option("package", *source, "the encrypted package (.koz), - for standard input")
      ->required();
  sub->add_option("destination", *dest,
                  "the folder that receives the files (made when missing); the path of each "
                  "file written is printed, one a line")
      ->required();
  sub->add_flag("-f,--force", *force, "replace files of the same names in the folder");
  sub->callback([=] {
    *action = [=]() -> int {
      if (*dest == "-") {
        return Refuse("extract", "a package holds several files: give a folder, not -",
                      kStatusFailure);
      }
      Staging staging;
      std::string error;
      if (!CheckKeyFolder(*folder, &error)) return Refuse("extract", error, kStatusMissingFile);
      std::string package;
      if (!LibraryInput(*source, "package.koz", &staging, &package, &error)) {
        return Refuse("extract", error, kStatusMissingFile);
      }
      std::string into;
      // PrepareFolder must succeed before a staging folder is requested for the destination; the
      // short circuit skips FolderFor otherwise, and |error| keeps the first reason.
      if (!PrepareFolder(*dest, &error) || !staging.FolderFor(*dest, &into, &error)) {
        return Refuse("extract", error, kStatusCannotCreate);
      }
      const std::string keys = platform::FolderPrefix(*folder);
      // The sink gets the same |into| that is passed to the extraction below, since it recognises
      // staged files by that prefix.
      StagedEntrySink sink(into, platform::FolderPrefix(*dest));
      const Status status = ExtractAttachmentsTo(package.c_str(), into.c_str(), keys.c_str(), &sink, 0);
      const int cause = errno;
      // Trouble on the writing side is explained first, as PackageFailure has words only for
      // faults of the package or its keys.
      if (status == kStatusCannotCreate || status == kStatusShortWrite) {
        if (const std::string why = WriteCause(into, cause); !why.empty()) {
          return Refuse("extract", "cannot write the files of " + InputName(*source) + " into " +
                                       *dest + ": " + why + "; nothing was written", status);
        }
      }
      if (const std::string why = PackageFailure(package, *source, keys, status); !why.empty()) {
        return Refuse("extract", why + "; nothing was written", status);
      }
      if (status != kStatusOk) {
        return Fail("extract", "cannot extract " + InputName(*source) + " into " + *dest +
                                   "; nothing was written",
                    status);
      }
      std::vector<std::string> written;
      if (!staging.Commit(*force, &written, &error)) return Refuse("extract", error, kStatusCannotCreate);
      // Commit fills |written|, and the paths are printed only after it has succeeded, so a script
      // reading them never sees a file that was not delivered.
      for (const std::string& path : written) Print(stdout, "%s\n", path.c_str());
      // Output is buffered, so a full disk or closed pipe may show only at the flush. The exit
      // status is then a failure although the files are in place, because the printed list is
      // incomplete.
      return std::fflush(stdout) == 0 ? kExitOk : kExitFailure;
    };
  });
}

// Nothing is staged here: |source| goes to the library as typed, so "-" does not stand for
// standard input as it does in the other commands.
void AddList(CLI::App& app, Action* action) {
  auto* sub = app.add_subcommand(
      "list", "show a package's entries (name, size, stored or LZO) and comment; writes nothing");
  auto folder = std::make_shared<std::string>();
  auto source = std::make_shared<std::string>();
  sub->add_option("keyfolder", *folder, "the key folder, holding Clefs/")->required();
  sub->add_option("package", *source, "the encrypted package (.koz)")->required();
  sub->callback([=] {
    *action = [=]() -> int {
      std::string error;
      if (!CheckKeyFolder(*folder, &error)) return Refuse("list", error, kStatusMissingFile);
      if (platform::IsFolderPath(*source)) {
        return Refuse("list", *source + " is a folder, not a file", kStatusMissingFile);
      }
      const std::string keys = platform::FolderPrefix(*folder);
      MessageEnvelope envelope;
      (void)envelope.Init(0);
      AttachmentPackage package;
      Status status = ReadAttachmentPackage(&envelope, source->c_str(), keys.c_str(), &package, 0);
      // A package that opens but has no entries is turned into a failure, so that it gets the same
      // words, and the same test of the keys, as in the other commands.
      if (status == kStatusOk && package.GetCount() == 0) status = kStatusEmptyPackage;
      if (status != kStatusOk) {
        if (const std::string why = PackageFailure(*source, *source, keys, status); !why.empty()) {
          return Refuse("list", why, status);
        }
        return Fail("list", "cannot list " + *source, status);
      }
      char title[kPackageTitleSize];
      package.GetTitle(title);
      // The sender and the comment are the host's bytes: shown as the UTF-8 of their letters.
      Print(stdout, "from: %s\ncomment: %s\n", Printable(Utf8FromHostText(title).c_str()).c_str(),
            Printable(Utf8FromHostText(package.comment()).c_str()).c_str());
      // The names are those extract would write, claimed in the same order.
      ClaimedNames claimed(platform::FoldCaseUtf8);
      // The mode belongs to the package, not to an entry, so one test outside the loop serves all
      // of them.
      const bool lzo = package.mode() == kPackageModeLzo;
      for (int32_t i = 0; i < package.GetCount(); ++i) {
        char name[kExtractedNameArea];
        const Status named = ExtractedFileName(name, package.GetName(i), &claimed);
        // An entry without a usable file name is still listed, under its stored name in brackets,
        // so that its size is shown and the entries after it are reached.
        const std::string shown =
            named == kStatusOk ? std::string(name)
                               : "(no file name: " + Printable(package.GetName(i)) + ")";
        Print(stdout, "%s\t%zu bytes\t%s", shown.c_str(), package.UnpackedSize(i),
                    lzo ? "LZO" : "stored");
        // A stored entry is held whole, so a packed size would only repeat the number already
        // printed.
        if (lzo) Print(stdout, " (%zu bytes packed)", package.StoredSize(i));
        Print(stdout, "\n");
      }
      return kExitOk;
    };
  });
}

// The steps are those of attach, with one encrypted file as input: check, translate into a staged
// file, explain any failure, deliver. The source is left as it is unless the destination names it
// and --force is given.
void AddTranslate(CLI::App& app, Action* action) {
  auto* sub = app.add_subcommand("translate", "re-encrypt an encrypted attachment for another user");
  auto folder = std::make_shared<std::string>();
  auto source = std::make_shared<std::string>();
  auto dest = std::make_shared<std::string>();
  auto user = std::make_shared<std::string>();
  auto force = std::make_shared<bool>(false);
  sub->add_option("keyfolder", *folder, "the key folder, holding Clefs/")->required();
  sub->add_option("source", *source, "the encrypted attachment file, - for standard input")
      ->required();
  sub->add_option("destination", *dest, "the file to write, - for standard output")->required();
  sub->add_option("user", *user, "the user whose key encrypts the new outer layer")->required();
  sub->add_flag("-f,--force", *force, "replace an existing destination file");
  sub->callback([=] {
    *action = [=]() -> int {
      Staging staging;
      std::string error;
      if (!CheckKeyFolder(*folder, &error)) return Refuse("translate", error, kStatusMissingFile);
      std::string input;
      if (!LibraryInput(*source, "source.koz", &staging, &input, &error)) {
        return Refuse("translate", error, kStatusMissingFile);
      }
      std::string staged;
      if (!OutputIsFree(*dest, *force, &error) || !staging.FileFor(*dest, &staged, &error)) {
        return Refuse("translate", error, kStatusCannotCreate);
      }
      // The new package is as large as the old one: no room, and no key byte is spent.
      uint64_t least = 0;
      // If the size cannot be read, the room check is skipped and the translation itself reports
      // what is wrong with the input.
      if (platform::FileSizeOf(input, &least) && !RoomFor(*dest, least, &error)) {
        return Refuse("translate", error + "; nothing was translated", kStatusCannotCreate);
      }
      const std::string keys = platform::FolderPrefix(*folder);
      KeyUseReport keyUse;
      const Status status = TranslateAttachment(input.c_str(), staged.c_str(), keys.c_str(),
                                                user->c_str(), 0, &keyUse);
      const int cause = errno;
      if (status == kStatusCannotCreate || status == kStatusShortWrite) {
        if (const std::string why = WriteCause(staged, cause); !why.empty()) {
          return Refuse("translate", "cannot write " + OutputName(*dest) + ": " + why +
                                         "; nothing was written", status);
        }
      }
      if (ExplainKeyShortage("translate", "this translation", keyUse, status)) return kExitFailure;
      // These words concern the old package and the keys that open it, which is why |input| is
      // examined and not |staged|.
      if (const std::string why = PackageFailure(input, *source, keys, status); !why.empty()) {
        return Refuse("translate", why, status);
      }
      // A missing key of the old block was dealt with above through kStatusNoBlockKey; this looks
      // for the key files needed to encrypt for the new user.
      if (status == kStatusMissingFile) {
        const std::string missing = MissingKeyOfTheYear(keys, *user);
        if (!missing.empty()) return Refuse("translate", missing, status);
      }
      if (status != kStatusOk) {
        return Fail("translate", "cannot translate " + InputName(*source) + " for " + *user, status);
      }
      const int delivered = Deliver("translate", &staging, *dest, staged, *force);
      if (delivered == kExitOk) WarnUsedUp("translate", keyUse);
      return delivered;
    };
  });
}

}  // namespace

// All four share one |action|. Only the callback of the subcommand found on the command line runs,
// so it alone fills the action.
void AddAttachmentCommands(CLI::App& app, Action* action) {
  AddAttach(app, action);
  AddExtract(app, action);
  AddList(app, action);
  AddTranslate(app, action);
}

}  // namespace korvalin::cli
