// korvalin sha1, hex, header-words and demime: the digest, hexadecimal, header word and MIME
// utilities.
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cli/commands.h"
#include "cli/io.h"
#include "mail/digests.h"
#include "mail/header_words.h"
#include "mail/mime_unpacker.h"

namespace korvalin::cli {
namespace {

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
  return (n == 0 || std::fwrite(text, 1, n, stdout) == n) && std::fputc('\n', stdout) != EOF &&
         std::fflush(stdout) == 0;
}

void AddSha1(CLI::App& app, Action* action) {
  auto* sub = app.add_subcommand("sha1", "print the SHA-1 digest of a file as 40 upper-case hexadecimal digits");
  auto input = std::make_shared<std::string>("-");
  sub->add_option("input", *input, "input file, - for standard input (default)");
  sub->callback([=] {
    *action = [=]() -> int {
      // The file goes through the digest in chunks: memory stays the same for any size.
      Sha1Context context;
      Sha1Start(&context);
      const bool read = ReadChunks(*input, [&context](const unsigned char* data, size_t n) {
        Sha1Add(&context, data, n);
      });
      if (!read) return Fail("sha1", "cannot read " + *input, kStatusMissingFile);
      uint8_t digest[kSha1DigestSize];
      Sha1Finish(&context, digest);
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
      // Digits are written chunk by chunk as the file is read: memory stays the same for any size.
      std::string digits;
      bool written = true;
      const bool read = ReadChunks(*input, [&digits, &written](const unsigned char* data, size_t n) {
        digits.resize(2 * n);
        HexadecimalText(data, n, digits.data());
        written = written && std::fwrite(digits.data(), 1, digits.size(), stdout) == digits.size();
      });
      if (!read) return Fail("hex", "cannot read " + *input, kStatusMissingFile);
      if (!written || !PrintLine("", 0)) return Fail("hex", "cannot write the digits", kStatusFailure);
      return kExitOk;
    };
  });
}

void AddHeaderWords(CLI::App& app, Action* action) {
  auto* sub = app.add_subcommand(
      "header-words",
      "decode the encoded words of a header text; prints the text, then the charset hint");
  auto text = std::make_shared<std::string>();
  auto given = std::make_shared<bool>(false);
  sub->add_option("text", *text, "the header text (default: standard input, one final line end dropped)")
      ->each([given](const std::string&) { *given = true; });
  sub->callback([=] {
    *action = [=]() -> int {
      std::string header = *text;
      if (!*given) {
        std::vector<unsigned char> in;
        if (!ReadAll("-", &in)) return Fail("header-words", "cannot read standard input", kStatusMissingFile);
        header.assign(in.begin(), in.end());
        if (!header.empty() && header.back() == '\n') header.pop_back();
        if (!header.empty() && header.back() == '\r') header.pop_back();
      }
      // The area the host method offers: the text's length plus 100 bytes.
      std::vector<char> out(header.size() + 100);
      size_t length = 0;
      const CharsetHint hint = DecodeHeaderWords(header, out.data(), out.size(), &length);
      if (!PrintLine(out.data(), length) || std::printf("charset: %s\n", HintName(hint)) < 0 ||
          std::fflush(stdout) != 0) {
        return Fail("header-words", "cannot write the text", kStatusFailure);
      }
      return kExitOk;
    };
  });
}

}  // namespace

// Snapshot maps each regular file below the destinations to its modification time, so that the
// files an unpacking wrote can be listed afterwards.
using Snapshot = std::map<std::string, std::filesystem::file_time_type>;

void AddToSnapshot(const std::string& where, bool isFile, Snapshot* snapshot) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (where.empty()) return;
  if (isFile) {
    if (fs::is_regular_file(where, ec)) (*snapshot)[where] = fs::last_write_time(where, ec);
    return;
  }
  for (const fs::directory_entry& entry : fs::directory_iterator(where, ec)) {
    if (entry.is_regular_file(ec)) (*snapshot)[entry.path().string()] = entry.last_write_time(ec);
  }
}

void AddDemime(CLI::App& app, Action* action) {
  auto* sub = app.add_subcommand(
      "demime", "unpack a received MIME mail into its text, HTML and attachment files, and list them");
  auto input = std::make_shared<std::string>("-");
  auto text = std::make_shared<std::string>();
  auto html = std::make_shared<std::string>();
  auto attachments = std::make_shared<std::string>();
  auto files = std::make_shared<bool>(false);
  sub->add_option("mail", *input, "the mail file, - for standard input (default)");
  sub->add_option("--text", *text, "folder for corps.txt (ending with a separator); empty: skipped");
  sub->add_option("--html", *html, "folder for corps.html");
  sub->add_option("--attachments", *attachments, "folder for attachments, message.rtf and S/MIME objects");
  sub->add_flag("--files", *files, "the three destinations are complete file paths, not folders");
  sub->callback([=] {
    *action = [=]() -> int {
      MappedInput in;
      if (!in.Open(*input)) return Fail("demime", "cannot read " + *input, kStatusMissingFile);
      Snapshot before, after;
      for (const std::string* where : {text.get(), html.get(), attachments.get()}) AddToSnapshot(*where, *files, &before);
      // The unpacker reads the mail up to its first NUL byte, straight from the input's bytes.
      const std::string_view mail(reinterpret_cast<const char*>(in.data()), in.size());
      MimeUnpacker unpacker;
      const Status status = unpacker.UnpackMail(mail, *text, *html, *attachments, *files ? 1 : 0);
      for (const std::string* where : {text.get(), html.get(), attachments.get()}) AddToSnapshot(*where, *files, &after);
      for (const auto& [path, when] : after) {
        const auto old = before.find(path);
        if (old == before.end() || old->second != when) std::printf("%s\n", path.c_str());
      }
      if (status != kStatusOk) return Fail("demime", "cannot unpack " + *input, status);
      return kExitOk;
    };
  });
}

void AddMailTools(CLI::App& app, Action* action) {
  AddDemime(app, action);
  AddSha1(app, action);
  AddHex(app, action);
  AddHeaderWords(app, action);
}

}  // namespace korvalin::cli
