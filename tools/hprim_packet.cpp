// korvalin-hprim-packet: writes an HPRIM report packet from a report file and a key, masked and
// run-packed the way a laboratory's sender does. For tests and demos only.
#include <cstdio>
#include <string>

#include <CLI/CLI.hpp>

#include "tools/hprim_packer.h"

namespace {

// Replaces *out with the whole input, read in chunks of up to 64 KiB. fread returns 0 both at the
// end and on an error, so ferror decides the result; after an error *out still holds what was read
// before it. Standard input is left open.
bool ReadFile(const std::string& path, std::string* out) {
  std::FILE* f = path == "-" ? stdin : std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  out->clear();
  char chunk[65536];
  size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0) out->append(chunk, got);
  const bool ok = !std::ferror(f);
  if (f != stdin) std::fclose(f);
  return ok;
}

// Buffered bytes may fail to reach the file only at the flush or close, so that result counts too.
// It is evaluated before ok, so the file is closed even after a short write. Empty bytes give an
// empty file.
bool WriteFile(const std::string& path, const std::string& bytes) {
  std::FILE* f = path == "-" ? stdout : std::fopen(path.c_str(), "wb");
  if (f == nullptr) return false;
  bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  ok = (f == stdout ? std::fflush(f) : std::fclose(f)) == 0 && ok;
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{
      "Writes an HPRIM report packet: a 256-byte header naming the laboratory, the practice and\n"
      "the physician, then the report run-packed and masked with the key. The report's bytes are\n"
      "taken as they are (the laboratory's character set and line ends). For tests and demos."};
  std::string report;
  std::string output = "-";
  std::string keyFile;
  std::string key;
  int mode = 0;
  korvalin::tools::HprimPacketSpec wanted;
  app.add_option("report", report, "report file, - for standard input")->required();
  app.add_option("-o,--output", output, "packet file, - for standard output (default)");
  auto* fileOption = app.add_option("--key-file", keyFile,
                                    "file holding the key (one trailing line end is not part of it)");
  app.add_option("--key", key, "the key itself")->excludes(fileOption);
  app.add_option("--labo", wanted.emetteur, "the sending laboratory (emetteur)");
  app.add_option("--cabinet", wanted.cabinet, "the practice (cabinet)");
  app.add_option("--physician", wanted.medecin, "the physician (medecin)");
  app.add_option("--mode", mode, "character mode, 0 to 99 (default 0)")->check(CLI::Range(-9, 99));
  app.add_option("--min-run", wanted.minRun, "shortest run written as a run (default 4)")
      ->check(CLI::Range(1, 255));
  // A usage error names its cause, shows the usage and exits 2.
  app.failure_message(CLI::FailureMessage::help);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    // Help also arrives as a ParseError, with exit code 0. The library's other codes become 2,
    // which leaves 1 for files that cannot be read or written.
    return app.exit(e) == 0 ? 0 : 2;
  }

  if (!keyFile.empty()) {
    if (!ReadFile(keyFile, &key)) {
      std::fprintf(stderr, "korvalin-hprim-packet: cannot read the key file %s\n", keyFile.c_str());
      return 1;
    }
    // The order matters: "abc\r\n" loses the \n, then the \r, and gives "abc". Only one line end
    // goes, so "abc\n\n" keeps a \n as part of the key.
    if (!key.empty() && key.back() == '\n') key.pop_back();
    if (!key.empty() && key.back() == '\r') key.pop_back();
  }
  wanted.key = key;
  char modeText[4];
  // Pads to two characters, so 7 becomes "07"; the buffer also holds the terminating zero.
  std::snprintf(modeText, sizeof modeText, "%02d", mode);
  wanted.mode = modeText;

  std::string text;
  if (!ReadFile(report, &text)) {
    std::fprintf(stderr, "korvalin-hprim-packet: cannot read the report %s\n", report.c_str());
    return 1;
  }
  // The packet is built in full before WriteFile opens and truncates the output, so an unreadable
  // report leaves an earlier packet file as it was.
  if (!WriteFile(output, korvalin::tools::MakeHprimPacket(wanted, text))) {
    std::fprintf(stderr, "korvalin-hprim-packet: cannot write %s\n", output.c_str());
    return 1;
  }
  return 0;
}
