// korvalin hprim: decodes an HPRIM laboratory report packet into its report text.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/io/output.h"
#include "lab/hprim.h"
#include "platform/charset_convert.h"

namespace korvalin::cli {

namespace {

// Registers the hprim subcommand and holds what it runs. Parsing only fills a shared options
// object and stores a closure in the caller's action; the work happens when that closure is
// called. It then goes one way: key, packet, decoding, optional conversion to UTF-8, and output
// last, so a failure before the output leaves nothing written. The helpers turn the report's bytes
// into terminal text and read a key from a file.
constexpr char kName[] = "hprim";

// ReadableText turns Mac OS Roman bytes into UTF-8 with LF line ends (CR LF and a lone CR both
// become LF), for reading on a terminal. False when the converter is not available.
bool ReadableText(const std::string& macRoman, std::string* utf8) {
  std::string lines;
  lines.reserve(macRoman.size());
  for (size_t i = 0; i < macRoman.size(); ++i) {
    if (macRoman[i] == '\r') {
      lines += '\n';
      // Skips the LF of a CR LF pair, which would otherwise give a second line end: "A\r\nB\rC"
      // becomes "A\nB\nC". The bound check covers a CR that is the last byte.
      if (i + 1 < macRoman.size() && macRoman[i + 1] == '\n') ++i;
    } else {
      lines += macRoman[i];
    }
  }
  return platform::MacRomanToUtf8(lines, utf8);
}

// A key file holds the key's bytes; one trailing line end is not part of the key.
bool ReadKeyFile(const std::string& path, std::string* key, std::string* error, Status* status) {
  platform::SecretBytes bytes;
  if (!ReadInput(path, &bytes, error, status)) return false;
  key->assign(bytes.begin(), bytes.end());
  // LF goes before CR, so "abc\r\n" gives "abc", while "abc\n\n" keeps its first LF. A file with
  // nothing but a line end gives an empty key, the same as no key at all.
  if (!key->empty() && key->back() == '\n') key->pop_back();
  if (!key->empty() && key->back() == '\r') key->pop_back();
  return true;
}

}  // namespace

void AddHprim(CLI::App& app, Action* action) {
  auto* sub = app.add_subcommand(
      "hprim",
      "decode an HPRIM laboratory report packet; the report is shown as UTF-8 unless --raw");
  struct Options {
    std::string packet = "-";
    std::string output = "-";
    std::string keyFile;
    std::string key;
    bool raw = false;
    bool labo = false;
    bool physician = false;
    bool force = false;
  };
  // Shared because the parser writes into these members and the action reads them after this
  // function has returned; the closures' copies of the pointer keep them alive.
  auto o = std::make_shared<Options>();
  sub->add_option("packet", o->packet, "packet file, - for standard input (default)");
  auto* keyFile = sub->add_option("-k,--key-file", o->keyFile,
                                  "file holding the key (one trailing line end is not part of it)");
  sub->add_option("--key", o->key, "the key itself (visible to other users; prefer --key-file)")
      ->excludes(keyFile);
  sub->add_option("-o,--output", o->output, "report file, - for standard output (default)");
  sub->add_flag("-f,--force", o->force, "replace an existing report file");
  sub->add_flag("--raw", o->raw,
                "the report's bytes as the host method returns them (Mac OS Roman, CR line ends)");
  sub->add_flag("--labo", o->labo, "also print the laboratory, on a line of its own");
  sub->add_flag("--physician", o->physician, "also print the physician, on a line of its own");
  sub->footer("Without a key the body is taken as not masked. The laboratory and physician lines "
              "come first on standard output.");
  sub->callback([action, o] {
    *action = [o]() -> int {
      std::string key = o->key;
      std::string error;
      // Standard input can be read to its end only once, so the second reader would find nothing.
      if (o->keyFile == "-" && o->packet == "-") {
        return Refuse(kName, "the key file and the packet cannot both come from standard input",
                      kStatusFailure);
      }
      // ReadInput overwrites this on failure: kStatusNoMemory for an input too large or too big
      // for memory, kStatusMissingFile otherwise.
      Status refused = kStatusMissingFile;
      if (!o->keyFile.empty() && !ReadKeyFile(o->keyFile, &key, &error, &refused)) {
        return Refuse(kName, "the key file: " + error, refused);
      }
      platform::SecretBytes packet;
      if (!ReadInput(o->packet, &packet, &error, &refused)) return Refuse(kName, error, refused);
      HprimReport report;
      const Status status =
          DecodeHprim(packet.data(), packet.size(), reinterpret_cast<const uint8_t*>(key.data()),
                      key.size(), &report);
      if (status == kStatusFailure) {
        return Refuse(kName, InputName(o->packet) + " is shorter than 255 bytes, no HPRIM packet", status);
      }
      if (status != kStatusOk) return Fail(kName, "cannot decode " + InputName(o->packet), status);

      // Built with an explicit length, so a NUL byte within the report does not cut it short.
      std::string text(reinterpret_cast<const char*>(report.text.data()),
                       report.text.size());
      std::string names;
      if (o->labo) names += std::string("Laboratory: ") + report.laboratory + "\n";
      if (o->physician) names += std::string("Physician: ") + report.recipient + "\n";
      if (!o->raw) {
        std::string readable;
        std::string readableNames;
        // Both conversions finish before anything is written, so a missing converter leaves no
        // partial output.
        if (!ReadableText(text, &readable) || !ReadableText(names, &readableNames)) {
          return Fail(kName, "cannot convert Mac OS Roman to UTF-8 (no iconv converter)",
                      kStatusFailure);
        }
        text.swap(readable);
        names.swap(readableNames);
      }
      // The names go to standard output even when the report goes to a file. WriteOutput flushes,
      // so they precede a report sent there too.
      if (!names.empty() && !WriteOutput("-", names.data(), names.size(), false, &error)) {
        return Refuse(kName, error, kStatusCannotCreate);
      }
      if (!WriteOutput(o->output, text.data(), text.size(), o->force, &error)) {
        return Refuse(kName, error, kStatusCannotCreate);
      }
      return kExitOk;
    };
  });
}

}  // namespace korvalin::cli
