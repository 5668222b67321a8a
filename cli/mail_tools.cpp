// korvalin sha1, hex, header-words and demime: the digest, hexadecimal, header word and MIME
// utilities.
#include <cstdio>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.h"
#include "cli/demime_batch.h"
#include "cli/io/output.h"
#include "cli/text.h"
#include "mail/digests.h"
#include "mail/header_words.h"
#include "mail/mime_unpacker.h"
#include "platform/process.h"

namespace korvalin::cli {
namespace {

// Wraps the mail library's functions as subcommands. The functions that add one subcommand keep
// its option values in shared pointers and store a lambda in *action, which main calls after
// parsing. sha1 and hex pass their input on chunk by chunk, while header-words holds the whole
// text. demime maps the mail and lets MimeUnpacker write through OutputWriter into OutputFiles,
// which then reports the paths to print. An input of "-" means standard input and skips the check
// that the file exists.
const char* HintName(CharsetHint hint) {
  switch (hint) {
    case CharsetHint::Latin1:
      return "latin1";
    case CharsetHint::Utf8:
      return "utf8";
    case CharsetHint::None:
      break;
  }
  return "none";
}

bool PrintLine(const char* text, size_t n) {
  return platform::WriteText(stdout, text, n) && platform::WriteText(stdout, "\n", 1) &&
         std::fflush(stdout) == 0;
}

void AddSha1(CLI::App& app, Action* action) {
  auto* sub = app.add_subcommand("sha1", "print the SHA-1 digest of a file as 40 upper-case hexadecimal digits");
  auto input = std::make_shared<std::string>("-");
  sub->add_option("input", *input, "input file, - for standard input (default)");
  sub->callback([=] {
    *action = [=]() -> int {
      std::string error;
      if (*input != "-" && !InputFileExists(*input, &error)) return Refuse("sha1", error, kStatusMissingFile);
      // The file goes through the digest in chunks: memory stays the same for any size.
      Sha1Context context;
      Sha1Start(&context);
      const bool read = ReadChunks(*input, [&context](const unsigned char* data, size_t n) {
        Sha1Add(&context, data, n);
      });
      // Returning before Sha1Finish keeps the digest of a partly read file from being printed as
      // if it were the file's own.
      if (!read) return Fail("sha1", "cannot read " + InputName(*input), kStatusMissingFile);
      uint8_t digest[kSha1DigestSize];
      Sha1Finish(&context, digest);
      // Exactly the digits, without room for a terminator: 20 digest bytes give 40 characters, and
      // PrintLine is told the size.
      char digits[kSha1HexLength];
      HexadecimalText(digest, sizeof digest, digits);
      if (!PrintLine(digits, sizeof digits)) return Fail("sha1", "cannot write the digest", kStatusFailure);
      return kExitOk;
    };
  });
}

void AddHex(CLI::App& app, Action* action) {
  auto* sub = app.add_subcommand("hex", "print a file as upper-case hexadecimal digits, two for each byte");
  auto input = std::make_shared<std::string>("-");
  sub->add_option("input", *input, "input file, - for standard input (default)");
  sub->callback([=] {
    *action = [=]() -> int {
      std::string error;
      if (*input != "-" && !InputFileExists(*input, &error)) return Refuse("hex", error, kStatusMissingFile);
      // Digits are written chunk by chunk as the file is read: memory stays the same for any size.
      std::string digits;
      bool written = true;
      const bool read = ReadChunks(*input, [&digits, &written](const unsigned char* data, size_t n) {
        digits.resize(2 * n);
        HexadecimalText(data, n, digits.data());
        written = written && platform::WriteText(stdout, digits.data(), digits.size());
      });
      if (!read) return Fail("hex", "cannot read " + InputName(*input), kStatusMissingFile);
      if (!written || !PrintLine("", 0)) return Fail("hex", "cannot write the digits", kStatusFailure);
      return kExitOk;
    };
  });
}

void AddHeaderWords(CLI::App& app, Action* action) {
  auto* sub = app.add_subcommand(
      "header-words",
      "decode the encoded words of a header text; prints the text in UTF-8 (--raw: the decoded "
      "bytes, as RBDeISOChaine gives them), then the charset hint");
  auto text = std::make_shared<std::string>();
  auto given = std::make_shared<bool>(false);
  auto raw = std::make_shared<bool>(false);
  sub->add_option("text", *text, "the header text (default: standard input, one final line end dropped)")
      ->each([given](const std::string&) { *given = true; });
  sub->add_flag("--raw", *raw,
                "print the decoded bytes of each word as they are, in no common charset, \"_\" "
                "kept, as the plug-in's RBDeISOChaine does");
  sub->callback([=] {
    *action = [=]() -> int {
      std::string header = *text;
      if (!*given) {
        platform::SecretBytes in;
        std::string error;
        Status refused = kStatusMissingFile;
        if (!ReadInput("-", &in, &error, &refused)) return Refuse("header-words", error, refused);
        header.assign(in.begin(), in.end());
        if (!header.empty() && header.back() == '\n') header.pop_back();
        if (!header.empty() && header.back() == '\r') header.pop_back();
      }
      std::string decoded;
      CharsetHint hint = CharsetHint::None;
      if (*raw) {
        // The area the host method offers: the text's length plus 100 bytes.
        std::vector<char> out(header.size() + 100);
        size_t length = 0;
        hint = DecodeHeaderWords(header, out.data(), out.size(), &length);
        decoded.assign(out.data(), length);
      } else {
        hint = DecodeHeaderWordsToUtf8(header, &decoded);
      }
      if (!PrintLine(decoded.data(), decoded.size()) || !Print(stdout, "charset: %s\n", HintName(hint)) ||
          std::fflush(stdout) != 0) {
        return Fail("header-words", "cannot write the text", kStatusFailure);
      }
      return kExitOk;
    };
  });
}

}  // namespace

void AddDemime(CLI::App& app, Action* action) {
  auto* sub = app.add_subcommand(
      "demime",
      "unpack a received MIME mail into its text (corps.txt, in UTF-8), HTML and attachment files; "
      "prints the path of each file written, one a line. Several mails, folders of mails (a "
      "maildir's cur/ and new/) or --mbox: each mail into its own folder under -d FOLDER");
  auto o = std::make_shared<DemimeOptions>();
  sub->add_option("mail", o->mails,
                  "the mail file, - for standard input (default); several files or folders of "
                  "mails: each into FOLDER/its file name");
  sub->add_option("--mbox", o->mbox,
                  "every mail of an mbox file, each into FOLDER/its number (with the mails given)");
  auto* folder = sub->add_option("-d,--dir", o->folder,
                                 "one folder for the text, the HTML and the attachments (made "
                                 "when missing)");
  sub->add_option("--text", o->text, "folder for corps.txt; not given: the text is skipped")
      ->excludes(folder);
  sub->add_option("--html", o->html, "folder for corps.html")->excludes(folder);
  sub->add_option("--attachments", o->attachments,
                  "folder for attachments, message.rtf and S/MIME objects")
      ->excludes(folder);
  sub->add_flag("--files", o->files,
                "--text, --html and --attachments are complete file paths, not folders (all "
                "attachments go into that one file)")
      ->excludes(folder);
  sub->add_flag("-f,--force", o->force, "replace files of the same names");
  sub->add_flag("--raw", o->raw,
                "write corps.txt in the host's bytes (Windows-1252; on Windows the ANSI code page, "
                "\"?\" for what it cannot hold), exactly as the plug-in writes it, not in UTF-8");
  sub->callback([action, o] {
    *action = [o]() -> int { return RunDemime(*o); };
  });
}

bool ReadDemimeWords(int count, char** words, DemimeOptions* o) {
  // Only words that name nothing else and options in their plain spelling, each given once; any
  // other form (a value that starts with '-', "name=value", "-", "--", --help, an option given
  // twice or with one it excludes) is the parser's to read and to refuse.
  std::string* const values[] = {&o->folder, &o->folder, &o->text, &o->html, &o->attachments, &o->mbox};
  constexpr std::string_view kValueNames[] = {"-d", "--dir", "--text", "--html", "--attachments", "--mbox"};
  bool* const flags[] = {&o->force, &o->force, &o->raw, &o->files};
  constexpr std::string_view kFlagNames[] = {"-f", "--force", "--raw", "--files"};
  for (int i = 0; i < count; ++i) {
    const std::string_view word = words[i];
    if (word.empty()) return false;
    if (word[0] != '-') {
      o->mails.emplace_back(word);
      continue;
    }
    bool known = false;
    for (size_t k = 0; k < std::size(kValueNames) && !known; ++k) {
      if (word != kValueNames[k]) continue;
      if (i + 1 >= count || words[i + 1][0] == '\0' || words[i + 1][0] == '-' || !values[k]->empty()) return false;
      *values[k] = words[++i];
      known = true;
    }
    for (size_t k = 0; k < std::size(kFlagNames) && !known; ++k) {
      if (word != kFlagNames[k]) continue;
      if (*flags[k]) return false;
      *flags[k] = true;
      known = true;
    }
    if (!known) return false;
  }
  return o->folder.empty() || (o->text.empty() && o->html.empty() && o->attachments.empty() && !o->files);
}

int RunDemime(DemimeOptions o) {
  const bool batch = !o.mbox.empty() || o.mails.size() > 1 ||
                     (o.mails.size() == 1 && o.mails[0] != "-" && IsFolderOfMails(o.mails[0]));
  if (batch) {
    if (o.folder.empty()) {
      return Refuse("demime", "several mails go into one folder each: give -d FOLDER", kStatusFailure);
    }
    if (o.folder == "-") {
      return Refuse("demime", "a mail gives several files: give folders or files, not -", kStatusFailure);
    }
    return RunDemimeBatch({o.mails, o.mbox, o.folder, o.force, o.raw});
  }
  if (o.mails.size() == 1) o.input = o.mails[0];
  std::string text = o.text, html = o.html, attachments = o.attachments;
  if (!o.folder.empty()) text = html = attachments = o.folder;
  if (text.empty() && html.empty() && attachments.empty()) {
    return Refuse("demime",
                  "no destination: give -d FOLDER, or --text, --html and --attachments",
                  kStatusFailure);
  }
  for (const std::string* where : {&text, &html, &attachments}) {
    if (*where == "-") {
      return Refuse("demime", "a mail gives several files: give folders or files, not -",
                    kStatusFailure);
    }
  }
  // OpenInput names a missing file or a folder as InputFileExists does, with -43.
  std::string error;
  MappedInput in;
  Status refused = kStatusMissingFile;
  if (!OpenInput(o.input, &in, &error, &refused)) return Refuse("demime", error, refused);
  // The library writes the files straight into the destinations, new ones exclusively, and
  // never over existing ones without --force: one taken name refuses the whole mail.
  OutputFiles outputs(o.force);
  std::string paths[3];
  const std::string* given[3] = {&text, &html, &attachments};
  for (int i = 0; i < 3; ++i) {
    if (given[i]->empty()) continue;
    // A folder given again (-d gives it for all three) is made and looked at once.
    if (!o.files && i > 0 && *given[i] == *given[i - 1]) {
      paths[i] = paths[i - 1];
      continue;
    }
    const bool ok = o.files ? outputs.FileFor(*given[i], &paths[i], &error)
                             : PrepareFolder(*given[i], &error) &&
                                   outputs.FolderFor(*given[i], &paths[i], &error);
    if (!ok) return Refuse("demime", error, kStatusCannotCreate);
  }
  // The unpacker reads the mail up to its first NUL byte, straight from the input's bytes.
  const std::string_view mail(reinterpret_cast<const char*>(in.data()), in.size());
  OutputWriter writer(&outputs, /*finishes=*/true);
  // corps.txt is UTF-8 text for reading, or with --raw the host's bytes; corps.html and the
  // attachments keep their bytes either way.
  MimeUnpacker unpacker(&writer, o.raw ? TextOutput::kHost : TextOutput::kUtf8);
  const Status status =
      unpacker.UnpackMail(mail, paths[0], paths[1], paths[2], o.files ? 1 : 0);
  std::vector<std::string> written;
  // What was unpacked before a failure is kept, as the mail client keeps it.
  const bool placed = outputs.Report(&written, &error);
  for (const std::string& path : written) Print(stdout, "%s\n", path.c_str());
  std::fflush(stdout);
  if (!placed) return Refuse("demime", error, kStatusCannotCreate);
  if (status != kStatusOk && !outputs.FailedFile().empty()) {
    // A file that could not be written is named, with the cause when it can be told.
    const std::string cause = WriteCause(outputs.FailedFile(), outputs.FailedCause());
    return Refuse("demime", "cannot write " + outputs.FailedFile() +
                                (cause.empty() ? std::string() : ": " + cause) +
                                "; the files printed above were written whole",
                  status);
  }
  if (status != kStatusOk) {
    return Fail("demime", "cannot unpack all of the mail in " + InputName(o.input), status);
  }
  return kExitOk;
}

// The order here is the order in which the parser gets the subcommands. main calls this for sha1,
// hex or header-words, or when it needs every subcommand, but takes AddDemime directly when demime
// is named.
void AddMailTools(CLI::App& app, Action* action) {
  AddDemime(app, action);
  AddSha1(app, action);
  AddHex(app, action);
  AddHeaderWords(app, action);
}

}  // namespace korvalin::cli
